#pragma once

#include <napi.h>

// The module's script functions and its registration. The handlers convert
// values and hand the work to the process's capture session
// (session_registry.h); getFrameAsync hands it to a capture thread
// (async_frames.h).

// startCapture(), startCapture(index), startCapture(x, y), each optionally
// followed by an options object: true when a session was set up.
Napi::Value StartCapture(const Napi::CallbackInfo& info);
// stopCapture(): ends the session, if any; undefined.
Napi::Value StopCapture(const Napi::CallbackInfo& info);
// getFrame(): null, or { timestamp, width, height, tiles } of the tiles to send.
Napi::Value GetFrame(const Napi::CallbackInfo& info);
// getFrameAsync(): a promise of what getFrame would return.
Napi::Value GetFrameAsync(const Napi::CallbackInfo& info);
// getCaptureState(): { state: 'stopped' | 'capturing' | 'recovering', ... }.
Napi::Value GetCaptureState(const Napi::CallbackInfo& info);
// getPointer(): null without a session, else { x, y, visible, shape? }.
Napi::Value GetPointer(const Napi::CallbackInfo& info);
// listDisplays(): every output of every adapter and how to select it.
Napi::Value ListDisplays(const Napi::CallbackInfo& info);

// requestKeyframe(): the next frame carries every tile; undefined.
Napi::Value RequestKeyframe(const Napi::CallbackInfo& info);

// openCapture(), (index), (x, y), each optionally followed by startCapture's
// options: a handle of a session of its own for that output (capture_handle.h);
// throws an Error with `reason` and `code` when it cannot be captured.
Napi::Value OpenCapture(const Napi::CallbackInfo& info);

// timestampToTime(timestamp): a frame's timestamp in milliseconds on the
// clock of performance.now() in the calling thread.
Napi::Value TimestampToTime(const Napi::CallbackInfo& info);

// Puts the script functions on `exports`: startCapture, stopCapture and
// getFrame first, in that order, then the later additions.
Napi::Object InitModule(Napi::Env env, Napi::Object exports);
