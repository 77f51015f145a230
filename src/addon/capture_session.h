#pragma once

#include <mutex>

#include "capture/dxgi_capturer.h"
#include "encoder/tile_encoder.h"

// The process-wide capture session. Either both are null (no session) or the
// capturer is set up and the encoder was made for its width and height.
// Worker threads may load the module too, so every handler holds
// g_sessionMutex for its whole run.
extern DXGICapturer* g_capturer;
extern TileEncoder* g_encoder;
extern std::mutex g_sessionMutex;
