#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace quorvik::sim {

struct LoginAccount
{
    QString user;
    QString password;
};

// The gateway's login query: exactly "callback=bv1003&DDDDD=<user>&upass=<pw>
// &0MKKey=480917&R1=0&R3=0&R6=0&para=00&v6ip=&v=3196", names and order fixed.
// The two account values are form-decoded as the gateway does ("+" is a
// space, "%XX" a byte, the bytes UTF-8). Anything else gives no value.
std::optional<LoginAccount> parseLoginQuery(const QByteArray &query);

// The request target with the value of every upass parameter replaced, so
// that a log line never holds a password, not even one sent unencoded.
QByteArray maskPassword(const QByteArray &target);

} // namespace quorvik::sim
