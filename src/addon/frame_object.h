#pragma once

#include <optional>

#include <napi.h>

#include "session/session_records.h"

// null, or { timestamp, width, height, tiles: [{ x, y, width, height, data }] }
// with the keys in that order and each tile's bytes copied into its Buffer.
Napi::Value FrameValue(Napi::Env env, const std::optional<SessionFrame>& frame);
