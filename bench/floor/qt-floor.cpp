// The second floor of the CPU benchmark: the least a Qt program with the
// headless mode's duties does for a check. The same event loop (Qt's GLib
// dispatcher), the same libcurl multi driver and the same transfer options as
// the program; the probe's request (and, when the reply is no "online", the
// request its redirect names and the login), each on a fresh handle and
// connection. After each check it reads the wall clock for a time stamp and
// writes one message line of the program's size to standard output, as the
// headless mode does. No coroutines, no request or reply objects, no log.
// SIGTERM ends it.
// Usage: quorvik-bench-qt-floor GATEWAY PROBE_HOST USERNAME PASSWORD PERIOD_MS
#include "net/CurlMulti.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QTimer>

#include <curl/curl.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>

using quorvik::net::CurlMulti;

namespace {

struct Reply
{
    long status = 0;
    std::string body;
    std::string location;
};

size_t collect(char *data, size_t size, size_t count, void *target)
{
    static_cast<std::string *>(target)->append(data, size * count);
    return size * count;
}

class Checker final : public CurlMulti::Transfer, public std::enable_shared_from_this<Checker>
{
public:
    Checker(std::string gateway, std::string probe, const std::string &username, const std::string &password)
        : m_probeUrl("http://" + probe + "/connecttest.txt")
        , m_loginUrl("http://" + gateway + "/brevalt/login?callback=bv1003&DDDDD=" + username
                     + "&upass=" + password + "&0MKKey=480917&R1=0&R3=0&R6=0&para=00&v6ip=&v=3196")
    {
        m_probeHeaders = curl_slist_append(nullptr, "Cache-Control: no-cache");
        m_loginHeaders = curl_slist_append(nullptr, "User-Agent: curl/7.88.1");
        m_loginHeaders = curl_slist_append(m_loginHeaders, "Accept: */*");
        m_loginHeaders = curl_slist_append(m_loginHeaders, "Connection: close");
    }

    void check()
    {
        if (m_busy)
            return;
        m_busy = true;
        m_hops = 0;
        get(m_probeUrl, m_probeHeaders, &Checker::onProbe);
    }

private:
    void get(const std::string &url, curl_slist *headers, void (Checker::*then)())
    {
        m_reply = {};
        CURL *easy = curl_easy_init();
        // The program's options for every exchange.
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
        curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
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
        if (!CurlMulti::instance().start(easy, shared_from_this())) {
            curl_easy_cleanup(easy);
            finish();
        }
    }

    void finished(CURL *easy, CURLcode code) override
    {
        if (code == CURLE_OK) {
            curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &m_reply.status);
            char *location = nullptr;
            if (curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location)
                m_reply.location = location;
        }
        curl_easy_cleanup(easy);
        (this->*m_then)();
    }

    void onProbe()
    {
        if (m_reply.status >= 300 && m_reply.status < 400 && !m_reply.location.empty() && m_hops < 5) {
            ++m_hops;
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

    void onLogin()
    {
        ++m_logins;
        finish();
    }

    // What the headless mode does once a check is over: a time stamp for its
    // log line and one message line of about its size.
    void finish()
    {
        const QTime now = QDateTime::currentDateTime().time();
        char line[256];
        const int length = std::snprintf(
            line, sizeof line,
            "{\"method\":\"updateCounters\",\"args\":{\"normal\":%ld,\"reconnect\":%ld,\"failed\":0,"
            "\"error\":0,"
            "\"status\":\"\",\"latestLog\":\"[%02d:%02d:%02d] 后台任务 - 网络正常，计数增加\"}}\n",
            m_online, m_logins, now.hour(), now.minute(), now.second());
        if (length > 0 && ::write(STDOUT_FILENO, line, size_t(length)) < 0)
            std::_Exit(1);
        m_busy = false;
    }

    const std::string m_probeUrl;
    const std::string m_loginUrl;
    curl_slist *m_probeHeaders = nullptr;
    curl_slist *m_loginHeaders = nullptr;
    Reply m_reply;
    void (Checker::*m_then)() = nullptr; // what follows the transfer in flight
    int m_hops = 0;
    bool m_busy = false;
    long m_online = 0;
    long m_logins = 0;
};

} // namespace

int main(int argc, char **argv)
{
    if (argc != 6) {
        std::fputs("usage: quorvik-bench-qt-floor GATEWAY PROBE_HOST USERNAME PASSWORD PERIOD_MS\n", stderr);
        return 2;
    }
    // The event loop the headless mode runs on.
    qunsetenv("QT_NO_GLIB");
    std::signal(SIGTERM, [](int) { std::_Exit(0); });
    QCoreApplication app(argc, argv);
    const auto checker = std::make_shared<Checker>(argv[1], argv[2], argv[3], argv[4]);
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setInterval(std::atoi(argv[5]));
    QObject::connect(&timer, &QTimer::timeout, [&checker] { checker->check(); });
    timer.start();
    return app.exec();
}
