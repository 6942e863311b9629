#pragma once

#include "platform/DeveloperLog.h"

#include <QList>
#include <QString>

#include <optional>

namespace quorvik::test {

// Collects the developer-log entries written while it lives; the sink that
// was there before comes back when it ends.
class DeveloperLogRecorder
{
public:
    DeveloperLogRecorder()
        : m_previous(developerLog::setSink([this](const DeveloperLogEntry &e) { entries.append(e); }))
    {
    }
    ~DeveloperLogRecorder() { developerLog::setSink(std::move(m_previous)); }
    DeveloperLogRecorder(const DeveloperLogRecorder &) = delete;
    DeveloperLogRecorder &operator=(const DeveloperLogRecorder &) = delete;

    // The first entry whose message starts with `prefix`, if any.
    std::optional<DeveloperLogEntry> find(const QString &prefix) const
    {
        for (const DeveloperLogEntry &entry : entries)
            if (entry.message.startsWith(prefix))
                return entry;
        return std::nullopt;
    }

    QList<DeveloperLogEntry> entries;

private:
    developerLog::Sink m_previous;
};

} // namespace quorvik::test
