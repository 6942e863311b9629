#pragma once

#include <functional>
#include <optional>
#include <utility>

namespace quorvik {

// The last input given and what was worked out from it, for what every check
// derives from the same settings: compute(input) runs again only when
// `input` differs from the last one. Each call site keeps one of its own, on
// each thread:
//
//     thread_local LastResult<QUrl, QByteArray> encoded;
//     return encoded(url, [](const QUrl &address) { return address.toEncoded(); });
//
// A compute that throws leaves the last result as it was.
template<typename Input, typename Output>
class LastResult
{
public:
    template<typename Compute>
    Output operator()(const Input &input, Compute &&compute)
    {
        if (!m_last || m_last->first != input)
            m_last.emplace(input, std::invoke(std::forward<Compute>(compute), input));
        return m_last->second;
    }

private:
    std::optional<std::pair<Input, Output>> m_last;
};

} // namespace quorvik
