#include "net/CurlMulti.h"

#include "net/Exchange.h"

#include <QSocketNotifier>
#include <QThread>

#include <utility>

namespace quorvik::net {

namespace {

// What is kept of a socket in the epoll set, as the socket's own pointer
// (curl_multi_assign): the events it is in the set with. The low bit is set
// so that no socket in the set has a null pointer, which stands for one not
// in it; libcurl drops the pointer itself once it has said CURL_POLL_REMOVE.
void *inSetWith(quint32 events)
{
    return reinterpret_cast<void *>(quintptr(events) << 1 | 1);
}

quint32 eventsOf(void *socketData)
{
    return quint32(reinterpret_cast<quintptr>(socketData) >> 1);
}

} // namespace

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

bool CurlMulti::start(CURL *easy, std::shared_ptr<Transfer> transfer)
{
    Q_ASSERT(transfer && !transfer->m_heldWhileRunning);
    if (!m_multi || m_events.fd() == -1)
        return false;
    Transfer &registered = *transfer;
    if (curl_easy_setopt(easy, CURLOPT_PRIVATE, static_cast<void *>(&registered)) != CURLE_OK)
        return false;
    m_adding = true;
    const CURLMcode added = curl_multi_add_handle(m_multi, easy);
    m_adding = false;
    if (added != CURLM_OK) {
        m_actNow = false;
        return false;
    }
    registered.m_heldWhileRunning = std::move(transfer);
    ++m_transfers;
    // From inside curl_multi_add_handle libcurl asks through the timer
    // callback to act on the new transfer at once (a time-out of 0), and
    // acting from inside that callback is what its documentation forbids:
    // act here, once the call has returned, rather than one turn of the event
    // loop later. The timer was left as it was for that 0; the time-out that
    // libcurl tells from inside this action sets it again. That relies on
    // libcurl telling it: 7.88 to 8.9, and 8.11.1 on, tell the next time-out,
    // if there is one, after every action on CURL_SOCKET_TIMEOUT; 8.10.0 to
    // 8.11.0 tell it only when it differs from the last one told, as it does
    // here, that 0 being used up by this action. A transfer that ends in this
    // (a refused connection, say) is collected on the next turn, so that no
    // finished() runs inside start().
    if (std::exchange(m_actNow, false)) {
        int running = 0;
        curl_multi_socket_action(m_multi, CURL_SOCKET_TIMEOUT, 0, &running);
        if (running < m_transfers)
            QMetaObject::invokeMethod(this, &CurlMulti::collectFinished, Qt::QueuedConnection);
    }
    return true;
}

int CurlMulti::onSocket(CURL *, curl_socket_t socket, int what, void *self, void *socketData)
{
    static_cast<CurlMulti *>(self)->watch(socket, what, socketData);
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

void CurlMulti::watch(curl_socket_t socket, int what, void *socketData)
{
    // This runs inside curl_multi_socket_action. Whatever fails here shows as
    // the transfer's own time-out: libcurl is never told of the socket again.
    if (what == CURL_POLL_REMOVE) {
        if (socketData)
            m_events.remove(socket);
        return;
    }
    quint32 events = 0;
    if (what == CURL_POLL_IN || what == CURL_POLL_INOUT)
        events |= os::EventSet::Readable;
    if (what == CURL_POLL_OUT || what == CURL_POLL_INOUT)
        events |= os::EventSet::Writable;
    if (!socketData) {
        if (m_events.add(socket, events))
            curl_multi_assign(m_multi, socket, inSetWith(events));
    } else if (eventsOf(socketData) != events) {
        if (m_events.change(socket, events))
            curl_multi_assign(m_multi, socket, inSetWith(events));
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
        void *registered = nullptr;
        curl_easy_getinfo(easy, CURLINFO_PRIVATE, &registered);
        curl_multi_remove_handle(m_multi, easy);
        --m_transfers;
        // Held until finished() has returned, then let go: the last hold on
        // a transfer whose other holders are gone.
        const std::shared_ptr<Transfer> transfer =
            std::move(static_cast<Transfer *>(registered)->m_heldWhileRunning);
        transfer->finished(easy, code); // may start another transfer, or clean the handle up
    }
}

} // namespace quorvik::net
