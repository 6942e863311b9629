#pragma once

#include <QLabel>
#include <QQueue>
#include <QTimer>

#include <chrono>

namespace quorvik {

// Transient messages at the bottom of a window, one at a time, each for its
// full display time; messages that come while one shows wait their turn.
class BottomMessages : public QLabel
{
    Q_OBJECT
public:
    explicit BottomMessages(QWidget *parent);

    // How long each message shows; 4 s unless set. Takes effect from the next message.
    std::chrono::milliseconds displayTime() const { return m_displayTime; }
    void setDisplayTime(std::chrono::milliseconds time) { m_displayTime = time; }

    void post(const QString &message);
    QString current() const { return isVisible() ? text() : QString(); }
    qsizetype waiting() const { return m_waiting.size(); }

Q_SIGNALS:
    void shown(const QString &message);

private:
    void showNext();
    void place();
    bool eventFilter(QObject *watched, QEvent *event) override;

    QQueue<QString> m_waiting;
    QTimer m_timer;
    std::chrono::milliseconds m_displayTime{4000};
};

} // namespace quorvik
