#include "net/CurlMulti.h"

#include "net/Exchange.h"

#include <QSocketNotifier>
#include <QThread>

#include <utility>

namespace quorvik::net {

bool initialiseExchanges()
{
    static const bool usable = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return usable;
}

CurlMulti &CurlMulti::instance()
{
    // Never destroyed: at exit nothing waits for a transfer still running
    // (each has CURLOPT_QUICK_EXIT) and the system reclaims the rest.
    static CurlMulti *const multi = [] {
        initialiseExchanges();
        return new CurlMulti;
    }();
    Q_ASSERT(multi->thread() == QThread::currentThread());
    return *multi;
}

CurlMulti::CurlMulti() : m_multi(curl_multi_init())
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [this] { act(CURL_SOCKET_TIMEOUT, 0); });
    if (m_multi) {
        curl_multi_setopt(m_multi, CURLMOPT_SOCKETFUNCTION, &CurlMulti::onSocket);
        curl_multi_setopt(m_multi, CURLMOPT_SOCKETDATA, this);
        curl_multi_setopt(m_multi, CURLMOPT_TIMERFUNCTION, &CurlMulti::onTimer);
        curl_multi_setopt(m_multi, CURLMOPT_TIMERDATA, this);
    }
    if (m_events.fd() != -1) {
        auto *notifier = new QSocketNotifier(qintptr(m_events.fd()), QSocketNotifier::Read, this);
        connect(notifier, &QSocketNotifier::activated, this, &CurlMulti::actOnReadySockets);
    }
}

bool CurlMulti::start(CURL *easy, Done done)
{
    if (!m_multi || m_events.fd() == -1)
        return false;
    m_running.insert(easy, std::move(done));
    m_adding = true;
    const CURLMcode added = curl_multi_add_handle(m_multi, easy);
    m_adding = false;
    if (added != CURLM_OK) {
        m_actNow = false;
        m_running.remove(easy);
        return false;
    }
    // libcurl wants to act on the new transfer at once (a time-out of 0): act
    // here rather than one turn of the event loop later. A transfer that ends
    // in this (a refused connection, say) is collected on the next turn, so
    // that no done runs inside start().
    if (std::exchange(m_actNow, false)) {
        int running = 0;
        curl_multi_socket_action(m_multi, CURL_SOCKET_TIMEOUT, 0, &running);
        if (running < m_running.size())
            m_timer.start(0);
    }
    return true;
}

int CurlMulti::onSocket(CURL *, curl_socket_t socket, int what, void *self, void *)
{
    static_cast<CurlMulti *>(self)->watch(socket, what);
    return 0;
}

int CurlMulti::onTimer(CURLM *, long timeoutMs, void *self)
{
    // Called from inside libcurl: only arm the timer, never act from here.
    auto *multi = static_cast<CurlMulti *>(self);
    if (multi->m_adding && timeoutMs == 0) {
        multi->m_actNow = true; // start() acts once the handle is in
        return 0;
    }
    QTimer &timer = multi->m_timer;
    if (timeoutMs < 0)
        timer.stop();
    else
        timer.start(std::chrono::milliseconds(timeoutMs));
    return 0;
}

void CurlMulti::watch(curl_socket_t socket, int what)
{
    // This runs inside curl_multi_socket_action. Whatever fails here shows as
    // the transfer's own time-out: libcurl is never told of the socket again.
    if (what == CURL_POLL_REMOVE) {
        if (m_watched.remove(socket))
            m_events.remove(socket);
        return;
    }
    quint32 events = 0;
    if (what == CURL_POLL_IN || what == CURL_POLL_INOUT)
        events |= os::EventSet::Readable;
    if (what == CURL_POLL_OUT || what == CURL_POLL_INOUT)
        events |= os::EventSet::Writable;
    const auto found = m_watched.find(socket);
    if (found == m_watched.end()) {
        if (m_events.add(socket, events))
            m_watched.insert(socket, events);
    } else if (*found != events) {
        if (m_events.change(socket, events))
            *found = events;
    }
}

void CurlMulti::actOnReadySockets()
{
    // Level-triggered: a socket that libcurl leaves ready keeps the set
    // readable, and this runs again on the next turn of the event loop.
    constexpr int batch = 8;
    os::EventSet::Ready ready[batch];
    const int count = m_events.takeReady(ready, batch);
    int running = 0;
    for (int i = 0; i < count; ++i) {
        int events = 0;
        if (ready[i].events & (os::EventSet::Readable | os::EventSet::HangUp))
            events |= CURL_CSELECT_IN;
        if (ready[i].events & os::EventSet::Writable)
            events |= CURL_CSELECT_OUT;
        if (ready[i].events & os::EventSet::Failed)
            events |= CURL_CSELECT_ERR;
        // A socket that an earlier one's action closed is no longer libcurl's,
        // and libcurl ignores it.
        curl_multi_socket_action(m_multi, curl_socket_t(ready[i].fd), events, &running);
    }
    collectFinished();
}

void CurlMulti::act(curl_socket_t socket, int events)
{
    int running = 0;
    curl_multi_socket_action(m_multi, socket, events, &running);
    collectFinished();
}

void CurlMulti::collectFinished()
{
    int left = 0;
    while (CURLMsg *message = curl_multi_info_read(m_multi, &left)) {
        if (message->msg != CURLMSG_DONE)
            continue;
        CURL *easy = message->easy_handle;
        const CURLcode code = message->data.result;
        curl_multi_remove_handle(m_multi, easy);
        const Done done = m_running.take(easy);
        if (done)
            done(code); // may start another transfer, or clean the handle up
    }
}

} // namespace quorvik::net
