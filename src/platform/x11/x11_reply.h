#pragma once

#include <cstdlib>
#include <memory>

#include <xcb/xcb.h>

// xcb hands out replies and errors in malloc'd memory.
struct X11FreeDeleter {
    void operator()(void* memory) const { std::free(memory); }
};

template <class Reply>
using X11Reply = std::unique_ptr<Reply, X11FreeDeleter>;

using X11Error = std::unique_ptr<xcb_generic_error_t, X11FreeDeleter>;
