#pragma once

// What a capture does with an output in HDR (the option `hdr`).
enum class HdrMode {
    // DuplicateOutput's 8-bit picture, as on an SDR output.
    kOff,
    // DuplicateOutput1's FP16 picture, tone-mapped to sRGB (HdrToneMap),
    // where the process is per-monitor DPI aware.
    kToneMap,
};

// How the frames of a set-up's output come about, for getCaptureState.
enum class HdrState {
    // Tone mapping was not asked for (HdrMode::kOff): DuplicateOutput's
    // 8-bit picture, whatever the output is in.
    kOff,
    // Asked for, but the output is not in HDR (or cannot say: Windows
    // before 10, Linux).
    kSdr,
    // The output is in HDR; its FP16 frames are tone-mapped.
    kToneMapped,
    // The output is in HDR and tone mapping was asked for, but the process
    // is not per-monitor DPI aware: DuplicateOutput's 8-bit picture.
    kNotDpiAware,
};
