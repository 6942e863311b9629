#pragma once

#include "net/Error.h"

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

// What a task ended with. QCoro::waitFor hangs when the task throws, so the
// task is awaited inside a coroutine that catches, and the test spins the
// event loop until it has ended.
template<typename T>
struct TaskOutcome
{
    bool done = false;
    std::optional<T> value;
    std::optional<QString> error;
};

template<typename T>
QCoro::Task<> collect(QCoro::Task<T> task, std::shared_ptr<TaskOutcome<T>> outcome)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
        } else {
            outcome->value = co_await std::move(task);
        }
    } catch (const Error &error) {
        outcome->error = error.description();
    } catch (...) {
        outcome->error = QStringLiteral("unexpected exception");
    }
    outcome->done = true;
}

// Starts collecting the task's outcome; wait with finish() or QTRY_VERIFY.
// A task without a value gives true when it ends without error.
template<typename T, typename Stored = std::conditional_t<std::is_void_v<T>, bool, T>>
std::shared_ptr<TaskOutcome<Stored>> track(QCoro::Task<T> task)
{
    auto outcome = std::make_shared<TaskOutcome<Stored>>();
    if constexpr (std::is_void_v<T>) {
        collect<Stored>([](QCoro::Task<> inner) -> QCoro::Task<Stored> {
            co_await std::move(inner);
            co_return true;
        }(std::move(task)), outcome);
    } else {
        collect<T>(std::move(task), outcome);
    }
    return outcome;
}

template<typename T>
auto finish(QCoro::Task<T> task)
{
    auto outcome = track(std::move(task));
    [[maybe_unused]] const bool done = QTest::qWaitFor([&] { return outcome->done; }, 10000);
    return *outcome;
}

} // namespace quorvik::test
