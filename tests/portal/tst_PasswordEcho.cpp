// The real window and the headless mode against a gateway that refuses the
// login with the password in its words, spelled otherwise than as typed or as
// sent: what they print, notify and publish for the user's other copies, and
// every file they leave, give the fixed words and never the password.
#include "CampusAnswers.h"
#include "FakeNotifications.h"
#include "QuorvikProcess.h"
#include "StoredAccount.h"

#include <QDirIterator>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace quorvik::test;

namespace {

const QString hidden = u"网关拒绝登录 (回复中含有密码，已隐去)"_s;

// The window checks every 5 seconds: one period, start-up and a slow machine.
constexpr int waitForRefusal = 15000;

QByteArray refusalWithBytes(const QByteArray &message, const QByteArray &contentType)
{
    QList<std::pair<QByteArray, QByteArray>> headers;
    if (!contentType.isEmpty())
        headers.append({"Content-Type", contentType});
    return ScriptedServer::httpReply(200, "bv1003({\"result\":0,\"msg\":\"" + message + "\"})", headers);
}

// Every file under `folder`, with its bytes.
QList<std::pair<QString, QByteArray>> filesUnder(const QString &folder)
{
    QList<std::pair<QString, QByteArray>> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        files.append({file.fileName(), file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray()});
    }
    return files;
}

// The reason of the outcome that the checking copy publishes for the others.
QString publishedReason(const Profile &profile)
{
    for (const auto &[path, bytes] : filesUnder(profile.runtimeDir()))
        if (QFileInfo(path).fileName() == u"outcome"_s)
            return QJsonDocument::fromJson(bytes).object().value(u"reason"_s).toString();
    return QString();
}

} // namespace

class PasswordEchoTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void echoedPasswordStaysHidden_data()
    {
        QTest::addColumn<bool>("headless");
        QTest::addColumn<QByteArray>("reply");
        // The echo as the program would show it, in UTF-8.
        QTest::addColumn<QByteArray>("shown");

        QVERIFY(canary.endsWith(u"café"_s));
        const QByteArray formEncoded = "Canary%26Pa55+%23caf%C3%A9";
        const QByteArray references = "Canary&amp;Pa55&nbsp;#caf&eacute;";
        const QByteArray gbk = "Canary&Pa55 #caf\xA8\xA6";
        const QByteArray utf8Type = "application/javascript; charset=utf-8";
        for (bool headless : {false, true}) {
            const char *mode = headless ? "headless" : "window";
            QTest::addRow("%s, form-encoded", mode)
                << headless << refusalWithBytes("密码 " + formEncoded + " 错误", utf8Type) << formEncoded;
            QTest::addRow("%s, HTML references", mode)
                << headless << refusalWithBytes("<b>" + references + "</b>", utf8Type) << references;
            QTest::addRow("%s, UTF-8 read as Latin-1", mode)
                << headless << refusalWithBytes(canary.toUtf8(), {})
                << QString::fromLatin1(canary.toUtf8()).toUtf8();
            QTest::addRow("%s, GBK read as Latin-1", mode)
                << headless << refusalWithBytes(gbk, "text/html; charset=gbk")
                << QString::fromLatin1(gbk).toUtf8();
        }
    }
    void echoedPasswordStaysHidden()
    {
        QFETCH(bool, headless);
        QFETCH(QByteArray, reply);
        QFETCH(QByteArray, shown);
        FakeNotifications notifications;
        QVERIFY(notifications.isReady());
        CampusServers campus;
        QVERIFY(campus.isListening());
        campus.setProbe(probeOffline());
        campus.setGateway(Answer{reply});
        Profile profile;
        profile.writeIni("[General]\nusername=student\npassword=" + canary.toUtf8() + "\n");

        QStringList arguments = endpointArguments(campus.endpoints());
        if (headless)
            arguments.prepend(u"--background"_s);
        QuorvikProcess program(profile, arguments);
        // Refused, and said so everywhere.
        const QString refusal = u"检测到认证页面; 网关拒绝登录"_s;
        QTRY_VERIFY_WITH_TIMEOUT(publishedReason(profile).startsWith(refusal), waitForRefusal);
        if (headless)
            QTRY_VERIFY(program.errors.contains("后台认证 - 登录失败原因: "));
        else
            QTRY_VERIFY(!notifications.calls().isEmpty());
        QVERIFY(program.running());
        program.process.terminate();
        QVERIFY(QTest::qWaitFor([&] { return !program.running(); }, 5000));

        // The password went to the gateway whole; its echo reached the program and went no further.
        QVERIFY(!campus.gateway.requests().isEmpty());
        QVERIFY2(campus.gateway.requests().first().target.contains("&upass=Canary%26Pa55%20%23caf%C3%A9&"),
                 campus.gateway.requests().first().target.constData());
        for (const QByteArray &written : {program.output, program.errors})
            QVERIFY2(!written.toLower().contains("pa55") && !written.contains(shown), written.constData());
        for (const FakeNotifications::Call &call : notifications.calls())
            QVERIFY2(!(call.summary + call.body).contains(u"Pa55"_s, Qt::CaseInsensitive),
                     qPrintable(call.body));
        // The account moved into the credential store; nothing of the profile holds the echo.
        QVERIFY(!profile.ini().contains("password"));
        for (const auto &[path, bytes] : filesUnder(profile.root.path()))
            QVERIFY2(!bytes.toLower().contains("pa55") && !bytes.contains(shown), qPrintable(path));

        // The words that stand for the gateway's.
        QCOMPARE(publishedReason(profile), u"检测到认证页面; "_s + hidden);
        if (headless) {
            QVERIFY(program.errors.contains((u"后台认证 - 登录失败原因: "_s + hidden).toUtf8()));
        } else {
            QCOMPARE(notifications.summaries().first(), u"重连失败"_s);
            QVERIFY2(notifications.calls().first().body.contains(u"检测到认证页面; "_s + hidden),
                     qPrintable(notifications.calls().first().body));
        }
    }
};

QTEST_GUILESS_MAIN(PasswordEchoTest)
#include "tst_PasswordEcho.moc"
