#pragma once

#include <cstdlib>
#include <memory>

// A reply or event of xcb, which the caller frees with free().
struct XcbFree {
    void operator()(void* pointer) const { std::free(pointer); }
};
template <typename T>
using XcbReply = std::unique_ptr<T, XcbFree>;
