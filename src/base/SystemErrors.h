#pragma once

#include <QString>

#include <string>

namespace quorvik {

// What a system error number means, in the interface's language. The C
// library's own words are English, or whatever its locale gives.
std::string systemErrorWords(int errorNumber);
QString systemErrorText(int errorNumber);

} // namespace quorvik
