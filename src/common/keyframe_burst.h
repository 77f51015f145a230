#pragma once

#include <cstdint>

// A new encoder sends every tile of its first frames, changed or not, so
// that a viewer joining at any of them has the whole picture.
constexpr int32_t kKeyframeBurstFrames = 5;
