#pragma once

#include <QFuture>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <exception>
#include <functional>
#include <optional>
#include <qcoro/qcorofuture.h>
#include <qcorotask.h>

// Runs work on the global thread pool and resumes the awaiting coroutine on its own thread once the
// work is done (the future's watcher reports through the event loop). What the work throws is
// thrown again there. The work must touch nothing that lives on the caller's thread.
template <class T>
QCoro::Task<T> runDetached(std::function<T()> work) {
    struct Outcome {
        std::optional<T> value;
        std::exception_ptr error;
    };
    QFuture<Outcome> future = QtConcurrent::run(QThreadPool::globalInstance(), [work = std::move(work)]() {
        Outcome outcome;
        try {
            outcome.value.emplace(work());
        } catch (...) {
            outcome.error = std::current_exception();
        }
        return outcome;
    });
    Outcome outcome = co_await future;
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    co_return std::move(*outcome.value);
}
