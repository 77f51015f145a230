#include "session/capture_session.h"

#include <algorithm>
#include <new>
#include <stdexcept>
#include <thread>
#include <utility>

#include "capture/desktop_conditions.h"
#include "common/keyframe_burst.h"
#include "common/log_sink.h"
#include "common/scope_guard.h"
#include "platform/provider_name.h"
#include "session/failure_reason.h"

namespace {

constexpr int32_t kTileSize = 128;

using Phase = SessionState::Phase;
using Kind = CaptureResult::Kind;

// What is left until `deadline`, in the platform's whole milliseconds, at
// most one frame wait.
uint32_t WaitMsLeft(SessionClock::TimePoint now, SessionClock::TimePoint deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    return static_cast<uint32_t>(std::clamp<int64_t>(left, 0, CaptureSession::kFrameWaitMs));
}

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

// The output a set-up for `request` chooses, as DXGICapturer's set-ups
// choose it; none when it names no output.
std::optional<DisplayInfo> ChosenOutput(const CaptureRequest& request) {
    const std::vector<DisplayInfo> displays = DXGICapturer::ListDisplays();
    const auto first = [&](auto matches) -> std::optional<DisplayInfo> {
        auto found = std::find_if(displays.begin(), displays.end(), matches);
        return found == displays.end() ? std::nullopt : std::optional<DisplayInfo>(*found);
    };
    const auto onDefaultAdapter = [](uint32_t output) {
        return [output](const DisplayInfo& display) { return display.adapter == 0 && display.output == output; };
    };
    switch (request.form) {
    case CaptureRequest::Form::kPosition:
        if (auto holding = first([&](const DisplayInfo& display) {
                return display.desktop.left <= request.x && request.x < display.desktop.right &&
                       display.desktop.top <= request.y && request.y < display.desktop.bottom;
            })) {
            return holding;
        }
        break;
    case CaptureRequest::Form::kIndex:
        return first(onDefaultAdapter(static_cast<uint32_t>(request.index)));
    case CaptureRequest::Form::kDefault:
        break;
    }
    return first(onDefaultAdapter(0));
}

// Whether a staging texture of provider `name` keeps its mapped picture,
// unchanged, while it stays mapped past the frame's release: Direct3D's
// (the texture's own memory), X11's (the shared-memory segment the server
// writes only when asked) and the test platform's do. The Wayland and portal
// providers may map the compositor's or the stream's buffer in place, which
// is theirs again once the frame is released (and a portal mapping holds
// the stream's lock).
bool MappingsStay(const std::string& name) {
    return name == "dxgi" || name == "x11" || name == "test";
}

int64_t UnixMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

CaptureSession::CaptureSession() : CaptureSession(SessionClock::Steady(), ownPlatformMutex) {}

CaptureSession::CaptureSession(SessionClock& clock, std::mutex& platformMutex)
    : clock(clock), platformMutex(platformMutex) {}

CaptureSession::~CaptureSession() {
    Stop();
    Guard lock(mutex);
    AwaitRecoverers(lock);
}

bool CaptureSession::Start(const CaptureRequest& newRequest, const SessionOptions& newOptions) {
    {
        Guard lock(mutex);
        EndGeneration();
    }
    std::lock_guard<std::mutex> frameLock(frameMutex);
    EndPipeline();
    {
        Guard lock(mutex);
        request = newRequest;
        options = newOptions;
        recoveries = 0;
        failure.reset();
        pointer = PointerState{};
        pointerSeen = false;
    }
    CaptureResult failed;
    Pipeline pipeline;
    {
        std::lock_guard<std::mutex> platform(platformMutex);
        pipeline = MakePipeline(newRequest, newOptions, SetUpLines::kWrite, "[Native] Capture initialized: ", failed);
    }
    if (!pipeline.Captures()) {
        Guard lock(mutex);
        failure = failed;
        return false;
    }
    Install(std::move(pipeline), newOptions);
    Guard lock(mutex);
    phase = Phase::kCapturing;
    return true;
}

void CaptureSession::Stop() {
    {
        Guard lock(mutex);
        EndGeneration();
        failure.reset();
    }
    std::lock_guard<std::mutex> frameLock(frameMutex);
    EndPipeline();
}

void CaptureSession::AbandonRecovery() {
    Guard lock(mutex);
    if (phase == Phase::kRecovering) {
        EndGeneration();
    }
    AwaitRecoverers(lock);
}

void CaptureSession::EndGeneration() {
    phase = Phase::kStopped;
    ++generation;
    wake.notify_all();
}

void CaptureSession::AwaitRecoverers(Guard& lock) {
    wake.wait(lock, [this] { return recoverers == 0; });
}

void CaptureSession::EndPipeline() {
    if (g_capturer != nullptr || consumer || g_encoder != nullptr) {
        std::lock_guard<std::mutex> platform(platformMutex);
        DestroyPipeline();
    }
}

// The new pipeline is held locally until it is complete, so that a failure
// or an exception on the way (allocation failure, a size the encoder
// refuses) leaves none at all.
CaptureSession::Pipeline CaptureSession::MakePipeline(const CaptureRequest& request, const SessionOptions& options,
                                                      SetUpLines lines, const char* doneLine,
                                                      CaptureResult& failure) {
    Pipeline pipeline;
    std::unique_ptr<DXGICapturer> capturer;
    std::unique_ptr<SharedOutputCapture::Consumer> joined;
    if (sharedOutputs != nullptr) {
        joined = JoinOutput(request, options, lines, failure);
    } else {
        capturer = SetUpCapturer(request, options, lines, failure);
    }
    if (!capturer && !joined) {
        return pipeline;
    }
    const int32_t frameWidth = capturer ? capturer->width : joined->Width();
    const int32_t frameHeight = capturer ? capturer->height : joined->Height();
    LogLine(doneLine + std::to_string(frameWidth) + "x" + std::to_string(frameHeight));
    try {
        pipeline.encoder =
            poolSource ? std::make_unique<TileEncoder>(frameWidth, frameHeight, kTileSize, poolSource(options.threads))
                       : std::make_unique<TileEncoder>(frameWidth, frameHeight, kTileSize, options.threads);
        pipeline.encoder->SetFrameQuality(options.quality, options.chroma == SessionOptions::kChroma444);
        // Only a refresh compares every byte with what was sent, and moves
        // shift the record by any number of rows.
        if (options.refreshMs == 0 && !options.moves) {
            pipeline.encoder->RecordSampledRowsOnly();
        }
    } catch (const std::invalid_argument&) {
        // A display too large to encode cannot be captured.
        failure = CaptureResult::Of(Kind::kPermanent, 0, "display too large to encode");
        return pipeline;
    }
    // A capturer of this session alone copies on this encoder's pool; the
    // encoder outlives every copy, as the pipeline ends the capturer first.
    // A shared capture outlives any one consumer's encoder, so it copies on
    // its own thread.
    if (capturer) {
        TileEncoder* encoder = pipeline.encoder.get();
        capturer->CopyInBands([encoder](size_t bands, const std::function<void(size_t)>& work) {
            encoder->RunOnPool(bands, work);
        });
        capturer->ReportMoves(options.moves);
        // The encoder reads the capturer's own picture, with no copy between;
        // both belong to this pipeline, and the session reads the picture
        // only under its frame lock, as it captures.
        capturer->LendMappedPicture(MappingsStay(PlatformProviderName()));
    } else if (options.moves) {
        joined->WantMoves();
    }
    pipeline.capturer = std::move(capturer);
    pipeline.consumer = std::move(joined);
    return pipeline;
}

std::unique_ptr<DXGICapturer> CaptureSession::SetUpCapturer(const CaptureRequest& request,
                                                            const SessionOptions& options, SetUpLines lines,
                                                            CaptureResult& failure) {
    auto capturer = std::make_unique<DXGICapturer>();
    capturer->UseHdr(options.hdr);
    if (!SetUp(*capturer, request, lines == SetUpLines::kWrite)) {
        const CaptureResult setUp = capturer->LastSetUp();
        failure = CaptureResult::Of(Kind::kPermanent, setUp.code, "set-up failed: " + setUp.reason);
        failure.step = setUp.step;
        failure.condition = setUp.condition;
        failure.advice = setUp.advice;
        return nullptr;
    }
    return capturer;
}

// The output is chosen before anything is set up: a second duplication of
// an output already captured may be refused.
std::unique_ptr<SharedOutputCapture::Consumer> CaptureSession::JoinOutput(const CaptureRequest& request,
                                                                          const SessionOptions& options,
                                                                          SetUpLines lines, CaptureResult& failure) {
    const std::optional<DisplayInfo> wanted = ChosenOutput(request);
    std::shared_ptr<SharedOutputCapture> live =
        wanted ? sharedOutputs->Find(wanted->adapter, wanted->output) : nullptr;
    if (live) {
        if (lines == SetUpLines::kWrite) {
            WriteSelectionLine(request);
        }
    } else {
        std::unique_ptr<DXGICapturer> capturer = SetUpCapturer(request, options, lines, failure);
        if (!capturer) {
            return nullptr;
        }
        live = std::make_shared<SharedOutputCapture>(std::move(capturer));
        sharedOutputs->Add(live);
    }
    return SharedOutputCapture::Join(live, platformMutex);
}

void CaptureSession::Install(Pipeline pipeline, const SessionOptions& pipelineOptions) {
    g_capturer = pipeline.capturer.release();
    consumer = std::move(pipeline.consumer);
    g_encoder = pipeline.encoder.release();
    running = pipelineOptions;
    // A new capturer's first frame rewrites every row of a fresh FrameData,
    // and a new encoder's burst sends every tile.
    frame = FrameData{};
    unencodedRows.clear();
    unencodedMoves.clear();
    capturedAhead = false;
    refresh = RefreshSchedule(running.refreshMs);
    capturerShapeSerial = 0;
    framedYet = false;
    // The new encoder's burst sends every tile anyway.
    keyframeWanted.store(false);
    Guard lock(mutex);
    output = g_capturer ? g_capturer->Output() : consumer->Output();
    width = g_capturer ? g_capturer->width : consumer->Width();
    height = g_capturer ? g_capturer->height : consumer->Height();
    protectedContentMasked = false;
    hdr = g_capturer ? g_capturer->Hdr() : consumer->Hdr();
    sdrWhiteNits = g_capturer ? g_capturer->SdrWhiteNits() : consumer->SdrWhiteNits();
}

void CaptureSession::DestroyPipeline() {
    delete g_capturer;
    g_capturer = nullptr;
    consumer.reset();
    delete g_encoder;
    g_encoder = nullptr;
    frame = FrameData{};
    unencodedRows.clear();
    unencodedMoves.clear();
    capturedAhead = false;
}

std::optional<SessionFrame> CaptureSession::NextFrame() { return NextFrame(generation.load()); }

std::optional<SessionFrame> CaptureSession::NextFrame(uint64_t askedIn) { return NextFrame(askedIn, FrameDeadline()); }

std::optional<SessionFrame> CaptureSession::NextFrame(uint64_t askedIn, TimePoint deadline) {
    {
        Guard lock(mutex);
        if (askedIn != generation.load()) {
            return std::nullopt;
        }
        if (phase == Phase::kRecovering) {
            // The recovery thread wakes this wait when it succeeds.
            clock.WaitUntil(lock, wake, deadline,
                            [&] { return generation.load() != askedIn || phase != Phase::kRecovering; });
        }
        if (phase != Phase::kCapturing || generation.load() != askedIn) {
            return std::nullopt;
        }
    }
    Guard frameLock(frameMutex);
    // Stopped, restarted or lost by another caller while this one waited.
    if (generation.load() != askedIn || (g_capturer == nullptr && !consumer)) {
        return std::nullopt;
    }
    return CaptureAndEncode(frameLock, deadline);
}

bool CaptureSession::CaptureAhead(uint64_t askedIn, TimePoint deadline) {
    {
        Guard lock(mutex);
        if (askedIn != generation.load() || phase != Phase::kCapturing) {
            return false;
        }
    }
    Guard frameLock(frameMutex);
    if (generation.load() != askedIn || (g_capturer == nullptr && !consumer)) {
        return false;
    }
    const TimePoint now = clock.Now();
    if (capturedAhead || running.maxFps > 0 || refresh.Due(now) || keyframeWanted.load() ||
        g_encoder->KeyframePending()) {
        return capturedAhead;
    }
    CaptureResult result;
    if (!CaptureInto(refresh.WaitMs(now, WaitMsLeft(now, deadline)), result)) {
        if (result.kind == Kind::kLost) {
            EnterRecovery(result);
        }
        return false;
    }
    capturedAhead = KeepCaptured(clock.Now());
    return capturedAhead;
}

// A capped session waits out the rest of its frame interval first; what
// changes meanwhile stays with the platform, which gathers it into the next
// frame it hands over.
std::optional<SessionFrame> CaptureSession::CaptureAndEncode(Guard& frameLock, TimePoint deadline) {
    if (!AwaitFrameInterval(frameLock, deadline)) {
        return std::nullopt;
    }
    std::optional<SessionFrame> out = CaptureAndEncodeNow(frameLock, deadline);
    if (out) {
        lastFrameAt = clock.Now();
        framedYet = true;
    }
    return out;
}

bool CaptureSession::AwaitFrameInterval(Guard& frameLock, TimePoint deadline) {
    if (running.maxFps <= 0 || !framedYet) {
        return true;
    }
    const TimePoint earliest = lastFrameAt + std::chrono::microseconds(1000000 / running.maxFps);
    if (clock.Now() >= earliest) {
        return true;
    }
    const uint64_t waitingIn = generation.load();
    frameLock.unlock();
    WaitOutBound(std::min(earliest, deadline));
    frameLock.lock();
    return generation.load() == waitingIn && (g_capturer != nullptr || consumer) && clock.Now() >= earliest;
}

std::optional<SessionFrame> CaptureSession::CaptureAndEncodeNow(Guard& frameLock, TimePoint deadline) {
    const TimePoint now = clock.Now();
    if (refresh.Due(now)) {
        return Refresh();
    }
    // A keyframe that the kept frame can give, or a frame captured ahead,
    // takes a newer frame only if one is there already.
    const bool keyframeFromKept = TakeKeyframeRequest();
    const bool keptAhead = std::exchange(capturedAhead, false);
    CaptureResult result;
    if (CaptureInto(keyframeFromKept || keptAhead ? 0 : refresh.WaitMs(now, WaitMsLeft(now, deadline)), result)) {
        return EncodeCaptured(keptAhead);
    }
    if (result.kind == Kind::kLost) {
        EnterRecovery(result);
        frameLock.unlock();
        WaitOutBound(deadline);
        return std::nullopt;
    }
    if (keyframeFromKept || keptAhead) {
        return EncodeKept();
    }
    return refresh.Due(clock.Now()) ? Refresh() : std::nullopt;
}

bool CaptureSession::CaptureInto(uint32_t waitMs, CaptureResult& result) {
    if (consumer) {
        // Takes the platform lock itself, after the shared capture's.
        if (consumer->CaptureFrame(frame, waitMs)) {
            return true;
        }
        result = consumer->LastCapture();
        if (result.kind == Kind::kLost) {
            std::lock_guard<std::mutex> platform(platformMutex);
            DestroyPipeline();
        }
        return false;
    }
    std::lock_guard<std::mutex> platform(platformMutex);
    if (g_capturer->CaptureFrame(frame, waitMs)) {
        // Mapped again by the encode that reads it, which may come later
        // (a frame captured ahead) or not at all (only the pointer moved).
        g_capturer->ReturnPicture(frame);
        return true;
    }
    if (g_capturer->TimedOut()) {
        result.kind = Kind::kNoFrame;
        return false;
    }
    result = g_capturer->LastCapture();
    if (result.kind == Kind::kLost) {
        DestroyPipeline();
    }
    return false;
}

bool CaptureSession::TakeKeyframeRequest() {
    if (keyframeWanted.exchange(false)) {
        g_encoder->RequestKeyframe();
    }
    return g_encoder->KeyframePending() && (g_capturer ? g_capturer->HasPicture(frame) : consumer->HasPicture());
}

// The kept frame's pixels, with the rows captured since the encoder last
// looked at them.
std::optional<SessionFrame> CaptureSession::EncodeKept() {
    // Moves the encoder takes are sent; should the frame then fail, the
    // receiver would miss them, so the next frame is a keyframe.
    std::vector<MoveRect> moves = std::move(unencodedMoves);
    unencodedMoves.clear();
    if (!moves.empty() && !g_encoder->ApplyMoves(moves)) {
        moves.clear();
    }
    ScopeGuard failed([this, &moves] {
        if (!moves.empty()) {
            g_encoder->RequestKeyframe();
        }
    });
    const uint8_t* pixels = BorrowPicture();
    ScopeGuard returned([this] { ReturnPicture(); });
    std::vector<Tile> tiles = g_encoder->EncodeFrame(pixels, unencodedRows);
    failed.Dismiss();
    unencodedRows.clear();
    return MakeFrame(std::move(tiles), std::move(moves));
}

bool CaptureSession::KeepCaptured(TimePoint now) {
    PublishPointer(g_capturer ? g_capturer->Pointer() : consumer->Pointer());
    {
        Guard lock(mutex);
        protectedContentMasked = g_capturer ? g_capturer->ProtectedContentMasked() : consumer->ProtectedContentMasked();
    }
    // Kept until an EncodeFrame has seen them: one that throws, or a frame
    // not encoded, leaves them for the next.
    AddRows(unencodedRows, frame.updatedRows);
    // A capture shared with a session that asked for moves reports them to
    // all; only a session that asked takes them.
    if (running.moves) {
        unencodedMoves.insert(unencodedMoves.end(), frame.moves.begin(), frame.moves.end());
    }
    if (!frame.updatedRows.empty()) {
        refresh.RowsUpdated(now);
        return true;
    }
    return g_encoder->FrameCount() < kKeyframeBurstFrames || g_encoder->KeyframePending();
}

// A frame captured ahead is encoded whatever the newer one brought.
std::optional<SessionFrame> CaptureSession::EncodeCaptured(bool keptAhead) {
    const TimePoint now = clock.Now();
    if (!KeepCaptured(now) && !keptAhead) {
        return refresh.Due(now) ? Refresh() : std::nullopt;
    }
    return EncodeKept();
}

std::optional<SessionFrame> CaptureSession::Refresh() {
    refresh.Refreshed();
    // The refresh sends what differs from the unmoved record, which is
    // what the receiver holds: moves not yet sent are no longer to be.
    unencodedMoves.clear();
    const uint8_t* pixels = BorrowPicture();
    ScopeGuard returned([this] { ReturnPicture(); });
    return MakeFrame(g_encoder->EncodeRefresh(pixels, running.refreshQuality));
}

const uint8_t* CaptureSession::BorrowPicture() {
    if (consumer) {
        return consumer->BorrowPicture(frame);
    }
    if (g_capturer != nullptr) {
        std::lock_guard<std::mutex> platform(platformMutex);
        g_capturer->LendAgain(frame);
    }
    return frame.Pixels();
}

void CaptureSession::ReturnPicture() {
    if (consumer) {
        consumer->ReturnPicture();
        return;
    }
    if (g_capturer != nullptr && frame.lent != nullptr) {
        std::lock_guard<std::mutex> platform(platformMutex);
        g_capturer->ReturnPicture(frame);
    }
}

std::optional<SessionFrame> CaptureSession::MakeFrame(std::vector<Tile> tiles, std::vector<MoveRect> moves) const {
    if (tiles.empty() && moves.empty()) {
        return std::nullopt;
    }
    SessionFrame out;
    out.timestamp = frame.timestamp;
    out.width = frame.width;
    out.height = frame.height;
    out.tiles = std::move(tiles);
    out.protectedContentMasked = g_capturer ? g_capturer->ProtectedContentMasked() : consumer->ProtectedContentMasked();
    if (running.moves) {
        out.moves = std::move(moves);
    }
    return out;
}

// Under frameMutex, the lost pipeline already gone. A session stopped or
// restarted while its frame was in flight is not recovered.
void CaptureSession::EnterRecovery(const CaptureResult& loss) {
    {
        Guard lock(mutex);
        if (phase != Phase::kCapturing) {
            return;
        }
        if (IsUsersAnswer(loss.code)) {
            EndGeneration();
            failure = CaptureResult::Of(Kind::kPermanent, loss.code, loss.reason);
            LogLine("[Native] Capture ended: " + loss.reason, LogLevel::kWarn);
            return;
        }
        try {
            // Counted after it exists (it cannot end before: it needs
            // `mutex`, held here).
            std::thread(&CaptureSession::Recover, this, generation.load()).detach();
            ++recoverers;
        } catch (const std::exception& error) {
            // Nothing will bring the capture back: it ends, and says why.
            EndGeneration();
            failure = CaptureResult::Of(Kind::kPermanent, E_OUTOFMEMORY,
                                        loss.reason + "; recovery could not start: " + error.what());
            return;
        }
        phase = Phase::kRecovering;
        recovery.Begin(clock.Now(), UnixMs(), loss);
    }
    LogLine("[Native] Capture lost: " + loss.reason + ", recovering", LogLevel::kWarn);
}

// Start and Stop end the wait early.
void CaptureSession::WaitOutBound(TimePoint deadline) {
    Guard lock(mutex);
    const uint64_t waitingIn = generation.load();
    clock.WaitUntil(lock, wake, deadline, [&] { return generation.load() != waitingIn; });
}

// Under frameMutex: the capturer's pointer as the latest frame left it.
void CaptureSession::PublishPointer(const PointerState& latest) {
    const bool newShape = latest.shapeSerial != capturerShapeSerial;
    capturerShapeSerial = latest.shapeSerial;
    Guard lock(mutex);
    pointer.x = latest.x;
    pointer.y = latest.y;
    pointer.visible = latest.visible;
    pointerSeen = true;
    if (newShape) {
        pointer.shape = latest.shape;
        ++shapeSerial;
    }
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
        CaptureResult failed;
        Pipeline pipeline = Attempt(wanted, wantedOptions, lines, failed);
        done = Adopt(lostIn, pipeline, wantedOptions, failed);
        if (pipeline.Captures() || pipeline.encoder) {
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
                                                 SetUpLines lines, CaptureResult& failed) {
    try {
        std::lock_guard<std::mutex> platform(platformMutex);
        // This thread is the module's own: it may follow the input desktop,
        // which a process with the right (SYSTEM in the console session)
        // can duplicate while the secure desktop shows. Without the right
        // it stays where it is, and the set-up fails until the desktop is
        // back.
        CurrentDesktopConditions().FollowInputDesktop();
        return MakePipeline(wanted, wantedOptions, lines, "[Native] Capture recovered: ", failed);
    } catch (const std::bad_alloc& exception) {
        failed = CaptureResult::Of(Kind::kTemporary, E_OUTOFMEMORY, std::string("set-up failed: ") + exception.what());
    } catch (const std::exception& exception) {
        failed = CaptureResult::Of(Kind::kTemporary, 0, std::string("set-up failed: ") + exception.what());
    } catch (...) {
        failed = CaptureResult::Of(Kind::kTemporary, 0, "set-up failed");
    }
    return Pipeline{};
}

bool CaptureSession::AwaitAttempt(uint64_t lostIn, CaptureRequest& wanted, SessionOptions& wantedOptions) {
    Guard lock(mutex);
    clock.WaitUntil(lock, wake, recovery.NextAttempt(), [&] { return generation.load() != lostIn; });
    wanted = request;
    wantedOptions = options;
    return generation.load() == lostIn;
}

// Takes `pipeline` unless its session ended meanwhile; true when the
// recovery is over either way.
bool CaptureSession::Adopt(uint64_t lostIn, Pipeline& pipeline, const SessionOptions& pipelineOptions,
                           const CaptureResult& failed) {
    if (!pipeline.Captures()) {
        {
            Guard lock(mutex);
            if (generation.load() != lostIn) {
                return true;
            }
            // A refusal of the user's (a dialog the attempt showed) ends
            // it too: asking again would ask the user again.
            if (!FailureReason::IsPermanent(failed) && !IsUsersAnswer(failed.code)) {
                recovery.AttemptFailed(clock.Now(), failed);
                return false;
            }
            // Nothing will bring the capture back: it ends, and says why.
            EndGeneration();
            failure = failed;
        }
        LogLine("[Native] Capture cannot recover: " + FailureReason::Of(failed).token, LogLevel::kError);
        return true;
    }
    std::lock_guard<std::mutex> frameLock(frameMutex);
    if (generation.load() != lostIn) {
        return true;
    }
    // A Stop from here on waits for frameMutex, then ends this pipeline.
    Install(std::move(pipeline), pipelineOptions);
    Guard lock(mutex);
    if (generation.load() == lostIn) {
        phase = Phase::kCapturing;
        ++recoveries;
        wake.notify_all();
    }
    return true;
}

SessionState CaptureSession::State() {
    Guard lock(mutex);
    SessionState state;
    state.phase = phase;
    state.recoveries = recoveries;
    switch (phase) {
    case Phase::kCapturing:
        state.output = output;
        state.width = width;
        state.height = height;
        state.protectedContentMasked = protectedContentMasked;
        state.hdr = hdr;
        state.sdrWhiteNits = sdrWhiteNits;
        break;
    case Phase::kRecovering:
        state.lostAtMs = recovery.LostAtMs();
        state.lastError = recovery.LastError();
        state.failure = recovery.Latest();
        break;
    case Phase::kStopped:
        state.failure = failure;
        break;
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
