/*
 * Splits a request head into method, target and headers, and answers lookups on the stored bytes.
 */
#include "RequestHead.h"

namespace quorvik::loopback {

QByteArray RequestHead::path() const
{
    const qsizetype question = target.indexOf('?');
    return question < 0 ? target : target.first(question);
}

QByteArray RequestHead::query() const
{
    const qsizetype question = target.indexOf('?');
    // "/a?b?c" gives the query "b?c". "/a?" and "/a" both give an empty one; hasQuery() tells them
    // apart.
    return question < 0 ? QByteArray() : target.sliced(question + 1);
}

QByteArray RequestHead::header(QByteArrayView name) const
{
    for (const auto &[headerName, value] : headers)
        if (headerName.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return {};
}

std::optional<RequestHead> parseRequestHead(QByteArrayView head)
{
    // Splitting at "\n" leaves the "\r" of a CRLF ending, which trimmed() then removes.
    const QList<QByteArray> lines = head.toByteArray().split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    if (requestLine.size() != 3 || requestLine[0].isEmpty() || requestLine[1].isEmpty()
        || !requestLine[2].startsWith("HTTP/1."))
        return std::nullopt;
    RequestHead request;
    request.method = requestLine[0];
    request.target = requestLine[1];
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        if (line.isEmpty())
            continue;
        const qsizetype colon = line.indexOf(':');
        // Covers no colon (-1) and an empty name (0); one such line rejects the whole head. Later
        // colons stay in the value, as in "Host: a:80".
        if (colon <= 0)
            return std::nullopt;
        request.headers.append({line.first(colon).trimmed(), line.sliced(colon + 1).trimmed()});
    }
    return request;
}

} // namespace quorvik::loopback
