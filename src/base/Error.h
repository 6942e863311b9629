#pragma once

#include <QString>

#include <exception>
#include <source_location>

namespace quorvik {

// What kind of failure an error is, for the few words a check gives the user.
enum class ErrorKind {
    Other,
    InterfaceMissing,   // the bound network interface does not exist
    InterfaceDown,      // it exists, but is down or has no carrier
    HostNotFound,       // the name lookup failed, or gave no address of the family allowed
    ConnectionRefused,  // the host refused the connection
    NetworkUnreachable, // no route to the host, or the network is down
    TimedOut,           // no reply in time
    BadRedirect,        // a redirect that cannot be followed: a loop, too many, no target
    UnreadableReply,    // a reply that cannot be read: cut off, too large, bad status line, bad encoding
};

// The one error type of the program. Its description is short, our own and
// safe to show: it never holds a request address (the login's address carries
// the password).
class Error : public std::exception
{
public:
    explicit Error(QString description, std::source_location where = std::source_location::current());
    Error(ErrorKind kind, QString description, std::source_location where = std::source_location::current());

    ErrorKind kind() const noexcept { return m_kind; }
    const QString &description() const noexcept { return m_description; }
    // Where the error was raised, as "function (file:line)": the stack trace
    // that the background log hands on.
    QString stackTrace() const;
    const char *what() const noexcept override { return m_utf8.constData(); }

private:
    ErrorKind m_kind = ErrorKind::Other;
    QString m_description;
    QByteArray m_utf8;
    std::source_location m_where;
};

} // namespace quorvik
