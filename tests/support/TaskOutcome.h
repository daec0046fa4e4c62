#pragma once

#include <QCoro/QCoroTask>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>

namespace TestSupport {

// What a started coroutine ended with, recorded as it ends, so a test can start an operation, go
// on driving the event loop and look at the result (and at the order results came in) later.
template <class T>
struct TaskOutcome {
    using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

    bool done = false;
    std::optional<Value> value;
    std::exception_ptr error;
    // Position among every outcome of this process, in the order they ended; 0 while running.
    int completionOrder = 0;

    // The error as the given exception type, or none when it ended otherwise.
    template <class Error>
    std::optional<Error> errorAs() const {
        if (!error)
            return std::nullopt;
        try {
            std::rethrow_exception(error);
        } catch (const Error& caught) {
            return caught;
        } catch (...) {
        }
        return std::nullopt;
    }
};

namespace detail {
inline int lastCompletionOrder = 0;

template <class T>
QCoro::Task<void> record(QCoro::Task<T> task, std::shared_ptr<TaskOutcome<T>> outcome) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await task;
            outcome->value = std::monostate{};
        } else {
            outcome->value = co_await task;
        }
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->done = true;
    outcome->completionOrder = ++lastCompletionOrder;
}
} // namespace detail

// Starts recording a task that has already begun (our tasks start eagerly).
template <class T>
std::shared_ptr<TaskOutcome<T>> startRecording(QCoro::Task<T> task) {
    auto outcome = std::make_shared<TaskOutcome<T>>();
    detail::record(std::move(task), outcome);
    return outcome;
}

} // namespace TestSupport
