/*
 * Runs one HTTP check at a time on the event loop. A timer calls check(), get() starts a transfer,
 * and finished() stores the status and redirect target before calling the step saved in m_then.
 * That step either starts another transfer or reaches finish(), which clears m_busy and hands the
 * running totals to the callback. OutcomeFile and StatusNotice are independent outlets for such
 * totals. A Checker must be owned by a shared_ptr, because get() calls shared_from_this().
 */
#include "FloorChecker.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace quorvik::floor {

namespace {

size_t collect(char *data, size_t size, size_t count, void *target)
{
    // libcurl takes a return value other than the byte count it offered as a write error and
    // aborts the transfer.
    static_cast<std::string *>(target)->append(data, size * count);
    return size * count;
}

} // namespace

// The username and password are joined into the URL as given, so they must arrive already
// percent-encoded.
Checker::Checker(const std::string &gateway, const std::string &probe, const std::string &username,
                 const std::string &password, std::function<void(long, long)> done)
    : m_probeUrl("http://" + probe + "/connecttest.txt")
    , m_loginUrl("http://" + gateway + "/brevalt/login?callback=bv1003&DDDDD=" + username
                 + "&upass=" + password + "&0MKKey=480917&R1=0&R3=0&R6=0&para=00&v6ip=&v=3196")
    , m_done(std::move(done))
{
    m_probeHeaders = curl_slist_append(nullptr, "Cache-Control: no-cache");
    m_loginHeaders = curl_slist_append(nullptr, "User-Agent: curl/7.88.1");
    m_loginHeaders = curl_slist_append(m_loginHeaders, "Accept: */*");
    m_loginHeaders = curl_slist_append(m_loginHeaders, "Connection: close");
}

void Checker::check()
{
    // A tick during a running check is dropped, not queued, so m_reply, m_hops and m_then serve
    // one check at a time.
    if (m_busy)
        return;
    m_busy = true;
    m_hops = 0;
    get(m_probeUrl, m_probeHeaders, &Checker::onProbe);
}

void Checker::get(const std::string &url, curl_slist *headers, void (Checker::*then)())
{
    // Without this reset a failed transfer would show the previous reply's status; with it the
    // status stays 0, which sends onProbe() on to the login.
    m_reply = {};
    CURL *easy = curl_easy_init();
    // The program's options for every exchange.
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    // Redirects are left to onProbe(), which counts the hops and sends each one through get() with
    // the same options.
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(easy, CURLOPT_DNS_CACHE_TIMEOUT, 0L);
    curl_easy_setopt(easy, CURLOPT_SSL_SESSIONID_CACHE, 0L);
    curl_easy_setopt(easy, CURLOPT_CA_CACHE_TIMEOUT, 0L);
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, 30000L);
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &m_reply.body);
    curl_easy_setopt(easy, CURLOPT_IPRESOLVE, CURL_IPRESOLVE_V4);
    m_then = then;
    // If the start fails, the handle is still owned here and the check ends with both counts
    // unchanged; otherwise finished() frees the handle.
    if (!net::CurlMulti::instance().start(easy, shared_from_this())) {
        curl_easy_cleanup(easy);
        finish();
    }
}

void Checker::finished(CURL *easy, CURLcode code)
{
    if (code == CURLE_OK) {
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &m_reply.status);
        char *location = nullptr;
        // The string belongs to the handle, so it is copied before the cleanup below.
        if (curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location)
            m_reply.location = location;
    }
    curl_easy_cleanup(easy);
    (this->*m_then)();
}

void Checker::onProbe()
{
    // Five redirects are followed; a sixth finds m_hops at 5, falls through with its 3xx status
    // and leads to the login.
    if (m_reply.status >= 300 && m_reply.status < 400 && !m_reply.location.empty() && m_hops < 5) {
        ++m_hops;
        // The copy is needed because get() clears m_reply before it reads the URL, which it takes
        // by reference.
        const std::string target = m_reply.location;
        get(target, m_probeHeaders, &Checker::onProbe);
        return;
    }
    if (m_reply.status == 200 && m_reply.body.find("Microsoft Connect Test") != std::string::npos) {
        ++m_online;
        finish();
        return;
    }
    get(m_loginUrl, m_loginHeaders, &Checker::onLogin);
}

void Checker::onLogin()
{
    // Counts each login transfer that ends, whatever its status or body.
    ++m_logins;
    finish();
}

void Checker::finish()
{
    m_busy = false;
    m_done(m_online, m_logins);
}

int checkEvery(int periodMs, const std::shared_ptr<Checker> &checker)
{
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setInterval(periodMs);
    // Capturing the reference is enough, since exec() below blocks and the timer is gone before
    // this function returns.
    QObject::connect(&timer, &QTimer::timeout, [&checker] { checker->check(); });
    timer.start();
    return QCoreApplication::exec();
}

OutcomeFile::OutcomeFile()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.isEmpty())
        return;
    // The process id keeps concurrent copies apart. If the folder cannot be made, m_path stays
    // empty and publish() does nothing.
    const QString folder = QDir(runtime).filePath(QStringLiteral("quorvik-floor.%1").arg(::getpid()));
    if (QDir().mkpath(folder))
        m_path = QDir(folder).filePath(QStringLiteral("outcome"));
}

void OutcomeFile::publish(long online, long logins)
{
    // The stored counts start at -1, so even a first result of 0 and 0 is written.
    if (m_path.isEmpty() || (online == m_online && logins == m_logins))
        return;
    char text[160];
    const int length = std::snprintf(
        text, sizeof text,
        "{\"error\":0,\"failed\":0,\"normal\":%ld,\"reason\":\"\",\"reconnect\":%ld,\"state\":1}", online,
        logins);
    // As the program writes it: a new file (0600) renamed over the old, not synced.
    std::string temporary = QFile::encodeName(m_path).toStdString() + ".XXXXXX";
    // mkostemp() fills in the X characters in place, so the same string names the file for the
    // rename or unlink below.
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return;
    const bool written = ::write(fd, text, std::size_t(length)) == length;
    ::close(fd);
    if (written && ::rename(temporary.c_str(), QFile::encodeName(m_path).constData()) == 0) {
        // Remembered only after the rename, so a failed write is tried again on the next call even
        // with equal counts.
        m_online = online;
        m_logins = logins;
    } else {
        ::unlink(temporary.c_str());
    }
}

StatusNotice::StatusNotice()
{
    const char *address = std::getenv("NOTIFY_SOCKET");
    if (address == nullptr || (address[0] != '/' && address[0] != '@'))
        return;
    m_address = address;
    // The name must leave room for a terminating zero: with a 108-byte sun_path, 107 characters
    // pass and 108 leave m_socket at -1, which turns send() off.
    if (m_address.size() >= sizeof(sockaddr_un::sun_path))
        return;
    m_socket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
}

StatusNotice::~StatusNotice()
{
    if (m_socket >= 0)
        ::close(m_socket);
}

void StatusNotice::send(long online, long logins)
{
    if (m_socket < 0)
        return;
    sockaddr_un to{};
    to.sun_family = AF_UNIX;
    std::memcpy(to.sun_path, m_address.data(), m_address.size());
    // A leading @ stands for the zero byte that marks a Linux abstract socket name. Such names are
    // compared by length, so the address length passed below counts just the name, not the zero
    // padding.
    if (to.sun_path[0] == '@')
        to.sun_path[0] = '\0';
    char text[128];
    const int length =
        std::snprintf(text, sizeof text, "STATUS=网络正常 · 正常 %ld · 重连 %ld · 失败 0", online, logins);
    if (length > 0)
        ::sendto(m_socket, text, size_t(length), MSG_NOSIGNAL, reinterpret_cast<const sockaddr *>(&to),
                 socklen_t(offsetof(sockaddr_un, sun_path) + m_address.size()));
}

} // namespace quorvik::floor
