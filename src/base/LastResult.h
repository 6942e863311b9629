#pragma once

#include <optional>
#include <utility>

namespace quorvik {

// compute(input), worked out again only when `input` differs from the last
// one given at this call site on this thread: for what every check derives
// from the same settings. Each call site passes a lambda of its own, and so
// has a last result of its own.
template<typename Input, typename Compute>
auto lastResult(const Input &input, Compute compute)
{
    using Output = decltype(compute(input));
    thread_local std::optional<std::pair<Input, Output>> last;
    if (!last || last->first != input)
        last.emplace(input, compute(input));
    return last->second;
}

} // namespace quorvik
