#pragma once

#include <functional>
#include <utility>

namespace quorvik {

// Where one kind of output goes: a fallback of its own unless a sink has been
// put in its place (tests put one to read the output).
template<typename Item>
class ReplaceableSink
{
public:
    using Sink = std::function<void(const Item &item)>;

    explicit ReplaceableSink(void (*fallback)(const Item &item)) : m_fallback(fallback) { }

    void write(const Item &item) const
    {
        if (m_sink)
            m_sink(item);
        else
            m_fallback(item);
    }

    bool isReplaced() const { return bool(m_sink); }

    // Returns the previous sink; an empty sink restores the fallback.
    Sink replace(Sink sink) { return std::exchange(m_sink, std::move(sink)); }

private:
    void (*m_fallback)(const Item &item);
    Sink m_sink;
};

} // namespace quorvik
