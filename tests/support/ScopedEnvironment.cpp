/*
 * Swaps an environment variable in the constructor and restores it in the destructor, so nested
 * scopes must end in reverse order.
 */
#include "support/ScopedEnvironment.h"

namespace TestSupport {

ScopedEnvironment::ScopedEnvironment(const char* name, const std::optional<QByteArray>& value)
    : m_name(name) {
    // qgetenv alone can't tell an unset variable from an empty one.
    if (qEnvironmentVariableIsSet(name))
        m_old = qgetenv(name);
    if (value)
        qputenv(name, *value);
    else
        qunsetenv(name);
}

ScopedEnvironment::~ScopedEnvironment() {
    if (m_old)
        qputenv(m_name, *m_old);
    else
        qunsetenv(m_name);
}

} // namespace TestSupport
