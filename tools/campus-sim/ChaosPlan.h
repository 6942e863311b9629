#pragma once

#include <QByteArray>
#include <QList>
#include <QRandomGenerator>

#include <array>

namespace quorvik::sim {

// The faults of chaos mode, drawn for each probe and login request from a
// generator seeded on the command line, so that a failing run can be
// repeated with the same sequence of faults.
class ChaosPlan
{
public:
    enum class Fault {
        None,           // answered as usual
        Drop,           // the session is dropped first, then answered as usual
        Late,           // answered as usual, but only after the client's time limit
        Reset,          // the connection is reset without an answer
        Garbage,        // random bytes instead of an HTTP reply
        Oversized,      // a status-200 body beyond 1 MiB
        RedirectLoop,   // redirects between two targets for ever
        RedirectChain,  // a chain of distinct redirects longer than any client follows
        InvalidUtf8,    // a status-200 body declared UTF-8 that is not
        BadContentType, // a status-200 reply whose Content-Type does not parse
    };
    static constexpr int FaultCount = 10;

    explicit ChaosPlan(quint32 seed);

    Fault next();
    // Bytes that do not begin like an HTTP status line.
    QByteArray garbage();
    // Within [from, to].
    int between(int from, int to);

    static const char *name(Fault fault);
    // {"none":n,"drop":n,...}: how often each fault was drawn.
    QByteArray countsJson() const;

private:
    QRandomGenerator m_random;
    std::array<qint64, FaultCount> m_counts{};
};

} // namespace quorvik::sim
