#pragma once

#include "base/Error.h"

#include <QTest>

#include <QCoroTask>

#include <memory>
#include <optional>

// Readable failure messages for optional texts.
namespace QTest {
template<>
inline char *toString(const std::optional<QString> &text)
{
    return text ? toString(*text) : qstrdup("<nullopt>");
}
} // namespace QTest

namespace quorvik::test {

// What a task ended with. QCoro::waitFor of QCoro 0.8.0 (Debian bookworm's
// qcoro-qt6-dev) never leaves its event loop when the task throws: the
// exception stays in the helper coroutine that would have quit the loop
// (qcoro/qcoro#172, fixed upstream after that release). So the task is
// awaited inside a coroutine that catches, and the test spins the event loop
// until it has ended.
template<typename T>
struct TaskOutcome
{
    bool done = false;
    std::optional<T> value;
    std::optional<QString> error;
};

template<typename T>
using Awaited = std::conditional_t<std::is_void_v<T>, bool, T>;

template<typename T>
QCoro::Task<> collect(QCoro::Task<T> task, std::shared_ptr<TaskOutcome<Awaited<T>>> outcome)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            outcome->value = true;
        } else {
            outcome->value = co_await std::move(task);
        }
    } catch (const Error &error) {
        outcome->error = error.description();
    } catch (const std::exception &error) {
        outcome->error = QString::fromUtf8(error.what());
    } catch (...) {
        outcome->error = QStringLiteral("unexpected exception");
    }
    outcome->done = true;
}

// Starts collecting the task's outcome; wait with finish() or QTRY_VERIFY.
// A task without a value gives true when it ends without error.
template<typename T>
std::shared_ptr<TaskOutcome<Awaited<T>>> track(QCoro::Task<T> task)
{
    auto outcome = std::make_shared<TaskOutcome<Awaited<T>>>();
    collect<T>(std::move(task), outcome);
    return outcome;
}

// Runs a task to its end in the test's event loop, or until the limit has
// passed, and gives what it ended with: check done (a hang) and error.
template<typename T>
TaskOutcome<Awaited<T>> finish(QCoro::Task<T> task, int limitMs = 10000)
{
    auto outcome = track(std::move(task));
    [[maybe_unused]] const bool done = QTest::qWaitFor([&] { return outcome->done; }, limitMs);
    return *outcome;
}

// The task's value, or nothing when it threw or did not end within the limit
// (the reason goes to the test log). Check it under QVERIFY, so that a hang
// fails that test only:
//     const auto online = await(portal::isInternetOk(...));
//     QVERIFY(online);
template<typename T>
std::optional<Awaited<T>> await(QCoro::Task<T> task, int limitMs = 10000)
{
    TaskOutcome<Awaited<T>> outcome = finish(std::move(task), limitMs);
    if (!outcome.done)
        qWarning("task did not end within %d ms", limitMs);
    else if (outcome.error)
        qWarning("task failed: %s", qPrintable(*outcome.error));
    return outcome.done && !outcome.error ? std::move(outcome.value) : std::nullopt;
}

} // namespace quorvik::test
