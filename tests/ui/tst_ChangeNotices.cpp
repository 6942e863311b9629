// Which ticks of the window's loop a desktop notification tells of.
#include "ui/ChangeNotices.h"

#include <QTest>

using namespace quorvik;
using namespace Qt::StringLiterals;

namespace {

// Goes in as the third field of a RunStatus. The last test expects it back unchanged as the
// notice's whole body.
const QString unreachableProbe = u"检测地址无法访问 (连接被拒绝): 每次检查都会重新登录"_s;

// One status the loop sets, by name: online, reconnected, warned (reconnected
// with the warning of a probe host out of reach), refused (the login
// failed), incomplete (no account), error (the tick's error escaped) or
// unstarted (a start found no complete account, no tick).
std::optional<Notice> feed(ChangeNotices &notices, const QString &tick)
{
    if (tick == u"online")
        return notices.after({RunState::Online, {}});
    if (tick == u"reconnected")
        return notices.after({RunState::Reconnected, {}});
    // Same state as a plain reconnected tick. Only the third field differs, so a different notice
    // for the two must come from that field.
    if (tick == u"warned") // reconnected again while the probe host is out of reach
        return notices.after({RunState::Reconnected, {}, unreachableProbe});
    if (tick == u"refused")
        return notices.after({RunState::LoginFailed, u"网关拒绝登录: 账号或密码错误"_s});
    if (tick == u"incomplete")
        return notices.after({RunState::AccountIncomplete, u"账号未配置完整"_s});
    if (tick == u"error")
        return notices.after(RunStatus::taskError(u"无法解析配置文件"_s));
    if (tick == u"unstarted")
        return notices.after({RunState::NotConfigured, {}});
    // Aborts the run, so a mistyped tick name in a row cannot pass for a tick that told nothing.
    qFatal("unknown tick");
}

} // namespace

// The table checks which ticks give a notice by its summary alone; the last test checks the
// bodies. Each sequence starts on a fresh ChangeNotices, because what a tick tells depends on the
// ticks before it.
class TestChangeNotices : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A row lists the ticks in order and the summaries they give in order. Silent ticks leave no
    // entry, so three ticks may stand beside one summary.
    void oneNoticePerChange_data()
    {
        QTest::addColumn<QStringList>("ticks");
        QTest::addColumn<QStringList>("summaries");
        const QStringList none;
        QTest::newRow("steady online") << QStringList{u"online"_s, u"online"_s, u"online"_s} << none;
        // A reconnection on the very first tick is no drop: nothing was online before it.
        QTest::newRow("login at start") << QStringList{u"reconnected"_s, u"online"_s} << none;
        // Unlike a first login, a first failure is told at once; its repeats are silent.
        QTest::newRow("refused from the first tick on")
            << QStringList{u"refused"_s, u"refused"_s, u"refused"_s} << QStringList{u"重连失败"_s};
        QTest::newRow("error on the first tick")
            << QStringList{u"error"_s, u"error"_s} << QStringList{u"任务错误"_s};
        // The error in the middle would have a summary of its own, but the spell was already told
        // as 重连失败.
        QTest::newRow("failures of both kinds are one failing spell")
            << QStringList{u"refused"_s, u"error"_s, u"refused"_s} << QStringList{u"重连失败"_s};
        QTest::newRow("drop while ok")
            << QStringList{u"online"_s, u"reconnected"_s, u"online"_s} << QStringList{u"重连成功"_s};
        // Three ticks, two notices: the first is the login at start, and the other two are each a
        // drop of their own.
        QTest::newRow("every drop while ok")
            << QStringList{u"reconnected"_s, u"reconnected"_s, u"reconnected"_s}
            << QStringList{u"重连成功"_s, u"重连成功"_s};
        QTest::newRow("fails, then online once and for all")
            << QStringList{u"online"_s, u"refused"_s, u"refused"_s, u"online"_s, u"online"_s}
            << QStringList{u"重连失败"_s, u"网络已恢复"_s};
        // The probe host out of reach while the logins succeed: told once, in
        // place of a reconnection at every check, and again once it came back.
        QTest::newRow("probe host out of reach")
            << QStringList{u"online"_s, u"reconnected"_s, u"warned"_s, u"warned"_s, u"warned"_s}
            << QStringList{u"重连成功"_s, u"检测地址无法访问"_s};
        QTest::newRow("probe host out of reach from the start")
            << QStringList{u"reconnected"_s, u"warned"_s, u"warned"_s} << QStringList{u"检测地址无法访问"_s};
        QTest::newRow("the warning clears and comes back")
            << QStringList{u"reconnected"_s, u"warned"_s, u"online"_s, u"reconnected"_s, u"warned"_s}
            << QStringList{u"检测地址无法访问"_s, u"重连成功"_s, u"检测地址无法访问"_s};
        // The login after the refusal is told as 网络已恢复, not 重连成功, and the warning told before the
        // failure is told afresh.
        QTest::newRow("a failure between warnings")
            << QStringList{u"reconnected"_s, u"warned"_s, u"refused"_s, u"reconnected"_s, u"warned"_s}
            << QStringList{u"检测地址无法访问"_s, u"重连失败"_s, u"网络已恢复"_s, u"检测地址无法访问"_s};
        // The second warned tick stays silent, so the unstarted tick between them did not make the
        // warning new again.
        QTest::newRow("a start without an account changes nothing")
            << QStringList{u"reconnected"_s, u"warned"_s, u"unstarted"_s, u"warned"_s}
            << QStringList{u"检测地址无法访问"_s};
        QTest::newRow("fails, the login recovers, a later drop")
            << QStringList{u"refused"_s, u"reconnected"_s, u"reconnected"_s}
            << QStringList{u"重连失败"_s, u"网络已恢复"_s, u"重连成功"_s};
        QTest::newRow("fails again after recovering")
            << QStringList{u"refused"_s, u"online"_s, u"error"_s}
            << QStringList{u"重连失败"_s, u"网络已恢复"_s, u"任务错误"_s};
        // Incomplete is not a failure: it tells nothing, and the login after it gives no 网络已恢复.
        QTest::newRow("no account, then its first login")
            << QStringList{u"incomplete"_s, u"incomplete"_s, u"reconnected"_s} << none;
        QTest::newRow("no account, then refused")
            << QStringList{u"incomplete"_s, u"refused"_s} << QStringList{u"重连失败"_s};
        // Incomplete ends the failing spell without a notice, so the second refusal is told again.
        // In the next row unstarted does not end it: the second refusal is silent and online still
        // tells the recovery.
        QTest::newRow("refused, account emptied, refused again")
            << QStringList{u"refused"_s, u"incomplete"_s, u"refused"_s}
            << QStringList{u"重连失败"_s, u"重连失败"_s};
        QTest::newRow("a start without an account changes nothing told")
            << QStringList{u"refused"_s, u"unstarted"_s, u"refused"_s, u"unstarted"_s, u"online"_s}
            << QStringList{u"重连失败"_s, u"网络已恢复"_s};
    }
    void oneNoticePerChange()
    {
        QFETCH(QStringList, ticks);
        QFETCH(QStringList, summaries);
        ChangeNotices notices;
        QStringList told;
        // One object takes the whole row, carrying its state from tick to tick.
        for (const QString &tick : ticks)
            if (const std::optional<Notice> notice = feed(notices, tick))
                told << notice->summary;
        QCOMPARE(told, summaries);
    }

    void failingNoticeSaysWhy()
    {
        ChangeNotices refusedFirst;
        const std::optional<Notice> refused =
            refusedFirst.after({RunState::LoginFailed, u"检测到认证页面; 网关拒绝登录: 欠费停机"_s});
        QVERIFY(refused);
        QVERIFY2(refused->body.contains(u"检测到认证页面; 网关拒绝登录: 欠费停机"),
                 qPrintable(refused->body));

        // A second failure on the object above would belong to the same spell and give no notice,
        // hence a new one.
        ChangeNotices errorFirst;
        const std::optional<Notice> error = errorFirst.after(RunStatus::taskError(u"无法解析配置文件"_s));
        QVERIFY(error);
        QVERIFY2(error->body.contains(u"无法解析配置文件"), qPrintable(error->body));

        // The sides that failed, as the check's reason names them.
        ChangeNotices bothSides;
        const std::optional<Notice> sides =
            bothSides.after({RunState::LoginFailed, u"检测地址: 连接被拒绝; 网关: 连接超时"_s});
        QVERIFY(sides);
        // Compared whole: the prefix 原因 and then the reason, with nothing cut or added.
        QCOMPARE(sides->body, u"原因: 检测地址: 连接被拒绝; 网关: 连接超时"_s);

        ChangeNotices warned;
        // This silent first login must come before the warned tick, as in the table's rows.
        QVERIFY(!warned.after({RunState::Reconnected, {}}));
        const std::optional<Notice> warning = warned.after({RunState::Reconnected, {}, unreachableProbe});
        QVERIFY(warning);
        QCOMPARE(warning->body, unreachableProbe);
    }
};

QTEST_GUILESS_MAIN(TestChangeNotices)
#include "tst_ChangeNotices.moc"
