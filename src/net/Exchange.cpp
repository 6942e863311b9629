#include "net/Exchange.h"

#include "net/BodyDecoding.h"
#include "net/CurlMulti.h"
#include "net/InterfaceState.h"
#include "net/PemCertificates.h"
#include "net/TransferErrors.h"
#include "base/Error.h"
#include "base/LastResult.h"

#include <QElapsedTimer>
#include <QTimer>

#include <openssl/ssl.h>

#include <curl/curl.h>

#include <coroutine>
#include <memory>
#include <utility>

namespace quorvik::net {

namespace {

constexpr int maxRedirects = 5;
// The replies we read are a few hundred bytes; a bigger one is refused while
// it arrives, so no host can make us buffer without bound. Counted after
// libcurl has undone any Content-Encoding.
constexpr qsizetype maxBodySize = 1024 * 1024;
// What one reply may take from the network, however it is framed: every byte
// received counts, the status line, headers and trailers, chunk sizes and
// their extensions, compressed blocks that decode to nothing, TLS records.
// Twice the largest body leaves room for any framing a real server adds; a
// host that sends framing without end is cut off after a few milliseconds.
constexpr qint64 maxReceivedPerReply = 2 * maxBodySize;
// Of a reply's header lines, those of interim replies and the trailers
// included: libcurl keeps every line until the transfer ends, so their
// number is bounded as well as their size. The replies read here have a
// dozen lines in under a KiB.
constexpr qsizetype maxHeaderBytes = 64 * 1024;
constexpr int maxHeaderLines = 256;

bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool isWebScheme(const QUrl &url)
{
    return url.scheme() == u"http" || url.scheme() == u"https";
}

// One exchange: the redirect chain, each request on an easy handle and a
// connection of its own. Its owners are the waiter, until it has the outcome,
// and the transfer in flight (the multi handle holds the exchange while one
// runs); it is freed when the last of them lets go. So a transfer that
// outlives the caller's time limit runs on, its result dropped, until it
// ends or transferGrace has passed too.
class ExchangeRun final : public CurlMulti::Transfer, public std::enable_shared_from_this<ExchangeRun>
{
public:
    explicit ExchangeRun(Request request);
    ~ExchangeRun();

    // Sends the first request.
    void begin();
    // co_await settled(): resumes once the outcome is known (a response, an
    // error or the time limit), from inside settle(): no queued event, no
    // extra turn of the event loop.
    auto settled();
    // The outcome; throws the exchange's Error. Only once settled.
    Response takeResponse();

private:
    void send(const QUrl &url);
    bool configure(CURL *easy, const QUrl &url);
    void finished(CURL *easy, CURLcode code) override;
    void followRedirect();
    void settle(std::optional<Response> response, std::optional<Error> error);
    std::optional<Error> boundInterfaceProblem() const;
    Error timedOut() const;

    static size_t onHeader(char *data, size_t size, size_t count, void *self);
    static size_t onBody(char *data, size_t size, size_t count, void *self);
    static int onDebug(CURL *easy, curl_infotype type, char *data, size_t size, void *self);
    static int onProgress(void *self, curl_off_t downloadTotal, curl_off_t downloaded, curl_off_t uploadTotal,
                          curl_off_t uploaded);
    static CURLcode onTlsContext(CURL *easy, void *context, void *self);

    Request m_request;
    QElapsedTimer m_started;
    QTimer m_timeLimit;
    curl_slist *m_headerList = nullptr;
    curl_slist *m_resolveList = nullptr;
    // The name cache of an exchange with answers given: libcurl keeps given
    // answers for good in whatever cache the transfer uses, and the one of
    // the multi handle is every exchange's.
    CURLSH *m_ownNameCache = nullptr;
    QUrl m_url; // of the transfer in flight or last ended
    QList<QUrl> m_redirectTargets;
    bool m_settled = false;
    std::coroutine_handle<> m_waiter; // while it waits
    bool m_tooLarge = false;
    // Of the transfer in flight: the bytes it has received, and its header
    // lines.
    qint64 m_received = 0;
    qsizetype m_headerBytes = 0;
    int m_headerLines = 0;
    // Of the current reply, read as it arrives.
    // Of its headers only the two we read: repeated ones read as one, their
    // values joined by ", ".
    struct ReadHeader
    {
        bool present = false;
        QByteArray value;

        void add(QByteArrayView more)
        {
            if (present)
                value += ", ";
            value += more;
            present = true;
        }
    };
    ReadHeader m_contentType;
    ReadHeader m_location;
    QByteArray m_body;
    std::optional<Response> m_response;
    std::optional<Error> m_error;
};

ExchangeRun::ExchangeRun(Request request) : m_request(std::move(request))
{
    m_started.start();
    m_timeLimit.setSingleShot(true);
    m_timeLimit.setTimerType(Qt::PreciseTimer);
    // The time limit passes only while a transfer is in flight (every other
    // path settles first), and so while the multi handle holds the exchange:
    // the waiter may let go from inside this, and the exchange lives on.
    QObject::connect(&m_timeLimit, &QTimer::timeout, &m_timeLimit,
                     [this] { settle(std::nullopt, timedOut()); });
    m_timeLimit.start(m_request.timeLimit);

    // Built once: every request of the chain sends the same headers.
    for (const Header &header : std::as_const(m_request.headers))
        m_headerList =
            curl_slist_append(m_headerList, QByteArray(header.name + ": " + header.value).constData());
    for (const QByteArray &entry : std::as_const(m_request.resolve))
        m_resolveList = curl_slist_append(m_resolveList, entry.constData());
    if (m_resolveList) {
        m_ownNameCache = curl_share_init();
        if (m_ownNameCache
            && curl_share_setopt(m_ownNameCache, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) != CURLSHE_OK) {
            curl_share_cleanup(m_ownNameCache);
            m_ownNameCache = nullptr;
        }
    }
}

ExchangeRun::~ExchangeRun()
{
    Q_ASSERT(!m_waiter);
    curl_slist_free_all(m_headerList);
    curl_slist_free_all(m_resolveList);
    if (m_ownNameCache)
        curl_share_cleanup(m_ownNameCache); // after the last transfer's handle: none is in flight
}

void ExchangeRun::begin()
{
    send(m_request.url);
}

auto ExchangeRun::settled()
{
    struct Settled
    {
        ExchangeRun &run;
        bool await_ready() const noexcept { return run.m_settled; }
        void await_suspend(std::coroutine_handle<> waiter) const noexcept { run.m_waiter = waiter; }
        void await_resume() const noexcept { }
        // A waiter that goes away while it waits is not resumed.
        ~Settled() { run.m_waiter = {}; }
    };
    return Settled{*this};
}

Response ExchangeRun::takeResponse()
{
    Q_ASSERT(m_settled);
    if (m_error)
        throw *m_error;
    return std::move(*m_response);
}

// The address as libcurl takes it. The probe asks for the same address at
// every check: its text is made once.
QByteArray encodedAddress(const QUrl &url)
{
    thread_local LastResult<QUrl, QByteArray> encoded;
    return encoded(url, [](const QUrl &address) { return address.toEncoded(); });
}

bool ExchangeRun::configure(CURL *easy, const QUrl &url)
{
    const QByteArray address = encodedAddress(url);
    const auto remaining =
        m_request.timeLimit + transferGrace - std::chrono::milliseconds(m_started.elapsed());
    const long timeoutMs = long(std::max<std::chrono::milliseconds::rep>(remaining.count(), 1));
    const long ipResolve = m_request.addressFamily == Request::AddressFamily::V4 ? CURL_IPRESOLVE_V4
        : m_request.addressFamily == Request::AddressFamily::V6                  ? CURL_IPRESOLVE_V6
                                                                                 : CURL_IPRESOLVE_WHATEVER;
    bool ok = true;
    // libcurl keeps its own copy of every string given here.
    auto set = [&](CURLoption option, auto value) {
        ok = ok && curl_easy_setopt(easy, option, value) == CURLE_OK;
    };
    set(CURLOPT_URL, address.constData());
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    set(CURLOPT_PATH_AS_IS, 1L);                            // the path goes out as the address has it
    set(CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1)); // so the caller's headers go out as given
    set(CURLOPT_HTTPGET, 1L);
    set(CURLOPT_FOLLOWLOCATION, 0L);
    // Nothing carries over from an earlier exchange: no connection, no name
    // lookup, no TLS session or certificate store, no cookies (no cookie
    // engine is ever switched on), no proxy whatever the environment says.
    set(CURLOPT_FRESH_CONNECT, 1L);
    set(CURLOPT_FORBID_REUSE, 1L);
    set(CURLOPT_DNS_CACHE_TIMEOUT, 0L);
    set(CURLOPT_SSL_SESSIONID_CACHE, 0L);
    set(CURLOPT_CA_CACHE_TIMEOUT, 0L);
    set(CURLOPT_PROXY, "");
    set(CURLOPT_NOPROXY, "*");
    // Leaving the program never waits for a name lookup still running.
    set(CURLOPT_QUICK_EXIT, 1L);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_TIMEOUT_MS, timeoutMs);
    set(CURLOPT_ACCEPT_ENCODING, ""); // whatever libcurl can decode
    set(CURLOPT_HTTPHEADER, m_headerList);
    set(CURLOPT_HEADERFUNCTION, &ExchangeRun::onHeader);
    set(CURLOPT_HEADERDATA, this);
    set(CURLOPT_WRITEFUNCTION, &ExchangeRun::onBody);
    set(CURLOPT_WRITEDATA, this);
    // Every byte received counts against the reply's bound, those that reach
    // no other callback too (chunk extensions, compressed blocks that decode
    // to nothing): the debug function counts them, and the transfer-info
    // function, called after every read, acts on the count. Each function
    // goes in before the switch that calls it: verbose mode without it
    // writes the request, password and all, to standard error, and progress
    // without it draws a meter there.
    set(CURLOPT_DEBUGFUNCTION, &ExchangeRun::onDebug);
    set(CURLOPT_DEBUGDATA, this);
    set(CURLOPT_VERBOSE, 1L);
    set(CURLOPT_XFERINFOFUNCTION, &ExchangeRun::onProgress);
    set(CURLOPT_XFERINFODATA, this);
    set(CURLOPT_NOPROGRESS, 0L);
    set(CURLOPT_IPRESOLVE, ipResolve);
    if (m_resolveList) {
        // Without a cache of its own the answers would outlive the exchange.
        ok = ok && m_ownNameCache;
        set(CURLOPT_SHARE, m_ownNameCache);
        set(CURLOPT_RESOLVE, m_resolveList);
    }
    if (!m_request.interfaceName.isEmpty()) // bound to the device, not to one of its addresses
        set(CURLOPT_INTERFACE, QByteArray("if!" + m_request.interfaceName.toLocal8Bit()).constData());
    // Verification of the peer and its name is libcurl's default and stays on.
    if (url.scheme() == u"https" && !m_request.extraCaCertificates.isEmpty()) {
        set(CURLOPT_SSL_CTX_FUNCTION, &ExchangeRun::onTlsContext);
        set(CURLOPT_SSL_CTX_DATA, this);
    }
    return ok;
}

void ExchangeRun::send(const QUrl &url)
{
    m_url = url;
    m_contentType = {};
    m_location = {};
    m_body.clear();
    m_received = 0;
    m_headerBytes = 0;
    m_headerLines = 0;
    if (!isWebScheme(url)) {
        settle(std::nullopt, Error(QStringLiteral("不支持的协议")));
        return;
    }
    CURL *easy = curl_easy_init();
    if (!easy || !configure(easy, url)) {
        curl_easy_cleanup(easy);
        settle(std::nullopt, Error(QStringLiteral("无法发出请求")));
        return;
    }
    // From here the multi handle holds this exchange too, until the
    // transfer has ended.
    if (!CurlMulti::instance().start(easy, shared_from_this())) {
        curl_easy_cleanup(easy);
        settle(std::nullopt, Error(QStringLiteral("无法发出请求")));
    }
}

size_t ExchangeRun::onHeader(char *data, size_t size, size_t count, void *self)
{
    auto *run = static_cast<ExchangeRun *>(self);
    const size_t length = size * count;
    // Trailers without end arrive here line by line, each kept by libcurl.
    run->m_headerBytes += qsizetype(length);
    if (++run->m_headerLines > maxHeaderLines || run->m_headerBytes > maxHeaderBytes) {
        run->m_tooLarge = true;
        return 0; // a short count ends the transfer at once
    }
    const QByteArrayView line(data, qsizetype(length));
    if (line.startsWith("HTTP/")) {
        run->m_contentType = {}; // a new reply, after an interim 1xx one
        run->m_location = {};
        run->m_body.clear();
    } else if (const qsizetype colon = line.indexOf(':'); colon > 0) {
        const QByteArrayView name = line.first(colon).trimmed();
        if (name.compare("Content-Type", Qt::CaseInsensitive) == 0)
            run->m_contentType.add(line.sliced(colon + 1).trimmed());
        else if (name.compare("Location", Qt::CaseInsensitive) == 0)
            run->m_location.add(line.sliced(colon + 1).trimmed());
    }
    return length;
}

size_t ExchangeRun::onBody(char *data, size_t size, size_t count, void *self)
{
    auto *run = static_cast<ExchangeRun *>(self);
    const size_t length = size * count;
    if (run->m_tooLarge)
        return 0;
    if (run->m_body.size() + qsizetype(length) > maxBodySize) {
        run->m_tooLarge = true;
        run->m_body.clear();
        return 0; // a short count ends the transfer
    }
    run->m_body.append(data, qsizetype(length));
    return length;
}

int ExchangeRun::onDebug(CURL *, curl_infotype type, char *, size_t size, void *self)
{
    // This is handed the request too, password and all, and libcurl's own
    // words on the transfer: of all that it looks at the sizes of what came
    // in, and keeps nothing.
    if (type == CURLINFO_HEADER_IN || type == CURLINFO_DATA_IN || type == CURLINFO_SSL_DATA_IN)
        static_cast<ExchangeRun *>(self)->m_received += qint64(size);
    return 0;
}

int ExchangeRun::onProgress(void *self, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto *run = static_cast<ExchangeRun *>(self);
    if (run->m_received > maxReceivedPerReply)
        run->m_tooLarge = true;
    return run->m_tooLarge ? 1 : 0; // anything but 0 aborts the transfer
}

CURLcode ExchangeRun::onTlsContext(CURL *, void *context, void *self)
{
    // Beside the system store, which libcurl loads into this same store once
    // the handshake begins; the store belongs to this connection alone.
    auto *run = static_cast<ExchangeRun *>(self);
    X509_STORE *store = SSL_CTX_get_cert_store(static_cast<SSL_CTX *>(context));
    for (const QByteArray &pem : std::as_const(run->m_request.extraCaCertificates))
        addPemCertificates(store, pem);
    return CURLE_OK;
}

std::optional<Error> ExchangeRun::boundInterfaceProblem() const
{
    if (m_request.interfaceName.isEmpty())
        return std::nullopt;
    return interfaceProblem(m_request.interfaceName);
}

Error ExchangeRun::timedOut() const
{
    // A link without a carrier swallows the connection attempt whole.
    return boundInterfaceProblem().value_or(
        Error(ErrorKind::TimedOut, QStringLiteral("时限内没有完整的响应")));
}

void ExchangeRun::finished(CURL *easy, CURLcode code)
{
    // The waiter may resume in here and let go; the multi handle holds the
    // exchange until this returns.
    long status = 0;
    long osErrno = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &osErrno);
    curl_easy_cleanup(easy);

    if (m_tooLarge) {
        settle(std::nullopt, Error(ErrorKind::UnreadableReply, QStringLiteral("响应过大")));
        return;
    }
    // No reply and the bound interface gone or down: that is the reason, not
    // what the socket saw of it (ENETUNREACH, a time-out).
    if (status == 0 && code != CURLE_OK) {
        if (std::optional<Error> problem = boundInterfaceProblem()) {
            settle(std::nullopt, std::move(problem));
            return;
        }
    }
    // Aborted a grace after the time limit: the outcome is given already.
    if (code == CURLE_OPERATION_TIMEDOUT) {
        settle(std::nullopt, timedOut());
        return;
    }
    // No status: the reply never got that far. libcurl refuses a status
    // below 100 itself (CURLE_UNSUPPORTED_PROTOCOL), without giving it.
    if (status == 0) {
        const TransferFailure failure =
            describeTransferFailure(code, osErrno, m_request.addressFamily, m_request.interfaceName);
        settle(std::nullopt, Error(failure.kind, failure.description));
        return;
    }
    if (isRedirect(int(status))) {
        followRedirect();
        return;
    }
    // Any other status is an answer, even when its body was cut off. On a 200
    // any error means the body did not arrive whole.
    if (status == 200 && code != CURLE_OK) {
        const TransferFailure failure =
            describeTransferFailure(code, osErrno, m_request.addressFamily, m_request.interfaceName);
        settle(std::nullopt,
               Error(ErrorKind::UnreadableReply, QStringLiteral("响应不完整: %1").arg(failure.description)));
        return;
    }
    Response response;
    response.status = int(status);
    if (m_contentType.present)
        response.contentType = m_contentType.value;
    response.body = std::move(m_body);
    settle(std::move(response), std::nullopt);
}

void ExchangeRun::followRedirect()
{
    if (m_settled)
        return; // the outcome is given already: a late redirect is not followed
    const QByteArray locationHeader = m_location.value;
    if (locationHeader.isEmpty()) {
        settle(std::nullopt, Error(ErrorKind::BadRedirect, QStringLiteral("重定向没有 Location 头")));
        return;
    }
    if (m_redirectTargets.size() == maxRedirects) {
        settle(std::nullopt, Error(ErrorKind::BadRedirect, QStringLiteral("重定向次数过多")));
        return;
    }
    const QUrl location(QString::fromUtf8(locationHeader), QUrl::StrictMode);
    const QUrl target = m_url.resolved(location);
    if (!location.isValid() || !target.isValid()) {
        settle(std::nullopt, Error(ErrorKind::BadRedirect, QStringLiteral("重定向目标无效")));
        return;
    }
    if (m_url.scheme() == u"https" && target.scheme() == u"http") {
        settle(std::nullopt, Error(ErrorKind::BadRedirect, QStringLiteral("从 HTTPS 重定向到明文 HTTP")));
        return;
    }
    if (m_redirectTargets.contains(target)) {
        settle(std::nullopt, Error(ErrorKind::BadRedirect, QStringLiteral("重定向循环")));
        return;
    }
    m_redirectTargets.append(target);
    send(target);
}

void ExchangeRun::settle(std::optional<Response> response, std::optional<Error> error)
{
    if (m_settled)
        return; // came after the time limit: dropped
    m_settled = true;
    m_timeLimit.stop();
    m_response = std::move(response);
    m_error = std::move(error);
    if (m_waiter)
        std::exchange(m_waiter, {}).resume();
}

} // namespace

QString Response::text() const
{
    return decodeBody(contentType, body);
}

QCoro::Task<Response> get(Request request)
{
    const auto run = std::make_shared<ExchangeRun>(std::move(request));
    run->begin();
    co_await run->settled();
    co_return run->takeResponse();
}

} // namespace quorvik::net
