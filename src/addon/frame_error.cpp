/*
 * Reduces a C++ exception to text without needing an environment, then builds the script's Error
 * from that text alone.
 */
#include "addon/frame_error.h"

#include <new>

namespace {

constexpr const char* kOutOfMemory =
    "quillmere-native: out of memory while making this frame; the capture goes on";

}  // namespace

std::string FrameFailureText(const std::exception& failure) {
    if (dynamic_cast<const std::bad_alloc*>(&failure) != nullptr) {
        return kOutOfMemory;
    }
    return failure.what();
}

Napi::Error FrameError(Napi::Env env, const std::string& text) {
    Napi::Error error = Napi::Error::New(env, text);
    // The exception's type is gone here, so the exact text marks an allocation failure.
    if (text == kOutOfMemory) {
        error.Set("reason", Napi::String::New(env, "out-of-memory"));
    }
    return error;
}
