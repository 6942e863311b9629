#pragma once

#include "os/EventSet.h"

#include <QHash>
#include <QObject>
#include <QTimer>

#include <curl/curl.h>

#include <functional>

namespace quorvik::net {

// libcurl's multi interface driven by the Qt event loop: libcurl says which
// sockets to watch and when its next time-out falls, and hears of activity
// through curl_multi_socket_action. Nothing blocks; the only thread besides
// the caller's is libcurl's own for a name lookup.
//
// The sockets are watched through one epoll set (os::EventSet) whose
// descriptor the event loop watches, with a notifier that is never switched
// off: every exchange changes what is watched three times (connecting,
// waiting for the reply, done), and enabling or disabling a notifier on the
// GLib event loop wakes the loop each time, which costs more system calls and
// turns of the loop than the epoll_ctl that replaces it.
//
// One instance serves the process, bound to the thread that first uses it
// (the main thread: every exchange starts there).
class CurlMulti : public QObject
{
    Q_OBJECT

public:
    using Done = std::function<void(CURLcode)>;

    // Created on first use, which calls initialiseExchanges() first.
    static CurlMulti &instance();

    // Starts the transfer. Once it ends, the handle has left the multi handle
    // and done runs from the event loop (never from inside a libcurl call),
    // and the caller owns the handle again. Returns false when libcurl
    // refused to take the handle; done then never runs.
    bool start(CURL *easy, Done done);

private:
    CurlMulti();

    static int onSocket(CURL *easy, curl_socket_t socket, int what, void *self, void *socketData);
    static int onTimer(CURLM *multi, long timeoutMs, void *self);
    void watch(curl_socket_t socket, int what);
    void act(curl_socket_t socket, int events);
    void actOnReadySockets();
    void collectFinished();

    CURLM *m_multi;
    QTimer m_timer;
    // Inside curl_multi_add_handle, and whether libcurl asked to act at once.
    bool m_adding = false;
    bool m_actNow = false;
    QHash<CURL *, Done> m_running;
    os::EventSet m_events;                   // watched by a notifier that stays on
    QHash<curl_socket_t, quint32> m_watched; // the events asked for each socket
};

} // namespace quorvik::net
