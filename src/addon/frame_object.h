#pragma once

#include <optional>

#include <napi.h>

#include "session/session_records.h"

// Which keys a frame object has: getFrame's four, or a Capture's, which
// add protectedContentMasked after them.
enum class FrameKeys { kModule, kCapture };

// null, or { timestamp, width, height, tiles: [{ x, y, width, height, data }] }
// with the keys in that order and each tile's bytes copied into its Buffer;
// then, from a capture with the moves option, moves: [{ fromX, fromY, x, y,
// width, height }].
Napi::Value FrameValue(Napi::Env env, const std::optional<SessionFrame>& frame,
                       FrameKeys keys = FrameKeys::kModule);
