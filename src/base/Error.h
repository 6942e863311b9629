#pragma once

#include <QString>

#include <exception>
#include <source_location>

namespace quorvik {

// The one error type of the program. Its description is short, our own and
// safe to show: it never holds a request address (the login's address carries
// the password).
class Error : public std::exception
{
public:
    explicit Error(QString description, std::source_location where = std::source_location::current());

    const QString &description() const noexcept { return m_description; }
    // Where the error was raised, as "function (file:line)": the stack trace
    // that the background log hands on.
    QString stackTrace() const;
    const char *what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_description;
    QByteArray m_utf8;
    std::source_location m_where;
};

} // namespace quorvik
