#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <array>
#include <utility>

namespace quorvik {

// The three counts of the supervision loop, always keyed "normal",
// "reconnect" and "fail" in this order. A value type: a change makes a new map.
class Counters
{
public:
    static constexpr std::array<const char16_t *, 3> keys{u"normal", u"reconnect", u"fail"};

    qint64 value(QStringView key) const;
    // A copy with the count under key raised by one.
    Counters raised(QStringView key) const;
    QList<std::pair<QString, qint64>> entries() const;

    friend bool operator==(const Counters &, const Counters &) = default;

private:
    static qsizetype indexOf(QStringView key);
    std::array<qint64, 3> m_values{};
};

// Holds the current counters and notifies on every assignment, also when the
// new map equals the old one.
class ObservableCounters : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    const Counters &value() const { return m_value; }
    void set(Counters counters);

Q_SIGNALS:
    void changed(const quorvik::Counters &counters);

private:
    Counters m_value;
};

} // namespace quorvik
