/*
 * Formats times and dates by writing digits straight into a preallocated string. The helpers
 * return the position after their last character, so calls chain from field to field.
 */
#include "base/TimeText.h"

namespace quorvik {

namespace {

// Fills from the right, so 7 in two digits becomes "07". Digits beyond the width would be lost,
// hence the year check in dateTimeText.
QChar *putDigits(QChar *out, int value, int digits)
{
    for (int i = digits - 1; i >= 0; --i) {
        out[i] = QChar(u'0' + value % 10);
        value /= 10;
    }
    return out + digits;
}

QChar *putClockTime(QChar *out, const QTime &time)
{
    out = putDigits(out, time.hour(), 2);
    *out++ = u':';
    out = putDigits(out, time.minute(), 2);
    *out++ = u':';
    return putDigits(out, time.second(), 2);
}

} // namespace

QString clockTimeText(const QTime &time)
{
    if (!time.isValid())
        return QString();
    // Uninitialized is fine only because exactly 8 characters are written: 2+1+2+1+2.
    QString text(8, Qt::Uninitialized);
    putClockTime(text.data(), time);
    return text;
}

QString dateTimeText(const QDateTime &at)
{
    const QDate date = at.date();
    // Years outside 0..9999 are written by QDateTime itself.
    if (!at.isValid() || date.year() < 0 || date.year() > 9999)
        return at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    QString text(19, Qt::Uninitialized);
    QChar *out = putDigits(text.data(), date.year(), 4);
    *out++ = u'-';
    out = putDigits(out, date.month(), 2);
    *out++ = u'-';
    out = putDigits(out, date.day(), 2);
    *out++ = u' ';
    putClockTime(out, at.time());
    return text;
}

} // namespace quorvik
