// What the two Qt floors share: a check on the program's event loop and
// libcurl multi driver with its transfer options (the probe's request and,
// when the reply is no "online", the request its redirect names and the
// login, each on a fresh handle and connection), and the per-check duties
// every copy of the program has whatever it shows: the outcome published for
// other copies when it changes, and the status sent to the service manager
// when it asks for one.
#pragma once

#include "net/CurlMulti.h"

#include <QString>

#include <curl/curl.h>

#include <functional>
#include <memory>
#include <string>

namespace quorvik::floor {

class Checker final : public net::CurlMulti::Transfer, public std::enable_shared_from_this<Checker>
{
public:
    // `done` runs after each check with the counts so far.
    Checker(const std::string &gateway, const std::string &probe, const std::string &username,
            const std::string &password, std::function<void(long online, long logins)> done);

    void check();

private:
    struct Reply
    {
        long status = 0;
        std::string body;
        std::string location;
    };

    void get(const std::string &url, curl_slist *headers, void (Checker::*then)());
    void finished(CURL *easy, CURLcode code) override;
    void onProbe();
    void onLogin();
    void finish();

    const std::string m_probeUrl;
    const std::string m_loginUrl;
    std::function<void(long, long)> m_done;
    curl_slist *m_probeHeaders = nullptr;
    curl_slist *m_loginHeaders = nullptr;
    Reply m_reply;
    void (Checker::*m_then)() = nullptr; // what follows the transfer in flight
    int m_hops = 0;
    bool m_busy = false;
    long m_online = 0;
    long m_logins = 0;
};

// Checks every `periodMs` ms on the event loop, the first one a period after
// the start, until the program ends; gives the loop's exit code.
int checkEvery(int periodMs, const std::shared_ptr<Checker> &checker);

// The outcome file in a folder of its own under $XDG_RUNTIME_DIR, written
// whole (mode 0600) when the counts differ from the last ones written.
class OutcomeFile
{
public:
    OutcomeFile();
    void publish(long online, long logins);

private:
    QString m_path;
    long m_online = -1;
    long m_logins = -1;
};

// "STATUS=..." in one datagram to $NOTIFY_SOCKET, when it is set.
class StatusNotice
{
public:
    StatusNotice();
    ~StatusNotice();
    StatusNotice(const StatusNotice &) = delete;
    StatusNotice &operator=(const StatusNotice &) = delete;
    void send(long online, long logins);

private:
    int m_socket = -1;
    std::string m_address;
};

} // namespace quorvik::floor
