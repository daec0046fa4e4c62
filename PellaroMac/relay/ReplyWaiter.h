#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

// One outcome, a value or an error, that is settled once and awaited by one coroutine. Copies share
// the outcome, so a table can hold one copy while the caller awaits another; whoever settles it
// first wins and later attempts do nothing.
//
// The awaiting coroutine always resumes in a later turn of the event loop, never inside the call
// that settles the outcome (nor inside the co_await of an outcome settled beforehand), so a caller
// never runs in the middle of the frame dispatch or teardown that completed it.
template <class T>
class ReplyWaiter final {
    struct State {
        std::optional<T> value;
        std::exception_ptr error;
        std::coroutine_handle<> continuation;
        bool settled = false;
    };

public:
    ReplyWaiter() : m_state(std::make_shared<State>()) {}

    bool isSettled() const { return m_state->settled; }

    void complete(T value) {
        if (m_state->settled)
            return;
        m_state->value = std::move(value);
        settle();
    }

    void fail(std::exception_ptr error) {
        if (m_state->settled)
            return;
        m_state->error = std::move(error);
        settle();
    }

    template <class Error>
    void fail(Error error) {
        fail(std::make_exception_ptr(std::move(error)));
    }

    class Awaiter {
    public:
        explicit Awaiter(std::shared_ptr<State> state) : m_state(std::move(state)) {}
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle) {
            m_state->continuation = handle;
            if (m_state->settled)
                scheduleResume(m_state);
        }
        T await_resume() {
            if (m_state->error)
                std::rethrow_exception(m_state->error);
            return std::move(*m_state->value);
        }

    private:
        std::shared_ptr<State> m_state;
    };

    Awaiter operator co_await() const { return Awaiter(m_state); }

private:
    void settle() {
        m_state->settled = true;
        if (m_state->continuation)
            scheduleResume(m_state);
    }

    // Posted to the application object, so resumptions run in the order the outcomes were settled,
    // and still run when the object that settled them is gone.
    static void scheduleResume(std::shared_ptr<State> state) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [state] {
                if (std::coroutine_handle<> handle = std::exchange(state->continuation, {}))
                    handle.resume();
            },
            Qt::QueuedConnection);
    }

    std::shared_ptr<State> m_state;
};
