/*
 * Keeps a username and its password together as one copyable value.
 */
#pragma once

#include <QString>

namespace quorvik {

struct Account
{
    QString username;
    QString password;
};

} // namespace quorvik
