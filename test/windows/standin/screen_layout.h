#pragma once

// The scripted screen: a file that the test (the Windows Node.js, with fs)
// and the stand-in DLLs (through a mapping) share. The test writes the
// adapters, outputs, each output's desktop image and what its next frame
// reports, then raises that output's `frameSerial` (Topology); the stand-in
// reads them at each call and writes its counters back. A frame's
// rectangles and pointer are the header's, read when its duplication
// acquires it: the test scripts one output's frame after the one before
// was taken. test/windows/wine/screen.js writes the same
// layout; the offsets below are checked here and named there.
//
// Coordinates follow DXGI: output rectangles, the pointer position and the
// pointer shape are upright (desktop coordinates); the desktop image, dirty
// rectangles and move rectangles are in the image's own, unrotated, space.

#include <windows.h>
#include <dxgi1_2.h>

#include <cstddef>
#include <cstdint>

namespace standin {

constexpr uint32_t kMagic = 0x53534D51;  // "QMSS"
constexpr int kMaxAdapters = 4;
constexpr int kMaxOutputs = 8;
constexpr int kMaxFailures = 8;
constexpr int kMaxDirtyRects = 64;
constexpr int kMaxMoveRects = 32;
constexpr size_t kShapeOffset = 8192;
constexpr size_t kShapeCapacity = 256 * 256 * 4;
constexpr size_t kTopologyOffset = 1 << 19;
constexpr size_t kImageOffset = 1 << 20;

// Operations whose result a test can replace (Failure::op).
enum class Op : uint32_t {
    None = 0,
    CreateFactory = 1,
    EnumAdapters = 2,
    CreateDevice = 3,
    DuplicateOutput = 4,
    AcquireNextFrame = 5,
    Map = 6,
    CreateTexture = 7,
    GetDirtyRects = 8,
    GetMoveRects = 9,
    GetPointerShape = 10,
    EnumOutputs = 11,
};

// The next `remaining` calls of `op` return `result` (negative: all calls).
struct Failure {
    uint32_t op;
    uint32_t result;
    int32_t remaining;
};

struct AdapterSlot {
    WCHAR description[128];
    uint32_t vendorId;
    uint32_t deviceId;
    uint32_t luidLow;
    int32_t luidHigh;
};

// Outputs belong to adapters in slot order: the first slot naming adapter a
// is its output 0.
struct OutputSlot {
    uint32_t adapter;
    WCHAR deviceName[32];
    int32_t left, top, right, bottom;
    uint32_t rotation;  // DXGI_MODE_ROTATION
    uint32_t imageWidth, imageHeight;
    // Raised by the test for a mode change: duplications made before are lost.
    uint32_t generation;
    // DXGI_COLOR_SPACE_TYPE of GetDesc1: 0 for SDR, 12 (HDR10) for an output
    // in HDR, whose image is then R, G, B, A half floats (scRGB).
    uint32_t colorSpace;
    // GetDpiForMonitor's effective DPI; 0 means 96.
    uint32_t dpi;
    // DisplayConfigGetDeviceInfo's SDRWhiteLevel (1000 = 80 nits); 0 means 1000.
    uint32_t sdrWhiteLevel;
};

// Which devices may duplicate an output (OutputStream::duplicator). Devices
// of any other adapter get E_INVALIDARG, as on Windows, except on an output
// whose duplicating adapter differs from the one that lists it: there, as on
// a hybrid-graphics laptop, every device but the duplicating adapter's gets
// DXGI_ERROR_UNSUPPORTED.
constexpr uint32_t kListingAdapter = 0;          // the adapter that lists it
constexpr uint32_t kNoAdapter = 0xFFFFFFFF;      // none at all
// Any other value: adapter (value - 1).

// What streams from one output: its own desktop image and frames.
struct OutputStream {
    // Raised by the test with each frame of this output (to the value of
    // the screen's frameSerial, which counts the frames of all outputs).
    uint32_t frameSerial;
    // Where in the file its desktop image lies.
    uint32_t imageOffset;
    uint32_t duplicator;
    // Written by the stand-in: duplications of it not yet released. While
    // there is one, DuplicateOutput answers E_INVALIDARG, as on Windows for
    // an output the process duplicates already.
    int32_t duplications;
};

// The adapters' power and the outputs' streams, at kTopologyOffset.
struct Topology {
    // Set: the factory is older than IDXGIFactory6 and does not answer it.
    uint32_t factory6Absent;
    // Lower is less power: the order of EnumAdapterByGpuPreference.
    uint32_t adapterPower[kMaxAdapters];
    uint32_t reserved[3];
    OutputStream outputs[kMaxOutputs];
};

static_assert(offsetof(Topology, adapterPower) == 4, "layout");
static_assert(offsetof(Topology, outputs) == 32, "layout");
static_assert(sizeof(OutputStream) == 16, "layout");

// Written by the stand-in only.
struct Counters {
    uint32_t acquires;        // AcquireNextFrame calls
    uint32_t frames;          // frames handed out
    uint32_t timeouts;        // DXGI_ERROR_WAIT_TIMEOUT answers
    uint32_t lost;            // DXGI_ERROR_ACCESS_LOST answers
    uint32_t releases;        // ReleaseFrame calls that released a frame
    uint32_t maps;            // successful Map calls
    uint32_t duplications;    // successful DuplicateOutput calls
    int32_t liveObjects;      // stand-in objects not yet released
    uint32_t consumedSerial;  // frameSerial of the last frame handed out
    uint32_t lastTimeoutMs;   // timeout of the last AcquireNextFrame
    uint32_t handleCount;     // the process's open handles, when last asked (countHandles)
    uint32_t invalidCalls;    // calls out of order (DXGI_ERROR_INVALID_CALL answers)
};

struct ScreenLayout {
    uint32_t magic;
    uint32_t adapterCount;
    uint32_t outputCount;
    // Frames scripted so far, over all outputs (each output waits for its
    // own: OutputStream::frameSerial).
    uint32_t frameSerial;
    // While set, DuplicateOutput answers E_ACCESSDENIED and duplications are lost.
    uint32_t secureDesktop;
    // Set by the test: the next AcquireNextFrame or DuplicateOutput counts
    // the process's handles into counters.handleCount, then clears it.
    uint32_t countHandles;
    int64_t presentTime;  // 0: a pointer-only frame
    int64_t mouseUpdateTime;
    int32_t pointerX, pointerY;
    uint32_t pointerVisible;
    // Raised with each new shape; a frame carries the shape when it differs
    // from the last one that the duplication handed out.
    uint32_t shapeSerial;
    uint32_t shapeType, shapeWidth, shapeHeight, shapePitch;
    int32_t hotspotX, hotspotY;
    uint32_t shapeBytes;
    uint32_t dirtyCount;
    uint32_t moveCount;
    // Set: frames carry no metadata (TotalMetadataBufferSize 0).
    uint32_t metadataAbsent;
    Failure failures[kMaxFailures];
    Counters counters;
    uint32_t reserved1[4];
    AdapterSlot adapters[kMaxAdapters];
    OutputSlot outputs[kMaxOutputs];
    RECT dirtyRects[kMaxDirtyRects];
    DXGI_OUTDUPL_MOVE_RECT moveRects[kMaxMoveRects];
    // GetProcessDpiAwareness's answer (PROCESS_DPI_AWARENESS): 0 unaware,
    // as node.exe is, 2 per-monitor aware, as Electron is.
    uint32_t processDpiAwareness;
};

static_assert(offsetof(ScreenLayout, presentTime) == 24, "layout");
static_assert(offsetof(ScreenLayout, dirtyCount) == 84, "layout");
static_assert(offsetof(ScreenLayout, failures) == 96, "layout");
static_assert(offsetof(ScreenLayout, counters) == 192, "layout");
static_assert(offsetof(ScreenLayout, adapters) == 256, "layout");
static_assert(sizeof(AdapterSlot) == 272, "layout");
static_assert(offsetof(ScreenLayout, outputs) == 1344, "layout");
static_assert(sizeof(OutputSlot) == 112, "layout");
static_assert(offsetof(ScreenLayout, dirtyRects) == 2240, "layout");
static_assert(offsetof(ScreenLayout, moveRects) == 3264, "layout");
static_assert(offsetof(ScreenLayout, processDpiAwareness) == 4032, "layout");
static_assert(offsetof(OutputSlot, colorSpace) == 100, "layout");
static_assert(sizeof(ScreenLayout) <= kShapeOffset, "layout");
static_assert(kShapeOffset + kShapeCapacity <= kTopologyOffset, "layout");
static_assert(kTopologyOffset + sizeof(Topology) <= kImageOffset, "layout");

}  // namespace standin
