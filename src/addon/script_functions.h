#pragma once

#include <napi.h>

// The module's three script functions and its registration. The handlers
// own the process-wide capture session (capture_session.cpp, get_frame.cpp).

// startCapture(), startCapture(index), startCapture(x, y): true when a
// session was set up, false otherwise.
Napi::Value StartCapture(const Napi::CallbackInfo& info);
// stopCapture(): ends the session, if any; undefined.
Napi::Value StopCapture(const Napi::CallbackInfo& info);
// getFrame(): null, or { timestamp, width, height, tiles } of the tiles to send.
Napi::Value GetFrame(const Napi::CallbackInfo& info);

// Puts startCapture, stopCapture and getFrame, in that order, on `exports`.
Napi::Object InitModule(Napi::Env env, Napi::Object exports);
