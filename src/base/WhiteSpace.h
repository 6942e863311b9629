#pragma once

#include <QString>
#include <QStringView>

namespace quorvik {

// White space in the sense of the probe and version checks: U+0009..U+000D,
// U+0020, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F,
// U+205F, U+3000 and U+FEFF.
bool isWhiteSpace(char32_t c);
QString trimWhiteSpace(QStringView text);

} // namespace quorvik
