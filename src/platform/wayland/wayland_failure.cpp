/*
 * Holds one failure text per thread, handed out by reference.
 */
#include "platform/wayland/wayland_failure.h"

std::string& WaylandFailure() {
    thread_local std::string text;
    return text;
}
