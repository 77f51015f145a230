#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "capture/display_info.h"
#include "capture/hdr_mode.h"
#include "capture/pointer_state.h"
#include "common/capture_result.h"
#include "common/move_rect.h"
#include "encoder/tile.h"

// Which output a session captures, as startCapture was asked: re-read when
// the session sets itself up again after a loss, so a display that moved or
// changed its size is found afresh.
struct CaptureRequest {
    enum class Form { kDefault, kIndex, kPosition };
    Form form = Form::kDefault;
    int32_t index = 0;
    int32_t x = 0;
    int32_t y = 0;
};

// startCapture's options object, already checked: 0 means "off" or "the
// default" for each.
struct SessionOptions {
    int32_t refreshMs = 0;
    int32_t refreshQuality = 90;
    int32_t threads = 0;
    // The JPEG quality of the frame-by-frame tiles (a refresh keeps its own).
    int32_t quality = 70;
    // At most this many frames a second; the damage in between waits for
    // the next frame. 0: no cap.
    int32_t maxFps = 0;
    // Colour resolution of the frame-by-frame tiles.
    static constexpr int32_t kChroma420 = 0;  // half in each direction
    static constexpr int32_t kChroma444 = 1;  // full
    int32_t chroma = kChroma420;
    HdrMode hdr = HdrMode::kOff;
    // Capture objects only: frames carry the copies to apply before their
    // tiles, and the tiles those copies make needless are not sent.
    bool moves = false;
    // Capture objects only, read by the addon alone: a frame's tiles are
    // views into one Buffer of the frame's bytes.
    bool sharedBuffer = false;
};

// One frame for the script: what getFrame turns into { timestamp, width,
// height, tiles }.
struct SessionFrame {
    int64_t timestamp = 0;
    int32_t width = 0;
    int32_t height = 0;
    std::vector<Tile> tiles;
    // The platform masked protected content (DRM video) in the picture.
    bool protectedContentMasked = false;
    // With the moves option, the copies to apply before the tiles, possibly
    // none; without it, absent.
    std::optional<std::vector<MoveRect>> moves;
};

// Where a session stands, for getCaptureState.
struct SessionState {
    enum class Phase { kStopped, kCapturing, kRecovering };
    Phase phase = Phase::kStopped;
    // kCapturing: the output and the size of its frames, whether the latest
    // frame had protected content masked, and how frames come about on an
    // output in HDR (with the SDR white level of the tone map).
    DisplayInfo output;
    int32_t width = 0;
    int32_t height = 0;
    bool protectedContentMasked = false;
    HdrState hdr = HdrState::kSdr;
    float sdrWhiteNits = 0;
    // kRecovering: when the capture was lost (ms since the Unix epoch) and
    // the latest reason it is not back.
    int64_t lostAtMs = 0;
    std::string lastError;
    // Successful recoveries since the session was started.
    uint32_t recoveries = 0;
    // kRecovering: the latest failed attempt, else the loss. kStopped after
    // a Start that failed: why it did.
    std::optional<CaptureResult> failure;
};

// The pointer for getPointer: where it is, whether it shows, and its shape
// when that changed since the last report.
struct PointerReport {
    int32_t x = 0;
    int32_t y = 0;
    bool visible = false;
    std::optional<PointerShape> shape;
};
