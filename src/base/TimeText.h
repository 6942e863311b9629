#pragma once

#include <QDateTime>
#include <QString>

namespace quorvik {

// Time stamps written for every check, without QDateTime's format parser:
// "HH:mm:ss", and "yyyy-MM-dd HH:mm:ss" (both as QDateTime::toString writes
// them for these formats; an invalid time gives "").
QString clockTimeText(const QTime &time);
QString dateTimeText(const QDateTime &at);

} // namespace quorvik
