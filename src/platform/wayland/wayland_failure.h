#pragma once

#include <string>

// Why the provider's last platform call on this thread failed, in words for
// the module's line: "no compositor at wayland-1: Connection refused". Set
// where a failure is found, cleared when a platform call starts.
std::string& WaylandFailure();

// Sets the text and returns `result`, for `return Fail(...)`.
template <typename Result>
Result WaylandFail(Result result, std::string text) {
    WaylandFailure() = std::move(text);
    return result;
}
