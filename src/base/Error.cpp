/*
 * Keeps an error's text and the place it was raised, ready for display and logging.
 */
#include "base/Error.h"

namespace quorvik {

// The UTF-8 bytes are stored because what() returns a pointer into them.
Error::Error(QString description, std::source_location where)
    : m_description(std::move(description))
    , m_utf8(m_description.toUtf8())
    , m_where(where)
{
}

Error::Error(ErrorKind kind, QString description, std::source_location where)
    : Error(std::move(description), where)
{
    m_kind = kind;
}

QString Error::stackTrace() const
{
    return QStringLiteral("%1 (%2:%3)")
        .arg(QString::fromUtf8(m_where.function_name()), QString::fromUtf8(m_where.file_name()))
        .arg(m_where.line());
}

} // namespace quorvik
