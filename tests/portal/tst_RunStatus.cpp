// The words of every run status, in the window and in the headless mode.
#include "portal/RunStatus.h"

#include <QTest>

using namespace quorvik;
using namespace Qt::StringLiterals;

// Registers the type with Qt's meta-type system, which QTest needs to keep a RunStatus in a data
// column and hand it back through QFETCH.
Q_DECLARE_METATYPE(quorvik::RunStatus)

class TestRunStatus : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // An empty text: the mode never reports that state.
    void texts_data()
    {
        QTest::addColumn<RunStatus>("status");
        QTest::addColumn<QString>("window");
        QTest::addColumn<QString>("headless");
        const QString reason = u"网关拒绝登录: 账号或密码错误"_s;
        // A default-constructed status is the ready one, so a window that has set nothing yet
        // already has words to show.
        QTest::newRow("ready") << RunStatus{} << u"准备就绪"_s << QString();
        QTest::newRow("not configured")
            << RunStatus{RunState::NotConfigured, {}} << u"请先配置账号"_s << QString();
        // The reason is filled in here to show that neither text takes it over: both give the
        // fixed words.
        QTest::newRow("account incomplete")
            << RunStatus{RunState::AccountIncomplete, u"账号未配置完整"_s} << u"配置缺失"_s << u"配置缺失"_s;
        QTest::newRow("online") << RunStatus{RunState::Online, {}} << u"网络正常"_s << u"网络正常"_s;
        QTest::newRow("reconnected") << RunStatus{RunState::Reconnected, {}} << u"重连成功"_s
                                     << u"重连成功"_s;
        // The reason goes to the log and the notice, not into the status.
        QTest::newRow("login failed")
            << RunStatus{RunState::LoginFailed, reason} << u"重连失败"_s << u"重连失败"_s;
        // The window adds the error's words after the prefix, while the headless text stops at the
        // prefix.
        QTest::newRow("task error") << RunStatus::taskError(u"probe exploded"_s)
                                    << u"任务错误: probe exploded"_s << u"任务错误"_s;
        // Empty words still leave the colon and its blank in the window's text.
        QTest::newRow("task error without words")
            << RunStatus::taskError({}) << u"任务错误: "_s << u"任务错误"_s;
        QTest::newRow("service failed")
            << RunStatus{RunState::ServiceFailed, {}} << QString() << u"服务异常停止"_s;
        QTest::newRow("service stopped")
            << RunStatus{RunState::ServiceStopped, {}} << QString() << u"服务已停止"_s;
        QTest::newRow("service crashed")
            << RunStatus{RunState::ServiceCrashed, {}} << QString() << u"服务崩溃"_s;
    }
    void texts()
    {
        QFETCH(RunStatus, status);
        QFETCH(QString, window);
        QFETCH(QString, headless);
        // The window's text needs the whole status because a task error carries words; the
        // headless text is chosen from the state alone.
        QCOMPARE(windowStatusText(status), window);
        QCOMPARE(headlessStatusText(status.state), headless);
    }
};

QTEST_GUILESS_MAIN(TestRunStatus)
#include "tst_RunStatus.moc"
