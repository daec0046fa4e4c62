#pragma once

#include <QString>
#include <exception>

// Our own abort of an operation in flight (a stop, a restart, a replaced connection). Whoever
// started the operation meant it to end, so it is never shown or logged as a failure.
class CancelledError final : public std::exception {
public:
    static inline constexpr char cancelledText[] = "The operation was cancelled.";

    QString localizedDescription() const;
    const char* what() const noexcept override { return cancelledText; }
};
