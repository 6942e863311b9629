#pragma once

#include "net/Error.h"

#include <QTest>

#include <QCoroTask>

#include <optional>

namespace quorvik::test {

// Runs a task to its end in the test's event loop and gives its value. A task
// that throws or does not end within the limit aborts the test with the reason
// (QCoro::waitFor would hang on a throwing task).
template<typename T>
T await(QCoro::Task<T> task, int limitMs = 10000)
{
    bool done = false;
    std::optional<QString> error;
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
    [](QCoro::Task<T> t, bool &finished, std::optional<QString> &failure, auto &out) -> QCoro::Task<void> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(t);
                out = true;
            } else {
                out = co_await std::move(t);
            }
        } catch (const Error &e) {
            failure = e.description();
        } catch (const std::exception &e) {
            failure = QString::fromUtf8(e.what());
        }
        finished = true;
    }(std::move(task), done, error, value);
    if (!QTest::qWaitFor([&] { return done; }, limitMs))
        qFatal("task did not end within %d ms", limitMs);
    if (error)
        qFatal("task failed: %s", qPrintable(*error));
    if constexpr (!std::is_void_v<T>)
        return std::move(*value);
}

} // namespace quorvik::test
