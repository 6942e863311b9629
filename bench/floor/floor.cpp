// The floor of the CPU benchmark: the least a checking loop on libcurl does.
// Each check sends the probe's request (and, when the reply is no "online",
// the request its redirect names and the login) on a connection of its own,
// as the program must, reads the reply, compares it and sleeps for the
// period. No Qt, no event loop, no reporting; SIGTERM ends it. With CHECKS
// (default 1) it does that many checks back to back after each sleep: the
// first finds the caches as the sleep left them, the others warm.
// Usage: quorvik-bench-floor GATEWAY PROBE_HOST USERNAME PASSWORD PERIOD_MS [CHECKS]
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

size_t collect(char *data, size_t size, size_t count, void *target)
{
    static_cast<std::string *>(target)->append(data, size * count);
    return size * count;
}

struct Reply
{
    long status = 0;
    std::string body;
    std::string location;
};

// One GET on a fresh handle and a fresh connection that is closed afterwards.
Reply get(const std::string &url, curl_slist *headers)
{
    Reply reply;
    CURL *easy = curl_easy_init();
    if (easy == nullptr)
        return reply;
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, 2000L);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &reply.body);
    if (curl_easy_perform(easy) == CURLE_OK) {
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &reply.status);
        char *location = nullptr;
        if (curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location != nullptr)
            reply.location = location;
    }
    curl_easy_cleanup(easy);
    return reply;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 6 && argc != 7) {
        std::fputs("usage: quorvik-bench-floor GATEWAY PROBE_HOST USERNAME PASSWORD PERIOD_MS [CHECKS]\n",
                   stderr);
        return 2;
    }
    const std::string gateway = argv[1], probe = argv[2], username = argv[3], password = argv[4];
    const std::chrono::milliseconds period(std::atol(argv[5]));
    const int checks = argc == 7 ? std::max(1, std::atoi(argv[6])) : 1;
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
        return 1;
    curl_slist *probeHeaders = curl_slist_append(nullptr, "Cache-Control: no-cache");
    curl_slist *loginHeaders = curl_slist_append(nullptr, "User-Agent: curl/7.88.1");
    loginHeaders = curl_slist_append(loginHeaders, "Accept: */*");
    loginHeaders = curl_slist_append(loginHeaders, "Connection: close");
    const std::string probeUrl = "http://" + probe + "/connecttest.txt";
    const std::string loginUrl = "http://" + gateway + "/brevalt/login?callback=bv1003&DDDDD=" + username
        + "&upass=" + password + "&0MKKey=480917&R1=0&R3=0&R6=0&para=00&v6ip=&v=3196";
    for (;;) {
        for (int i = 0; i < checks; ++i) {
            Reply reply = get(probeUrl, probeHeaders);
            for (int hops = 0;
                 hops < 5 && reply.status >= 300 && reply.status < 400 && !reply.location.empty(); ++hops)
                reply = get(reply.location, probeHeaders);
            if (reply.status != 200 || reply.body.find("Microsoft Connect Test") == std::string::npos)
                get(loginUrl, loginHeaders);
        }
        std::this_thread::sleep_for(period);
    }
}
