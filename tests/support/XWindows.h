#pragma once

#include <QList>
#include <QString>

#include <cstdint>

struct xcb_connection_t;

namespace quorvik::test {

// The top-level windows of a process on the test's X display ($DISPLAY), as
// a window manager would see them. There is no window manager under Xvfb:
// a window that is shown is mapped, one started minimized only asks to be.
class XWindows
{
public:
    XWindows();
    ~XWindows();
    XWindows(const XWindows &) = delete;
    XWindows &operator=(const XWindows &) = delete;

    bool connected() const { return m_connection != nullptr; }

    // The top-level windows whose _NET_WM_PID is pid and whose title is title.
    QList<std::uint32_t> windows(qint64 pid, const QString &title) const;
    bool isMapped(std::uint32_t window) const;
    // The window asked to start iconic (its WM_HINTS).
    bool asksToStartIconic(std::uint32_t window) const;
    // Any of the process's windows of this title is mapped.
    bool anyMapped(qint64 pid, const QString &title) const;
    // What a window manager sends when the user closes the window.
    void sendClose(std::uint32_t window) const;

private:
    std::uint32_t atom(const char *name) const;

    xcb_connection_t *m_connection = nullptr;
    std::uint32_t m_root = 0;
};

} // namespace quorvik::test
