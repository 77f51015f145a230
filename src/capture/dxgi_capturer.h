#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "capture/display_info.h"
#include "common/capture_result.h"
#include "common/log_sink.h"
#include "capture/frame_data.h"
#include "capture/frame_metadata.h"
#include "capture/hdr_mode.h"
#include "capture/hdr_tone_map.h"
#include "capture/move_detector.h"
#include "capture/orientation.h"
#include "capture/pointer_state.h"
#include "common/com_ref.h"
#include "platform/dxgi.h"

// Copies the picture of one display output through DXGI Desktop Duplication.
// Set it up with Initialize or InitializeAtPosition, read width and height,
// then call CaptureFrame for each frame, with the same FrameData every time
// so that only the rows that changed are copied.
//
// A set-up whose DuplicateOutput answers DXGI_ERROR_UNSUPPORTED (a
// hybrid-graphics laptop, the device on the GPU that does not scan the
// output out) tries a device of each other adapter, least power first, and
// keeps the first that duplicates it; its set-up lines then add one line a
// retry.
class DXGICapturer {
public:
    DXGICapturer();
    ~DXGICapturer();

    DXGICapturer(const DXGICapturer&) = delete;
    DXGICapturer& operator=(const DXGICapturer&) = delete;

    // Whether the set-ups that follow write their console lines (they do
    // unless told otherwise): a caller retrying the same set-up has already
    // shown why it fails.
    void WriteSetUpLines(bool write) { setUpLines = write; }
    // What the set-ups that follow do with an output in HDR; kOff (the
    // 8-bit DuplicateOutput path) unless told otherwise.
    void UseHdr(HdrMode mode) { hdrMode = mode; }
    // Whether CaptureFrame fills FrameData::moves (it does not unless told):
    // the platform's move rectangles where it reports them, else shifts
    // found in its dirty rectangles on an unturned output.
    void ReportMoves(bool report) { reportMoves = report; }
    // Whether CaptureFrame may lend FrameData its mapped picture
    // (FrameData::lent) instead of copying it (it does not unless told).
    // The staging texture then stays mapped until ReturnPicture, the next
    // CaptureFrame that copies a new picture into it, or ReleaseResources:
    // a caller reads the lent rows only until then, and only on a platform
    // that keeps a mapped picture as it is while it stays mapped past the
    // frame's release. Only an 8-bit, unturned picture whose mapped rows are
    // packed is lent, and none while moves are reported, whose search reads
    // the previous picture after the new one has landed.
    void LendMappedPicture(bool lend) { lendPicture = lend; }
    // Unmaps a picture lent to `frame`, which keeps none until LendAgain:
    // a platform may hold back its writers while a texture is mapped.
    void ReturnPicture(FrameData& frame) { EndLoan(&frame); }
    // Maps the staging texture again for `frame`, when it holds the picture
    // last lent to it and nothing was copied into it since; true when
    // `frame` then has its picture lent, or never had it lent.
    bool LendAgain(FrameData& frame);
    // Whether `frame` has a picture, lent or not, or one LendAgain can lend.
    bool HasPicture(const FrameData& frame) const;

    // Set-up on output `outputIndex` of the default hardware adapter.
    bool Initialize(uint32_t outputIndex);
    // Set-up on the first output whose desktop rectangle holds (x, y);
    // falls back to Initialize(0) when none does.
    bool InitializeAtPosition(int32_t x, int32_t y);
    // Waits up to `timeoutMs` for the next desktop frame and writes it into
    // `frame`, upright. False when there is none, or on any failure; `frame`
    // is then left unchanged, but for a lent picture that a failure after the
    // copy to the staging texture took back (`frame` then has none). True
    // with `frame.updatedRows` empty when only the pointer changed. Frame and
    // mapping are handed back on every path (but the mapping of a lent picture);
    // an exception from the standard library (allocation) passes through
    // with the capturer still usable.
    // Only the rows that changed are rewritten when `frame` is the one this
    // capturer wrote last, untouched since: its pixels must not be written
    // by anyone else, or moved from.
    bool CaptureFrame(FrameData& frame, uint32_t timeoutMs);
    // How a large copy is spread over threads: called with a number of
    // bands and the work of band i, it returns once every band's work is
    // done (rethrowing the first exception of any). Without one, or for a
    // small copy, the capturer copies on its caller's thread.
    using BandRunner = std::function<void(size_t bands, const std::function<void(size_t band)>& work)>;
    void CopyInBands(BandRunner runner) { bandRunner = std::move(runner); }

    // Releases the staging texture, duplication, context and device, in
    // that order. `width` and `height` keep their values.
    void ReleaseResources();

    // What the last CaptureFrame came to: kOk for a frame (possibly only a
    // pointer update), kNoFrame when none came within the wait, kTemporary
    // when this frame failed and the next call may deliver one, kLost when
    // the duplication is gone and everything is released (only a new set-up
    // helps; it stays so until then).
    CaptureResult LastCapture() const;
    // Whether the last CaptureFrame found no new frame within its wait: the
    // commonest answer, told without making LastCapture's text.
    bool TimedOut() const { return lastOutcome == Outcome::Timeout; }
    // What the last set-up came to: kOk, or kPermanent with the platform
    // result that failed it.
    CaptureResult LastSetUp() const;
    // The pointer as of the last frame acquired (a frame that failed after
    // its acquisition still reports where the pointer went).
    const PointerState& Pointer() const { return pointer; }
    // The output chosen by the last successful set-up.
    DisplayInfo Output() const { return output; }
    // Whether the platform masked protected content (DRM video) in the
    // picture as of the last frame with a desktop update: that part of the
    // frame is black.
    bool ProtectedContentMasked() const { return protectedContentMasked; }
    // How the last successful set-up's frames come about, and the SDR white
    // level its tone map uses (kToneMapped only).
    HdrState Hdr() const { return hdr; }
    float SdrWhiteNits() const { return toneMap ? toneMap->SdrWhiteNits() : 0.0f; }
    // Every output of every adapter, in enumeration order. Writes nothing.
    static std::vector<DisplayInfo> ListDisplays();
    // The same, from `factory`'s adapters.
    static std::vector<DisplayInfo> ListDisplays(IDXGIFactory1* factory);

private:
    enum class Outcome { Frame, Timeout, Lost, Failed };

    bool CreateDuplication(ComRef<IDXGIOutput> chosen);
    bool DuplicateOnOtherAdapter(IDXGIOutput1* output1);
    std::vector<ComRef<IDXGIAdapter1>> OtherAdapters();
    bool DeviceAdapterLuid(LUID& luid);
    bool DuplicateInHdr(IDXGIOutput* chosen);
    void ToneMapRows(const uint8_t* image, size_t pitch, uint8_t* frame);
    void BeginSetUp();
    bool SetUpFailed(HRESULT result, CaptureResult::Step step);
    // Logs a line of the set-up, unless the set-ups write none.
    void SetUpLine(const std::string& line, LogLevel level = LogLevel::kInfo);
    void SetUpWideLine(const std::wstring& line);
    bool Fail(Outcome outcome, HRESULT result);
    bool PlanCopy(bool wholeFrame, const DXGI_OUTDUPL_FRAME_INFO& info);
    bool Deliver(FrameData& frame, const DXGI_OUTDUPL_FRAME_INFO& info);
    bool CreateStagingTexture(ID3D11Texture2D* desktopTexture);
    bool CopyMapped(FrameData& frame);
    // Whether the mapping just made can be lent to the frame instead of copied.
    bool CanLend(const D3D11_MAPPED_SUBRESOURCE& mapped) const;
    // Unmaps the staging texture if it is lent, taking it back from `frame`
    // (null: the frame is gone).
    void EndLoan(FrameData* frame);
    // Fills `bands` from `rowsToCopy`; false when the copy stays on the
    // caller's thread.
    bool CutIntoBands(const std::vector<RowSpan>& rowsToCopy);
    bool FindMoves(const uint8_t* image, size_t pitch, FrameData& before);
    void CoalesceDamage();
    bool IsKnownTarget(const FrameData& frame) const;
    void UpdatePointer(const DXGI_OUTDUPL_FRAME_INFO& info);
    void ReadPointerShape(UINT size);

    ComRef<ID3D11Device> device;
    ComRef<ID3D11DeviceContext> context;
    ComRef<IDXGIOutputDuplication> duplication;
    ComRef<ID3D11Texture2D> stagingTexture;

public:
    // Size of the frames CaptureFrame delivers, upright (a portrait output
    // turned by 90 or 270 degrees has its mode's width and height swapped),
    // valid after a successful set-up.
    int32_t width;
    int32_t height;

private:
    bool setUpLines;
    HRESULT setUpResult;
    CaptureResult::Step setUpStep = CaptureResult::Step::kNone;
    // What the session and the desktop said about the set-up's failure, or
    // about the loss.
    CaptureResult::Condition setUpCondition = CaptureResult::Condition::kNone;
    CaptureResult::Condition lossCondition = CaptureResult::Condition::kNone;
    bool protectedContentMasked = false;
    // What the user can do about the last set-up's failure, if anything.
    std::string setUpAdvice;
    bool lost;
    Outcome lastOutcome;
    HRESULT lastResult;
    PointerState pointer;
    DisplayInfo output;
    Orientation orientation;
    FrameMetadata metadata;
    std::vector<RowSpan> changedRows;
    BandRunner bandRunner;
    std::vector<RowSpan> bands;  // changedRows cut up for bandRunner
    // Whether changedRows came from the frame's metadata, which names the
    // only changes since the frame written last.
    bool rowsFromMetadata = false;
    bool reportMoves = false;
    bool lendPicture = false;
    // Set while the staging texture stays mapped for the frame written last.
    bool lentOut = false;
    // Set while the staging texture holds the picture last lent to
    // lastTarget, mapped or not.
    bool pictureHeld = false;
    MoveDetector moveDetector;
    std::vector<MoveRect> foundMoves;
    std::vector<RECT> damaged;  // the frame's dirty rectangles, joined
    std::vector<RowSpan> rowsNotCopied;  // of changedRows, what the search for moves left
    std::vector<uint8_t> shapeBuffer;
    HdrMode hdrMode = HdrMode::kOff;
    HdrState hdr = HdrState::kSdr;
    // Set while the duplication hands out FP16 frames.
    std::unique_ptr<HdrToneMap> toneMap;
    // A turned output's tone-mapped desktop image, before it is turned.
    std::vector<uint8_t> toneMappedImage;
    // The FrameData written last and its pixel storage: any other target
    // holds none of the earlier frames, so it gets everything.
    const FrameData* lastTarget;
    const uint8_t* lastPixels;
    // Set while a frame is acquired and cleared once it was delivered: a
    // frame that failed took its changes with it, so the next copy is whole.
    bool wholeFrameDue;
};
