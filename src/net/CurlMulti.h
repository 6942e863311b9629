#pragma once

#include "os/EventSet.h"

#include <QObject>
#include <QTimer>

#include <curl/curl.h>

#include <memory>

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
// As in curl's own examples, what is kept of a transfer travels with its
// handle (CURLOPT_PRIVATE), and what is kept of a socket with the socket
// (curl_multi_assign).
//
// One instance serves the process, bound to the thread that first uses it
// (the main thread: every exchange starts there).
class CurlMulti : public QObject
{
    Q_OBJECT

public:
    // A transfer on the multi handle and what hears of its end. The multi
    // handle holds it from start() until its finished() has returned, so
    // whoever else holds it may let go at any time; it is freed when the last
    // holder lets go.
    class Transfer
    {
    public:
        // The transfer on `easy` has ended with `code`: the handle has left
        // the multi handle and is the caller's again. Runs from the event
        // loop, never from inside a libcurl call, and may start the next
        // transfer.
        virtual void finished(CURL *easy, CURLcode code) = 0;

    protected:
        Transfer() = default;
        Transfer(const Transfer &) = delete;
        Transfer &operator=(const Transfer &) = delete;
        ~Transfer() = default;

    private:
        friend class CurlMulti;
        // The multi handle's hold while the transfer runs.
        std::shared_ptr<Transfer> m_heldWhileRunning;
    };

    // Created on first use, which calls initialiseExchanges() first.
    static CurlMulti &instance();

    // Starts the transfer on `easy`, one at a time for each Transfer.
    // CURLOPT_PRIVATE of the handle is the multi handle's from here on.
    // Returns false when the transfer cannot start (libcurl refused the
    // handle); `transfer` is then let go of at once and finished() never
    // runs.
    bool start(CURL *easy, std::shared_ptr<Transfer> transfer);

private:
    CurlMulti();

    static int onSocket(CURL *easy, curl_socket_t socket, int what, void *self, void *socketData);
    static int onTimer(CURLM *multi, long timeoutMs, void *self);
    void watch(curl_socket_t socket, int what, void *socketData);
    void act(curl_socket_t socket, int events);
    void actOnReadySockets();
    void collectFinished();

    CURLM *m_multi;
    QTimer m_timer;
    // Inside curl_multi_add_handle, and whether libcurl asked to act at once.
    bool m_adding = false;
    bool m_actNow = false;
    int m_transfers = 0;   // started and not yet collected
    os::EventSet m_events; // watched by a notifier that stays on
};

} // namespace quorvik::net
