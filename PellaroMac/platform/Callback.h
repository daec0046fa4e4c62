#pragma once

#include <utility>

// Calls a copy of a callback: an owner that replaces the callback, or drops the object holding it,
// from inside the call must not destroy the function while it runs. An empty one does nothing.
template <class Callback, class... Arguments>
void callCopy(const Callback& callback, Arguments&&... arguments) {
    if (!callback)
        return;
    Callback copy = callback;
    copy(std::forward<Arguments>(arguments)...);
}
