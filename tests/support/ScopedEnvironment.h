#pragma once

#include <QByteArray>
#include <optional>

namespace TestSupport {

// Sets (or, given none, unsets) one environment variable while it lives; the old value comes back
// afterwards.
class ScopedEnvironment final {
public:
    ScopedEnvironment(const char* name, const std::optional<QByteArray>& value);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    const char* m_name;
    std::optional<QByteArray> m_old;
};

} // namespace TestSupport
