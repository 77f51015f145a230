#pragma once

#include <optional>

#include <napi.h>

#include "session/session_records.h"

// Which keys a frame object has: getFrame's four, or a Capture's, which
// add protectedContentMasked after them.
enum class FrameKeys { kModule, kCapture };

// Where the tiles' bytes are: each in a Buffer of its own, or, from a
// capture with the sharedBuffer option, all in one Buffer a frame, each
// tile's data a view into it.
enum class FrameMemory { kOwnBuffers, kShared };

struct FrameForm {
    FrameKeys keys = FrameKeys::kModule;
    FrameMemory memory = FrameMemory::kOwnBuffers;
};

// null, or { timestamp, width, height, tiles: [{ x, y, width, height, data }] }
// with the keys in that order and each tile's bytes copied into its Buffer;
// then, from a capture with the moves option, moves: [{ fromX, fromY, x, y,
// width, height }].
Napi::Value FrameValue(Napi::Env env, const std::optional<SessionFrame>& frame, FrameForm form = {});
