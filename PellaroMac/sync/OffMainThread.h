#pragma once

#include "relay/ReplyWaiter.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThreadPool>
#include <exception>
#include <functional>
#include <optional>
#include <qcorotask.h>

// Runs slow work (a key derivation, opening a large file) on the thread pool and resumes the caller
// on the main thread, through a queued call, with the work's result or its error.
template <class T>
QCoro::Task<T> offMainThread(std::function<T()> work) {
    ReplyWaiter<T> outcome;
    QThreadPool::globalInstance()->start([outcome, work = std::move(work)]() mutable {
        std::optional<T> value;
        std::exception_ptr error;
        try {
            value = work();
        } catch (...) {
            error = std::current_exception();
        }
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [outcome, value = std::move(value), error]() mutable {
                if (error)
                    outcome.fail(error);
                else
                    outcome.complete(std::move(*value));
            },
            Qt::QueuedConnection);
    });
    co_return co_await outcome;
}
