// The real window, offscreen, against a scripted campus and a stand-in
// notification service on the test's session bus: one notification per
// change of state over a run with drops and a refused account.
#include "CampusAnswers.h"
#include "FakeNotifications.h"
#include "QuorvikProcess.h"
#include "StoredAccount.h"

#include <QRegularExpression>
#include <QTest>

using namespace quorvik::test;

namespace {

// The window checks every 5 seconds: one period, start-up and a slow machine.
constexpr int tickWait = 15000;
// A refusal whose message is markup and a link. (One that echoes the
// password gives none of its words: tests/portal/tst_PasswordEcho.)
Answer hostileRefusal()
{
    return reply(
        "bv1003({\"result\":0,\"msg\":\"<a href=\\\"https://evil.example/\\\">续费</a> & <b>充值</b>\"})");
}

// Answers the n-th request (from 0) with the n-th answer, and the last one
// from then on.
ScriptedServer::Handler inTurn(QList<Answer> answers)
{
    return [answers, served = qsizetype(0)](const RecordedRequest &) mutable {
        return answers.at(std::min(served++, answers.size() - 1));
    };
}

bool onlyEntities(const QString &body)
{
    static const QRegularExpression stray(QStringLiteral("&(?!amp;|lt;|gt;)|[<>]"));
    return !stray.match(body).hasMatch();
}

} // namespace

class WindowNotificationsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void oneNotificationPerChange()
    {
        FakeNotifications service;
        QVERIFY(service.isReady());
        CampusServers campus;
        QVERIFY(campus.isListening());
        // Tick by tick: online; a drop that the login mends; refused; held
        // back, five seconds after the refusal; refused again; online from
        // then on.
        campus.probe.setHandler(inTurn(
            {probeOnline(), probeOffline(), probeOffline(), probeOffline(), probeOffline(), probeOnline()}));
        campus.gateway.setHandler(inTurn({accepted(), hostileRefusal(), hostileRefusal(), accepted()}));
        Profile profile;
        profile.writeIni("[General]\nusername=student\npassword=" + canary.toUtf8() + "\n");

        QuorvikProcess window(profile, endpointArguments(campus.endpoints()));
        // Up to the start of the eighth tick: the seven before it are over,
        // the last two of them online with nothing more to tell.
        QTRY_VERIFY_WITH_TIMEOUT(campus.probe.requests().size() >= 8, 9 * tickWait);
        QCOMPARE(service.summaries(), (QStringList{u"重连成功"_s, u"重连失败"_s, u"网络已恢复"_s}));
        QCOMPARE(campus.gateway.requests().size(), 3);

        for (const FakeNotifications::Call &call : service.calls()) {
            QCOMPARE(call.appName, u"Quorvik"_s);
            QCOMPARE(call.appIcon, u"org.quorvik.Quorvik"_s);
            QVERIFY2(onlyEntities(call.summary) && onlyEntities(call.body), qPrintable(call.body));
            // Escaped markup would hide a "&": look for the part without one.
            QVERIFY2(!call.summary.contains(u"Pa55"_s) && !call.body.contains(u"Pa55"_s),
                     qPrintable(call.body));
        }
        QVERIFY2(service.calls().at(1).body.contains(u"网关"), qPrintable(service.calls().at(1).body));
        QVERIFY(window.running());
    }

    void settingOffMeansNone()
    {
        FakeNotifications service;
        QVERIFY(service.isReady());
        CampusServers campus;
        QVERIFY(campus.isListening());
        campus.setProbe(probeOffline());
        campus.setGateway(refused());
        Profile profile;
        profile.writeIni("[General]\nusername=student\npassword=" + canary.toUtf8()
                         + "\n[Desktop]\nnotifications=false\n");

        QuorvikProcess window(profile, endpointArguments(campus.endpoints()));
        // Failing from the first tick on; a window that notified would have
        // told of it by the second (held back after the refusal), which is
        // over when the third probes.
        QTRY_VERIFY_WITH_TIMEOUT(campus.probe.requests().size() >= 3, 4 * tickWait);
        QVERIFY(window.running());
        QCOMPARE(service.summaries(), QStringList());
    }
};

QTEST_GUILESS_MAIN(WindowNotificationsTest)
#include "tst_WindowNotifications.moc"
