// Which ticks of the window's loop a desktop notification tells of.
#include "ui/ChangeNotices.h"

#include <QTest>

using namespace quorvik;
using namespace Qt::StringLiterals;

namespace {

// One status the loop sets, by name: online, reconnected, refused (the login
// failed), incomplete (no account), error (the tick's error escaped) or
// unstarted (a start found no complete account, no tick).
std::optional<Notice> feed(ChangeNotices &notices, const QString &tick)
{
    if (tick == u"online")
        return notices.after({RunState::Online, {}});
    if (tick == u"reconnected")
        return notices.after({RunState::Reconnected, {}});
    if (tick == u"refused")
        return notices.after({RunState::LoginFailed, u"网关拒绝登录: 账号或密码错误"_s});
    if (tick == u"incomplete")
        return notices.after({RunState::AccountIncomplete, u"账号未配置完整"_s});
    if (tick == u"error")
        return notices.after(RunStatus::taskError(u"无法解析配置文件"_s));
    if (tick == u"unstarted")
        return notices.after({RunState::NotConfigured, {}});
    qFatal("unknown tick");
}

} // namespace

class TestChangeNotices : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void oneNoticePerChange_data()
    {
        QTest::addColumn<QStringList>("ticks");
        QTest::addColumn<QStringList>("summaries");
        const QStringList none;
        QTest::newRow("steady online") << QStringList{u"online"_s, u"online"_s, u"online"_s} << none;
        QTest::newRow("login at start") << QStringList{u"reconnected"_s, u"online"_s} << none;
        QTest::newRow("refused from the first tick on")
            << QStringList{u"refused"_s, u"refused"_s, u"refused"_s} << QStringList{u"重连失败"_s};
        QTest::newRow("error on the first tick")
            << QStringList{u"error"_s, u"error"_s} << QStringList{u"任务错误"_s};
        QTest::newRow("failures of both kinds are one failing spell")
            << QStringList{u"refused"_s, u"error"_s, u"refused"_s} << QStringList{u"重连失败"_s};
        QTest::newRow("drop while ok")
            << QStringList{u"online"_s, u"reconnected"_s, u"online"_s} << QStringList{u"重连成功"_s};
        QTest::newRow("every drop while ok")
            << QStringList{u"reconnected"_s, u"reconnected"_s, u"reconnected"_s}
            << QStringList{u"重连成功"_s, u"重连成功"_s};
        QTest::newRow("fails, then online once and for all")
            << QStringList{u"online"_s, u"refused"_s, u"refused"_s, u"online"_s, u"online"_s}
            << QStringList{u"重连失败"_s, u"网络已恢复"_s};
        QTest::newRow("fails, the login recovers, a later drop")
            << QStringList{u"refused"_s, u"reconnected"_s, u"reconnected"_s}
            << QStringList{u"重连失败"_s, u"网络已恢复"_s, u"重连成功"_s};
        QTest::newRow("fails again after recovering")
            << QStringList{u"refused"_s, u"online"_s, u"error"_s}
            << QStringList{u"重连失败"_s, u"网络已恢复"_s, u"任务错误"_s};
        QTest::newRow("no account, then its first login")
            << QStringList{u"incomplete"_s, u"incomplete"_s, u"reconnected"_s} << none;
        QTest::newRow("no account, then refused")
            << QStringList{u"incomplete"_s, u"refused"_s} << QStringList{u"重连失败"_s};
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

        ChangeNotices errorFirst;
        const std::optional<Notice> error = errorFirst.after(RunStatus::taskError(u"无法解析配置文件"_s));
        QVERIFY(error);
        QVERIFY2(error->body.contains(u"无法解析配置文件"), qPrintable(error->body));
    }
};

QTEST_GUILESS_MAIN(TestChangeNotices)
#include "tst_ChangeNotices.moc"
