// The window's floor in the CPU benchmark: the least a Qt Widgets window that
// shows the counts does for a check. The Qt floor's check (FloorChecker: the
// program's event loop, libcurl multi driver and transfer options) and the
// outcome published when it changed (the status for a service manager is the
// headless mode's alone), and after each check one count line repainted in a
// shown window and the tray icon's tooltip set when it changed, where there is
// a tray to show the icon in; a check that restored the session is told to the
// desktop's notification service, in one call whose answer (the notice's id,
// which the next notice replaces) is kept. SIGTERM ends it.
// Usage: quorvik-bench-window-floor GATEWAY PROBE_HOST USERNAME PASSWORD PERIOD_MS
#include "FloorChecker.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QPainter>
#include <QSystemTrayIcon>
#include <QWidget>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

// One line of text of a fixed size: a new text repaints the line, and no
// layout runs.
class CountLine final : public QWidget
{
public:
    explicit CountLine(QWidget *parent) : QWidget(parent) { setFixedSize(400, fontMetrics().height() + 8); }

    void setText(const QString &text)
    {
        if (text == m_text)
            return;
        m_text = text;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, m_text);
    }

private:
    QString m_text;
};

// The restored session's notice: replaces the last one.
void tellRestored(QObject *context, uint &shownId)
{
    QDBusMessage notify = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    notify << QStringLiteral("Quorvik") << shownId << QStringLiteral("quorvik") << QStringLiteral("重连成功")
           << QStringLiteral("网络已重新登录") << QStringList() << QVariantMap() << -1;
    auto *watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(notify), context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context, [watcher, &shownId] {
        watcher->deleteLater();
        const QDBusPendingReply<uint> reply = *watcher;
        if (!reply.isError())
            shownId = reply.value();
    });
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 6) {
        std::fputs("usage: quorvik-bench-window-floor GATEWAY PROBE_HOST USERNAME PASSWORD PERIOD_MS\n",
                   stderr);
        return 2;
    }
    // The event loop the window runs on.
    qunsetenv("QT_NO_GLIB");
    std::signal(SIGTERM, [](int) { std::_Exit(0); });
    QApplication app(argc, argv);
    QWidget window;
    auto *line = new CountLine(&window);
    line->move(10, 10);
    line->setText(QStringLiteral("正常 0 · 重连 0 · 失败 0 · 错误 0"));
    window.resize(420, 120);
    window.show();
    std::unique_ptr<QSystemTrayIcon> tray;
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        tray = std::make_unique<QSystemTrayIcon>(app.windowIcon());
        tray->show();
    }
    quorvik::floor::OutcomeFile outcome;
    uint shownId = 0;
    long lastLogins = 0;
    const auto checker = std::make_shared<quorvik::floor::Checker>(
        argv[1], argv[2], argv[3], argv[4], [&](long online, long logins) {
            outcome.publish(online, logins);
            if (logins != lastLogins)
                tellRestored(&window, shownId);
            lastLogins = logins;
            const QString counts =
                QStringLiteral("正常 %1 · 重连 %2 · 失败 0 · 错误 0").arg(online).arg(logins);
            line->setText(counts);
            if (tray) {
                const QString tip = QStringLiteral("运行状态: 网络正常\n") + counts;
                if (tip != tray->toolTip())
                    tray->setToolTip(tip);
            }
        });
    return quorvik::floor::checkEvery(std::atoi(argv[5]), checker);
}
