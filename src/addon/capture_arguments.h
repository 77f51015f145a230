#pragma once

#include <napi.h>

#include "session/session_records.h"

// The arguments startCapture and openCapture share: which output, then an
// optional options object. Read once, at the edge, before any session is
// touched.

// startCapture(), (index), (x, y): never throws; a value of another type
// only selects another form.
CaptureRequest ReadRequest(const Napi::CallbackInfo& info);
// The options object when the last argument is one, checked: an unknown key
// is a TypeError, a value of the wrong type a TypeError, one out of range a
// RangeError, each message led by `caller`. An option not given keeps its
// value in `defaults`. The switches (moves, sharedBuffer) are options of
// capture objects alone: unknown keys to startCapture.
SessionOptions ReadOptions(const Napi::CallbackInfo& info, const char* caller, SessionOptions defaults = {},
                           bool captureObject = false);
