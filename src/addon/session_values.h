#pragma once

#include <optional>

#include <napi.h>

#include "session/session_records.h"

// A session's answers as the script sees them, for the module's functions
// and for a Capture's methods alike.

// { state: 'stopped' | 'failed' | 'capturing' | 'recovering', ... }.
Napi::Object StateValue(Napi::Env env, const SessionState& state);
// null, or { x, y, visible, shape? }.
Napi::Value PointerValue(Napi::Env env, const std::optional<PointerReport>& pointer);
