#pragma once

#include <exception>
#include <string>

#include <napi.h>

// The Error a frame that failed inside the module rejects or throws with:
// for an allocation failure, one that says so and that the capture goes on
// (the session is unchanged and the next call may well succeed); for
// anything else, the failure's own text.
std::string FrameFailureText(const std::exception& failure);
Napi::Error FrameError(Napi::Env env, const std::string& text);
