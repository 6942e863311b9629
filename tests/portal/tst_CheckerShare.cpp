// The private runtime folder, the checker lock and what the copies share
// beside it, in one process: two shares on one folder are two copies.
#include "platform/CheckerLock.h"
#include "platform/RuntimeFolder.h"
#include "platform/SingleInstance.h"
#include "portal/CheckerShare.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace quorvik;
using namespace Qt::StringLiterals;

namespace {

int modeOf(const QString &path)
{
    struct stat facts = {};
    return ::lstat(QFile::encodeName(path).constData(), &facts) == 0 ? int(facts.st_mode & 07777) : -1;
}

CheckerShare::Outcome outcome(qint64 online, RunState state, const QString &reason = {})
{
    return {Counters().withValue(CheckResult::Online, online).withValue(CheckResult::LoginFailed, 2),
            RunStatus{state, reason}};
}

} // namespace

class TestCheckerShare : public QObject
{
    Q_OBJECT

    QTemporaryDir m_base;
    QString folder() const { return m_base.filePath(u"quorvik"_s); }

private Q_SLOTS:
    void init()
    {
        QVERIFY(m_base.isValid());
        QDir(folder()).removeRecursively();
        QFile::remove(folder());
    }

    // Only a folder that is ours alone serves; one that is there already is
    // never changed, whoever it belongs to.
    void runtimeFolderIsOursAlone_data()
    {
        QTest::addColumn<QString>("plant");
        QTest::addColumn<QString>("refusal"); // empty: accepted
        QTest::newRow("made when missing") << u"nothing"_s << QString();
        QTest::newRow("ours, 0700") << u"folder 0700"_s << QString();
        QTest::newRow("open to all") << u"folder 0777"_s << u"的权限是 0777, 不是 0700"_s;
        QTest::newRow("open to the group") << u"folder 0750"_s << u"的权限是 0750, 不是 0700"_s;
        QTest::newRow("sticky") << u"folder 1700"_s << u"的权限是 1700, 不是 0700"_s;
        QTest::newRow("symbolic link to a folder of ours") << u"link"_s << u"是符号链接"_s;
        QTest::newRow("a file") << u"file"_s << u"不是文件夹"_s;
        QTest::newRow("another user's") << u"foreign"_s << u"属于另一个用户"_s;
    }
    void runtimeFolderIsOursAlone()
    {
        QFETCH(QString, plant);
        QFETCH(QString, refusal);
        const QByteArray path = QFile::encodeName(folder());
        if (plant.startsWith(u"folder") || plant == u"foreign") {
            QVERIFY(::mkdir(path.constData(), 0700) == 0);
            const int mode = plant == u"foreign" ? 0700 : plant.mid(7).toInt(nullptr, 8);
            QVERIFY(::chmod(path.constData(), mode_t(mode)) == 0);
            if (plant == u"foreign") {
                if (::geteuid() != 0)
                    QSKIP("giving a folder to another user needs root");
                QVERIFY(::chown(path.constData(), 65534, 65534) == 0);
            }
        } else if (plant == u"link") {
            const QString target = m_base.filePath(u"elsewhere"_s);
            QDir().mkpath(target);
            QVERIFY(QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
            QVERIFY(QFile::link(target, folder()));
        } else if (plant == u"file") {
            QFile file(folder());
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        const int modeBefore = modeOf(folder());

        const runtimeFolder::Found found = runtimeFolder::under(m_base.path());
        if (refusal.isEmpty()) {
            QCOMPARE(found.path, folder());
            QVERIFY(found.problem.isEmpty());
            QCOMPARE(modeOf(folder()), 0700);
        } else {
            QVERIFY(found.path.isEmpty());
            QVERIFY2(found.problem.contains(refusal), qPrintable(found.problem));
            QCOMPARE(modeOf(folder()), modeBefore);
        }
    }

    void noBaseIsNoFolder()
    {
        const runtimeFolder::Found found = runtimeFolder::under(QString());
        QVERIFY(found.path.isEmpty());
        QCOMPARE(found.problem, u"XDG_RUNTIME_DIR 未设置"_s);
        // And the one-window lock runs unguarded instead of in a shared place.
        SingleInstance instance(found.path);
        QCOMPARE(instance.claim(std::chrono::milliseconds(100)), SingleInstance::Claim::First);
        QVERIFY(!QFileInfo::exists(u"quorvik.lock"_s));
    }

    // Two copies: one holds; the other takes it once the holder lets go.
    void oneHolderAtATime()
    {
        const QString path = runtimeFolder::under(m_base.path()).path;
        QVERIFY(!path.isEmpty());
        CheckerLock first(path);
        CheckerLock second(path);
        QVERIFY(first.tryTake());
        QVERIFY(first.tryTake());
        QVERIFY(!second.tryTake());
        QVERIFY(!second.held());
        QCOMPARE(modeOf(first.path()), 0600);
        first.release();
        QVERIFY(!first.held());
        QVERIFY(second.tryTake());
        QVERIFY(!first.tryTake());

        CheckerLock unguarded{QString()};
        QVERIFY(unguarded.held());
        QVERIFY(unguarded.tryTake());
    }

    // A lock file planted as a symbolic link is not followed.
    void plantedLinkIsNoLock()
    {
        const QString path = runtimeFolder::under(m_base.path()).path;
        const QString target = m_base.filePath(u"target"_s);
        QVERIFY(QFile::link(target, QDir(path).filePath(u"checker.lock"_s)));
        CheckerLock lock(path);
        QVERIFY(!lock.tryTake());
        QVERIFY(!QFileInfo::exists(target));
    }

    // Written whole, only by the holder, only when it changes, for the owner
    // alone; what does not read as an outcome is none.
    void publishedOutcome()
    {
        const QString path = runtimeFolder::under(m_base.path()).path;
        CheckerShare holder(path);
        CheckerShare waiter(path);
        QVERIFY(!waiter.published());
        const CheckerShare::Outcome first = outcome(3, RunState::LoginFailed, u"登录失败: 密码错误"_s);
        waiter.publish(first);
        QVERIFY(!waiter.published());

        QVERIFY(holder.tryTake());
        holder.publish(first);
        QCOMPARE(waiter.published(), std::optional(first));
        const QString file = QDir(path).filePath(u"outcome"_s);
        QCOMPARE(modeOf(file), 0600);

        QVERIFY(QFile::remove(file));
        holder.publish(first);
        QVERIFY2(!QFileInfo::exists(file), "the same outcome was written again");
        const CheckerShare::Outcome second = outcome(4, RunState::Online);
        holder.publish(second);
        QCOMPARE(waiter.published(), std::optional(second));
        // A reason with the characters that a JSON string must escape.
        const CheckerShare::Outcome third =
            outcome(5, RunState::LoginFailed, u"\"引号\" 反斜杠\\ 换行\n制表\t\u0001 /"_s);
        holder.publish(third);
        QCOMPARE(waiter.published(), std::optional(third));
        // A warning beside the status travels with it.
        CheckerShare::Outcome fourth = outcome(6, RunState::Reconnected);
        fourth.status.warning = u"检测地址无法访问 (连接被拒绝): 每次检查都会重新登录"_s;
        holder.publish(fourth);
        QCOMPARE(waiter.published(), std::optional(fourth));
        // Each new outcome replaced the file: nothing of the writes is left beside it.
        const QStringList beside = QDir(path).entryList({u"outcome*"_s}, QDir::Files | QDir::Hidden);
        QCOMPARE(beside, QStringList{u"outcome"_s});
        QCOMPARE(modeOf(file), 0600);
        // A link planted where the outcome goes is replaced, not written through.
        const QString elsewhere = QDir(m_base.path()).filePath(u"outcome-link-target"_s);
        QVERIFY(QFile::remove(file));
        QVERIFY(QFile::link(elsewhere, file));
        holder.publish(first);
        QVERIFY(!QFileInfo::exists(elsewhere));
        QVERIFY(!QFileInfo(file).isSymLink());
        QCOMPARE(waiter.published(), std::optional(first));

        for (const QByteArray &bad : {QByteArray("{"), QByteArray(R"({"normal":1,"reconnect":0,"fail":0})"),
                                      QByteArray(R"({"normal":1,"reconnect":0,"fail":0,"state":99})"),
                                      QByteArray(R"({"normal":-1,"reconnect":0,"fail":0,"state":3})")}) {
            QFile planted(file);
            QVERIFY(planted.open(QIODevice::WriteOnly | QIODevice::Truncate));
            planted.write(bad);
            planted.close();
            QVERIFY2(!waiter.published(), bad.constData());
        }
    }

    // Each request reaches the holder once; requests from before a copy
    // started, and a copy's own, are no news to it.
    void requestsReachTheHolderOnce()
    {
        const QString path = runtimeFolder::under(m_base.path()).path;
        CheckerShare early(path);
        early.request(u"stale"_s);
        CheckerShare holder(path);
        CheckerShare waiter(path);
        QVERIFY(holder.tryTake());
        QCOMPARE(holder.takeRequests(), QStringList());

        waiter.request(CheckerShare::reloadAccount);
        waiter.request(CheckerShare::checkNow);
        waiter.request(u"../escape"_s);
        QCOMPARE(holder.takeRequests(), (QStringList{CheckerShare::checkNow, CheckerShare::reloadAccount}));
        QCOMPARE(holder.takeRequests(), QStringList());
        QVERIFY(!QFileInfo::exists(m_base.filePath(u"escape"_s)));

        // The same kind again is a new request.
        waiter.request(CheckerShare::reloadAccount);
        QCOMPARE(holder.takeRequests(), QStringList{CheckerShare::reloadAccount});
        QCOMPARE(modeOf(QDir(path).filePath(u"request."_s + CheckerShare::reloadAccount)), 0600);

        // A folder named like a request is none.
        QVERIFY(QDir(path).mkdir(u"request."_s + CheckerShare::loginHere));
        QCOMPARE(holder.takeRequests(), QStringList());

        // A waiter that takes over later has seen its own request, not the stale one's.
        QCOMPARE(waiter.takeRequests(), QStringList());
    }
};

QTEST_GUILESS_MAIN(TestCheckerShare)
#include "tst_CheckerShare.moc"
