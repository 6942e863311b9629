/*
 * Draws weighted random faults and counts them. One seeded generator supplies the faults, the
 * garbage bytes and the numbers from between(), so adding, removing or reordering a draw changes
 * everything drawn after it for the same seed.
 */
#include "ChaosPlan.h"

namespace quorvik::sim {

namespace {

// The rows must stand in the order of the enum, since name() uses a fault's value as the row
// index. The weights add up to 100, to match the roll in next().
struct Weighted
{
    ChaosPlan::Fault fault;
    const char *name;
    int weight; // out of 100
};

// Still mostly ordinary answers, so that every path of the client (online,
// reconnected, failed) keeps being exercised between the faults.
constexpr Weighted Faults[ChaosPlan::FaultCount] = {
    {ChaosPlan::Fault::None, "none", 46},
    {ChaosPlan::Fault::Drop, "drop", 10},
    {ChaosPlan::Fault::Late, "late", 8},
    {ChaosPlan::Fault::Reset, "reset", 8},
    {ChaosPlan::Fault::Garbage, "garbage", 5},
    {ChaosPlan::Fault::Oversized, "oversized", 3},
    {ChaosPlan::Fault::RedirectLoop, "redirectLoop", 5},
    {ChaosPlan::Fault::RedirectChain, "redirectChain", 3},
    {ChaosPlan::Fault::InvalidUtf8, "invalidUtf8", 7},
    {ChaosPlan::Fault::BadContentType, "badContentType", 5},
};

} // namespace

ChaosPlan::ChaosPlan(quint32 seed) : m_random(seed) { }

ChaosPlan::Fault ChaosPlan::next()
{
    // Walks down the table, taking off each weight it passes. A roll of 60 becomes 14 after "none"
    // and 4 after "drop", which is below 8, so the fault is "late".
    int roll = between(0, 99);
    for (const Weighted &entry : Faults) {
        if (roll < entry.weight) {
            ++m_counts[size_t(entry.fault)];
            return entry.fault;
        }
        roll -= entry.weight;
    }
    ++m_counts[0];
    return Fault::None;
}

QByteArray ChaosPlan::garbage()
{
    QByteArray bytes(between(16, 512), Qt::Uninitialized);
    for (char &byte : bytes)
        byte = char(between(0, 255));
    bytes[0] = '\xff'; // never "HTTP/"
    return bytes;
}

int ChaosPlan::between(int from, int to)
{
    // bounded() excludes its upper end, hence the + 1.
    return int(m_random.bounded(from, to + 1));
}

const char *ChaosPlan::name(Fault fault)
{
    return Faults[size_t(fault)].name;
}

QByteArray ChaosPlan::countsJson() const
{
    QByteArray json = "{";
    for (const Weighted &entry : Faults) {
        if (json.size() > 1)
            json += ',';
        json += '"' + QByteArray(entry.name) + "\":" + QByteArray::number(m_counts[size_t(entry.fault)]);
    }
    return json + '}';
}

} // namespace quorvik::sim
