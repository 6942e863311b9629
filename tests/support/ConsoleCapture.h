/*
 * Swaps the console sink for one that appends to a list and restores the former sink on
 * destruction, so nested captures must end in reverse order.
 */
#pragma once

#include "base/Console.h"

#include <QStringList>

namespace quorvik::test {

// Collects the console lines written while it lives.
class ConsoleCapture
{
public:
    ConsoleCapture() : m_previous(console::setSink([this](const QString &line) { m_lines << line; })) { }
    ~ConsoleCapture() { console::setSink(std::move(m_previous)); }
    ConsoleCapture(const ConsoleCapture &) = delete;
    ConsoleCapture &operator=(const ConsoleCapture &) = delete;

    const QStringList &lines() const { return m_lines; }
    bool anyContains(const QString &needle) const
    {
        for (const QString &line : m_lines)
            if (line.contains(needle))
                return true;
        return false;
    }

private:
    QStringList m_lines;
    // Declared after m_lines, so the list exists before the constructor installs the sink that
    // appends to it.
    console::Sink m_previous;
};

} // namespace quorvik::test
