#include "session/capture_session.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <thread>
#include <utility>

#include "common/keyframe_burst.h"
#include "common/log_sink.h"

namespace {

constexpr int32_t kTileSize = 128;

using Phase = SessionState::Phase;

// The line that says which output a set-up looks for.
void WriteSelectionLine(const CaptureRequest& request) {
    switch (request.form) {
    case CaptureRequest::Form::kPosition:
        LogLine("[Native] StartCapture by position: (" + std::to_string(request.x) + ", " +
                std::to_string(request.y) + ")");
        return;
    case CaptureRequest::Form::kIndex:
        LogLine("[Native] StartCapture by index: " + std::to_string(request.index));
        return;
    case CaptureRequest::Form::kDefault:
        break;
    }
    LogLine("[Native] StartCapture default (index 0)");
}

bool Initialize(DXGICapturer& capturer, const CaptureRequest& request) {
    switch (request.form) {
    case CaptureRequest::Form::kPosition:
        return capturer.InitializeAtPosition(request.x, request.y);
    case CaptureRequest::Form::kIndex:
        // The script's signed value goes on as the same 32 bits.
        return capturer.Initialize(static_cast<uint32_t>(request.index));
    case CaptureRequest::Form::kDefault:
        break;
    }
    return capturer.Initialize(0);
}

// The selection line, then the capturer's own set-up and its lines; or the
// same set-up writing none of them.
bool SetUp(DXGICapturer& capturer, const CaptureRequest& request, bool writeLines) {
    if (writeLines) {
        WriteSelectionLine(request);
    }
    capturer.WriteSetUpLines(writeLines);
    return Initialize(capturer, request);
}

// "DXGI_ERROR_ACCESS_LOST (0x887A0026)", or the bare code for others.
std::string ResultText(HRESULT result) {
    char code[16];
    std::snprintf(code, sizeof(code), "0x%08X", static_cast<unsigned>(result));
    const char* name = nullptr;
    switch (result) {
    case DXGI_ERROR_ACCESS_LOST: name = "DXGI_ERROR_ACCESS_LOST"; break;
    case DXGI_ERROR_DEVICE_REMOVED: name = "DXGI_ERROR_DEVICE_REMOVED"; break;
    case DXGI_ERROR_INVALID_CALL: name = "DXGI_ERROR_INVALID_CALL"; break;
    case DXGI_ERROR_UNSUPPORTED: name = "DXGI_ERROR_UNSUPPORTED"; break;
    default: break;
    }
    return name != nullptr ? std::string(name) + " (" + code + ")" : std::string(code);
}

int64_t UnixMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

CaptureSession::~CaptureSession() {
    Guard lock(mutex);
    EndSession(lock);
    AwaitRecoverers(lock);
}

bool CaptureSession::Start(const CaptureRequest& newRequest, const SessionOptions& newOptions) {
    Guard lock(mutex);
    EndSession(lock);
    request = newRequest;
    options = newOptions;
    recoveries = 0;
    pointer = PointerState{};
    pointerSeen = false;
    Pipeline pipeline;
    {
        std::lock_guard<std::mutex> platform(platformMutex);
        pipeline = MakePipeline(request, options, SetUpLines::kWrite, "[Native] Capture initialized: ", lastError);
    }
    if (!pipeline.capturer) {
        return false;
    }
    Install(std::move(pipeline));
    phase = Phase::kCapturing;
    return true;
}

void CaptureSession::Stop() {
    Guard lock(mutex);
    EndSession(lock);
}

void CaptureSession::AbandonRecovery() {
    Guard lock(mutex);
    if (phase == Phase::kRecovering) {
        phase = Phase::kStopped;
        ++generation;
        wake.notify_all();
    }
    AwaitRecoverers(lock);
}

void CaptureSession::AwaitRecoverers(Guard& lock) {
    wake.wait(lock, [this] { return recoverers == 0; });
}

// A recovery thread in an attempt holds only the platform's lock, and
// there is no pipeline while it runs: ending a recovering session waits
// for nothing.
void CaptureSession::EndSession(Guard&) {
    if (g_capturer != nullptr || g_encoder != nullptr) {
        std::lock_guard<std::mutex> platform(platformMutex);
        DestroyPipeline();
    }
    phase = Phase::kStopped;
    ++generation;
    wake.notify_all();
}

// The new pipeline is held locally until it is complete, so that a failure
// or an exception on the way (allocation failure, a size the encoder
// refuses) leaves none at all.
CaptureSession::Pipeline CaptureSession::MakePipeline(const CaptureRequest& request, const SessionOptions& options,
                                                      SetUpLines lines, const char* doneLine, std::string& error) {
    Pipeline pipeline;
    auto capturer = std::make_unique<DXGICapturer>();
    if (!SetUp(*capturer, request, lines == SetUpLines::kWrite)) {
        error = "set-up failed: " + ResultText(capturer->SetUpResult());
        return pipeline;
    }
    LogLine(doneLine + std::to_string(capturer->width) + "x" + std::to_string(capturer->height));
    try {
        pipeline.encoder = std::make_unique<TileEncoder>(capturer->width, capturer->height, kTileSize, options.threads);
    } catch (const std::invalid_argument&) {
        // A display too large to encode cannot be captured.
        error = "display too large to encode";
        return pipeline;
    }
    pipeline.capturer = std::move(capturer);
    return pipeline;
}

void CaptureSession::Install(Pipeline pipeline) {
    g_capturer = pipeline.capturer.release();
    g_encoder = pipeline.encoder.release();
    // A new capturer's first frame rewrites every row of a fresh FrameData,
    // and a new encoder's burst sends every tile.
    frame = FrameData{};
    unencodedRows.clear();
    refresh = RefreshSchedule(options.refreshMs);
    capturerShapeSerial = 0;
}

void CaptureSession::DestroyPipeline() {
    delete g_capturer;
    g_capturer = nullptr;
    delete g_encoder;
    g_encoder = nullptr;
    frame = FrameData{};
    unencodedRows.clear();
}

std::optional<SessionFrame> CaptureSession::NextFrame() {
    Guard lock(mutex);
    return Serve(lock);
}

std::optional<SessionFrame> CaptureSession::NextFrame(uint64_t askedIn) {
    Guard lock(mutex);
    if (askedIn != generation.load()) {
        return std::nullopt;
    }
    return Serve(lock);
}

std::optional<SessionFrame> CaptureSession::Serve(Guard& lock) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kFrameWaitMs);
    if (phase == Phase::kRecovering) {
        // The recovery thread wakes this wait when it succeeds.
        const uint64_t waitingIn = generation.load();
        wake.wait_until(lock, deadline,
                        [&] { return generation.load() != waitingIn || phase != Phase::kRecovering; });
    }
    if (phase != Phase::kCapturing) {
        return std::nullopt;
    }
    return CaptureAndEncode(lock, deadline);
}

std::optional<SessionFrame> CaptureSession::CaptureAndEncode(Guard& lock, Clock::time_point deadline) {
    if (refresh.Due(Clock::now())) {
        return Refresh();
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    const uint32_t budget = static_cast<uint32_t>(std::clamp<int64_t>(left, 0, kFrameWaitMs));
    bool captured = false;
    bool lost = false;
    {
        std::lock_guard<std::mutex> platform(platformMutex);
        captured = g_capturer->CaptureFrame(frame, refresh.WaitMs(Clock::now(), budget));
        if (captured) {
            TakePointerFrom(*g_capturer);
        } else if (g_capturer->Lost()) {
            lost = true;
            EnterRecovery();
        }
    }
    if (lost) {
        WaitUntil(lock, deadline);
        return std::nullopt;
    }
    if (!captured) {
        return refresh.Due(Clock::now()) ? Refresh() : std::nullopt;
    }
    return EncodeCaptured();
}

std::optional<SessionFrame> CaptureSession::EncodeCaptured() {
    const Clock::time_point now = Clock::now();
    // Kept until an EncodeFrame has seen them: one that throws, or a frame
    // not encoded, leaves them for the next.
    AddRows(unencodedRows, frame.updatedRows);
    if (!frame.updatedRows.empty()) {
        refresh.RowsUpdated(now);
    } else if (g_encoder->FrameCount() >= kKeyframeBurstFrames) {
        // Only the pointer changed: the pixels are those already encoded.
        return refresh.Due(now) ? Refresh() : std::nullopt;
    }
    std::vector<Tile> tiles = g_encoder->EncodeFrame(frame.pixels.data(), unencodedRows);
    unencodedRows.clear();
    return MakeFrame(std::move(tiles));
}

std::optional<SessionFrame> CaptureSession::Refresh() {
    refresh.Refreshed();
    return MakeFrame(g_encoder->EncodeRefresh(frame.pixels.data(), options.refreshQuality));
}

std::optional<SessionFrame> CaptureSession::MakeFrame(std::vector<Tile> tiles) const {
    if (tiles.empty()) {
        return std::nullopt;
    }
    SessionFrame out;
    out.timestamp = frame.timestamp;
    out.width = frame.width;
    out.height = frame.height;
    out.tiles = std::move(tiles);
    return out;
}

// Under both locks, from the capture that found the loss.
void CaptureSession::EnterRecovery() {
    const std::string reason = ResultText(g_capturer->LastResult());
    LogLine("[Native] Capture lost: " + reason + ", recovering");
    DestroyPipeline();
    phase = Phase::kRecovering;
    lostAtMs = UnixMs();
    lossReason = reason;
    lastError = reason;
    nextAttempt = Clock::now();
    retryPause = kFirstRetry;
    // Counted after it exists (it cannot end before: it needs `mutex`, held
    // here); a thread that cannot be made leaves the session recovering.
    std::thread(&CaptureSession::Recover, this, generation.load()).detach();
    ++recoverers;
}

// The recovery thread: attempts until one succeeds or the session it
// recovers is stopped or restarted. An attempt holds only the platform's
// lock, so the session's callers go on waiting their bounds meanwhile.
//
// Only the first attempt writes the set-up's lines, which tell why it
// fails; the same set-up retried for as long as the display stays away
// (a locked screen, for hours) would say the same thing thousands of times.
// Whichever attempt succeeds writes the recovery line.
void CaptureSession::Recover(uint64_t lostIn) {
    SetUpLines lines = SetUpLines::kWrite;
    for (bool done = false; !done; lines = SetUpLines::kSuppress) {
        CaptureRequest wanted;
        SessionOptions wantedOptions;
        if (!AwaitAttempt(lostIn, wanted, wantedOptions)) {
            break;
        }
        std::string error;
        Pipeline pipeline = Attempt(wanted, wantedOptions, lines, error);
        done = Adopt(lostIn, pipeline, error);
        if (pipeline.capturer || pipeline.encoder) {
            // Set up for a session that ended meanwhile.
            std::lock_guard<std::mutex> platform(platformMutex);
            pipeline = Pipeline{};
        }
    }
    Guard lock(mutex);
    --recoverers;
    wake.notify_all();
}

// Nothing escapes a recovery thread: an exception is a failed attempt.
CaptureSession::Pipeline CaptureSession::Attempt(const CaptureRequest& wanted, const SessionOptions& wantedOptions,
                                                 SetUpLines lines, std::string& error) {
    try {
        std::lock_guard<std::mutex> platform(platformMutex);
        return MakePipeline(wanted, wantedOptions, lines, "[Native] Capture recovered: ", error);
    } catch (const std::exception& exception) {
        error = std::string("set-up failed: ") + exception.what();
    } catch (...) {
        error = "set-up failed";
    }
    return Pipeline{};
}

bool CaptureSession::AwaitAttempt(uint64_t lostIn, CaptureRequest& wanted, SessionOptions& wantedOptions) {
    Guard lock(mutex);
    wake.wait_until(lock, nextAttempt, [&] { return generation.load() != lostIn; });
    wanted = request;
    wantedOptions = options;
    return generation.load() == lostIn;
}

bool CaptureSession::Adopt(uint64_t lostIn, Pipeline& pipeline, const std::string& error) {
    Guard lock(mutex);
    if (generation.load() != lostIn) {
        return true;
    }
    if (!pipeline.capturer) {
        // The loss says what happened, the attempt why it is not over yet.
        lastError = lossReason + "; " + error;
        nextAttempt = Clock::now() + retryPause;
        retryPause = std::min(retryPause * 2, kLongestRetry);
        return false;
    }
    Install(std::move(pipeline));
    phase = Phase::kCapturing;
    ++recoveries;
    wake.notify_all();
    return true;
}

// Releases the lock while it waits; Start and Stop end the wait early.
void CaptureSession::WaitUntil(Guard& lock, Clock::time_point deadline) {
    const uint64_t waitingIn = generation.load();
    wake.wait_until(lock, deadline, [&] { return generation.load() != waitingIn; });
}

void CaptureSession::TakePointerFrom(const DXGICapturer& capturer) {
    const PointerState& latest = capturer.Pointer();
    pointer.x = latest.x;
    pointer.y = latest.y;
    pointer.visible = latest.visible;
    pointerSeen = true;
    if (latest.shapeSerial != capturerShapeSerial) {
        capturerShapeSerial = latest.shapeSerial;
        pointer.shape = latest.shape;
        ++shapeSerial;
    }
}

SessionState CaptureSession::State() {
    Guard lock(mutex);
    SessionState state;
    state.phase = phase;
    state.recoveries = recoveries;
    if (phase == Phase::kCapturing) {
        state.output = g_capturer->Output();
        state.width = g_capturer->width;
        state.height = g_capturer->height;
    } else if (phase == Phase::kRecovering) {
        state.lostAtMs = lostAtMs;
        state.lastError = lastError;
    }
    return state;
}

std::optional<PointerReport> CaptureSession::TakePointer() {
    Guard lock(mutex);
    if (phase == Phase::kStopped) {
        return std::nullopt;
    }
    PointerReport report;
    report.x = pointer.x;
    report.y = pointer.y;
    report.visible = pointer.visible;
    if (pointerSeen && shapeSerial != reportedShapeSerial) {
        reportedShapeSerial = shapeSerial;
        report.shape = pointer.shape;
    }
    return report;
}

std::vector<DisplayChoice> CaptureSession::ListDisplays() {
    std::lock_guard<std::mutex> platform(platformMutex);
    return ChooseDisplays(DXGICapturer::ListDisplays());
}
