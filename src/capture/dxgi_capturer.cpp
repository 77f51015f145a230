#include "capture/dxgi_capturer.h"

#include "capture/desktop_conditions.h"
#include "capture/display_settings.h"
#include "capture/pointer_shape_conversion.h"
#include "capture/result_text.h"
#include "common/log_sink.h"
#include "common/scope_guard.h"
#include "common/wide_text.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <tuple>
#include <utility>

namespace {

std::wstring AdapterName(const DXGI_ADAPTER_DESC1& desc) {
    return FieldText(desc.Description, sizeof(desc.Description) / sizeof(desc.Description[0]));
}

// Wide text: the adapter's name is the platform's.
std::wstring AdapterLine(UINT index, const DXGI_ADAPTER_DESC1& desc) {
    return L"[DXGICapturer] Adapter " + std::to_wstring(index) + L": " + AdapterName(desc);
}

std::string OutputLine(UINT adapterIndex, UINT outputIndex, const RECT& rect) {
    return "[DXGICapturer] Adapter " + std::to_string(adapterIndex) + " Output " + std::to_string(outputIndex) +
           ": (" + std::to_string(static_cast<int32_t>(rect.left)) + "," +
           std::to_string(static_cast<int32_t>(rect.top)) + ") - (" +
           std::to_string(static_cast<int32_t>(rect.right)) + "," +
           std::to_string(static_cast<int32_t>(rect.bottom)) + ")";
}

// "887a0026": lower case, no leading zeros.
std::string Hex(HRESULT result) {
    char text[16];
    std::snprintf(text, sizeof(text), "%x", static_cast<unsigned>(result));
    return text;
}

std::wstring WideHex(HRESULT result) {
    const std::string text = Hex(result);
    return std::wstring(text.begin(), text.end());
}

// What to do when no adapter's device can duplicate the output.
const char* const kPowerSavingAdvice =
    "No graphics adapter can duplicate this display. On a laptop with two GPUs, open Windows' graphics settings "
    "(Settings > System > Display > Graphics), set this app to \"Power saving\", and start it again.";

bool Contains(const RECT& rect, int32_t x, int32_t y) {
    return static_cast<int32_t>(rect.left) <= x && x < static_cast<int32_t>(rect.right) &&
           static_cast<int32_t>(rect.top) <= y && y < static_cast<int32_t>(rect.bottom);
}

// Direct3D 11's largest texture side: no desktop image is larger, so a
// mode that is cannot be copied, and must not size the frames.
constexpr UINT kMaxModeSide = 16384;
// Dirty rectangles a frame looks for moves in: a scroll damages one or a
// few; a frame of many small changes has none worth the search.
constexpr size_t kMaxMoveRects = 16;

const D3D_FEATURE_LEVEL kFeatureLevels[] = {D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1};

// Whether the mapped texture has `height` rows of `width` pixels of
// `pixelBytes` each to read. An empty frame reads nothing and needs nothing.
bool MappingHolds(ID3D11Texture2D* texture, const D3D11_MAPPED_SUBRESOURCE& mapped, int32_t width,
                  int32_t height, size_t pixelBytes) {
    if (width <= 0 || height <= 0) {
        return true;
    }
    D3D11_TEXTURE2D_DESC desc{};
    texture->GetDesc(&desc);
    return mapped.pData != nullptr && desc.Width >= static_cast<UINT>(width) &&
           desc.Height >= static_cast<UINT>(height) && mapped.RowPitch >= static_cast<size_t>(width) * pixelBytes;
}

// One FP16 pixel: four half floats.
constexpr size_t kHdrPixelBytes = 8;

const DXGI_FORMAT kHdrFormats[] = {DXGI_FORMAT_R16G16B16A16_FLOAT, DXGI_FORMAT_B8G8R8A8_UNORM};

// The fall-back is the process's lasting condition: told once.
void NoteNotDpiAware() {
    static std::atomic<bool> told{false};
    if (!told.exchange(true)) {
        LogLine("[DXGICapturer] The output is in HDR but the process is not per-monitor DPI aware: "
                "capturing DuplicateOutput's 8-bit picture instead of tone-mapping the HDR one",
                LogLevel::kWarn);
    }
}

}  // namespace

DXGICapturer::DXGICapturer()
    : width(0),
      height(0),
      setUpLines(true),
      setUpResult(E_FAIL),
      lost(false),
      lastOutcome(Outcome::Failed),
      lastResult(S_OK),
      lastTarget(nullptr),
      lastPixels(nullptr),
      wholeFrameDue(true) {}

DXGICapturer::~DXGICapturer() { ReleaseResources(); }

void DXGICapturer::ReleaseResources() {
    EndLoan(nullptr);
    pictureHeld = false;
    stagingTexture.Reset();
    duplication.Reset();
    context.Reset();
    device.Reset();
}

void DXGICapturer::BeginSetUp() {
    ReleaseResources();
    setUpResult = E_FAIL;
    setUpStep = CaptureResult::Step::kNone;
    setUpCondition = CaptureResult::Condition::kNone;
    lossCondition = CaptureResult::Condition::kNone;
    protectedContentMasked = false;
    setUpAdvice.clear();
    lost = false;
    lastOutcome = Outcome::Failed;
    lastResult = S_OK;
    wholeFrameDue = true;
    pointer = PointerState{};
    output = DisplayInfo{};
    hdr = HdrState::kSdr;
    toneMap.reset();
}

bool DXGICapturer::SetUpFailed(HRESULT result, CaptureResult::Step step) {
    setUpResult = result;
    setUpStep = step;
    setUpCondition = ExplainFailure(CurrentDesktopConditions(), result, step);
    // Where the session or the desktop explains the failure, no graphics
    // setting would mend it.
    if (setUpCondition != CaptureResult::Condition::kNone) {
        setUpAdvice.clear();
    }
    return false;
}

void DXGICapturer::SetUpLine(const std::string& line, LogLevel level) {
    if (setUpLines) {
        LogLine(line, level);
    }
}

void DXGICapturer::SetUpWideLine(const std::wstring& line) {
    if (setUpLines) {
        LogWideLine(line);
    }
}

bool DXGICapturer::InitializeAtPosition(int32_t x, int32_t y) {
    BeginSetUp();

    ComRef<IDXGIFactory1> factory;
    const HRESULT created = CreateDXGIFactory1(IID_IDXGIFactory1, factory.PutVoid());
    if (FAILED(created)) {
        SetUpLine("[DXGICapturer] Failed to create DXGI Factory", LogLevel::kError);
        return SetUpFailed(created, CaptureResult::Step::kPlatform);
    }

    // Each enumeration's Put releases the adapter or output looked at before.
    ComRef<IDXGIAdapter1> matchAdapter;
    ComRef<IDXGIOutput> matchOutput;
    DisplayInfo matchInfo;
    ComRef<IDXGIAdapter1> adapter;
    for (UINT a = 0; !matchOutput && SUCCEEDED(factory->EnumAdapters1(a, adapter.Put())); ++a) {
        DXGI_ADAPTER_DESC1 adapterDesc{};
        adapter->GetDesc1(&adapterDesc);
        SetUpWideLine(AdapterLine(a, adapterDesc));

        ComRef<IDXGIOutput> output;
        for (UINT o = 0; SUCCEEDED(adapter->EnumOutputs(o, output.Put())); ++o) {
            DXGI_OUTPUT_DESC outputDesc{};
            output->GetDesc(&outputDesc);
            SetUpLine(OutputLine(a, o, outputDesc.DesktopCoordinates));
            if (Contains(outputDesc.DesktopCoordinates, x, y)) {
                SetUpLine("[DXGICapturer] Found matching output!");
                matchOutput = std::move(output);
                matchInfo = DescribeOutput(a, o, outputDesc);
                break;
            }
        }

        if (matchOutput) {
            matchAdapter = std::move(adapter);
        }
    }
    factory.Reset();

    if (!matchOutput) {
        SetUpLine("[DXGICapturer] No output found for position (" + std::to_string(x) + "," + std::to_string(y) +
                  "), using default");
        return Initialize(0);
    }

    D3D_FEATURE_LEVEL featureLevel{};
    HRESULT hr = D3D11CreateDevice(matchAdapter.get(), D3D_DRIVER_TYPE_UNKNOWN, nullptr, 0, kFeatureLevels, 2,
                                   D3D11_SDK_VERSION, device.Put(), &featureLevel, context.Put());
    matchAdapter.Reset();
    if (FAILED(hr)) {
        // A failed creation hands out nothing; make sure no stray value
        // written by the provider is released later.
        device.Forget();
        context.Forget();
        SetUpLine("[DXGICapturer] Failed to create D3D11 device for adapter", LogLevel::kError);
        return SetUpFailed(hr, CaptureResult::Step::kPlatform);
    }
    output = matchInfo;
    return CreateDuplication(std::move(matchOutput));
}

bool DXGICapturer::Initialize(uint32_t outputIndex) {
    BeginSetUp();

    D3D_FEATURE_LEVEL featureLevel{};
    HRESULT hr = D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, kFeatureLevels, 2,
                                   D3D11_SDK_VERSION, device.Put(), &featureLevel, context.Put());
    if (FAILED(hr)) {
        device.Forget();
        context.Forget();
        return SetUpFailed(hr, CaptureResult::Step::kPlatform);
    }

    ComRef<IDXGIDevice> dxgiDevice;
    hr = device->QueryInterface(IID_IDXGIDevice, dxgiDevice.PutVoid());
    if (FAILED(hr)) {
        return SetUpFailed(hr, CaptureResult::Step::kPlatform);
    }

    ComRef<IDXGIAdapter> adapter;
    hr = dxgiDevice->GetParent(IID_IDXGIAdapter, adapter.PutVoid());
    dxgiDevice.Reset();
    if (FAILED(hr)) {
        return SetUpFailed(hr, CaptureResult::Step::kPlatform);
    }

    ComRef<IDXGIOutput> chosen;
    hr = adapter->EnumOutputs(outputIndex, chosen.Put());
    adapter.Reset();
    if (FAILED(hr)) {
        return SetUpFailed(hr, CaptureResult::Step::kOutput);
    }
    // The default device is made on the first adapter that EnumAdapters1
    // lists, so this is output `outputIndex` of adapter 0.
    DXGI_OUTPUT_DESC desc{};
    chosen->GetDesc(&desc);
    output = DescribeOutput(0, outputIndex, desc);
    return CreateDuplication(std::move(chosen));
}

// An output in HDR, with tone mapping asked for, in a per-monitor DPI aware
// process: a duplication that hands out FP16 frames where the output has
// them. False, with nothing made, for every other output (the caller then
// duplicates it as always).
bool DXGICapturer::DuplicateInHdr(IDXGIOutput* chosen) {
    if (hdrMode != HdrMode::kToneMap) {
        hdr = HdrState::kOff;
        return false;
    }
    ComRef<IDXGIOutput6> output6;
    if (FAILED(chosen->QueryInterface(IID_IDXGIOutput6, output6.PutVoid()))) {
        output6.Forget();
        return false;
    }
    DXGI_OUTPUT_DESC1 desc{};
    if (FAILED(output6->GetDesc1(&desc)) || desc.ColorSpace != DXGI_COLOR_SPACE_RGB_FULL_G2084_NONE_P2020) {
        return false;
    }
    if (!ProcessIsPerMonitorDpiAware()) {
        hdr = HdrState::kNotDpiAware;
        NoteNotDpiAware();
        return false;
    }
    const HRESULT hr = output6->DuplicateOutput1(device.get(), 0, 2, kHdrFormats, duplication.Put());
    if (FAILED(hr)) {
        duplication.Forget();
        SetUpLine("[DXGICapturer] DuplicateOutput1 failed: 0x" + Hex(hr) + "; trying DuplicateOutput",
                  LogLevel::kWarn);
        return false;
    }
    DXGI_OUTDUPL_DESC duplDesc{};
    duplication->GetDesc(&duplDesc);
    if (duplDesc.ModeDesc.Format == DXGI_FORMAT_R16G16B16A16_FLOAT) {
        hdr = HdrState::kToneMapped;
        toneMap = std::make_unique<HdrToneMap>(::SdrWhiteNits(desc.DeviceName));
    }
    return true;
}

bool DXGICapturer::CreateDuplication(ComRef<IDXGIOutput> chosen) {
    ComRef<IDXGIOutput1> output1;
    HRESULT hr = chosen->QueryInterface(IID_IDXGIOutput1, output1.PutVoid());
    if (FAILED(hr)) {
        output = DisplayInfo{};
        return SetUpFailed(hr, CaptureResult::Step::kDuplication);
    }

    hr = DuplicateInHdr(chosen.get()) ? S_OK : output1->DuplicateOutput(device.get(), duplication.Put());
    chosen.Reset();
    if (FAILED(hr)) {
        duplication.Forget();
        SetUpLine("[DXGICapturer] DuplicateOutput failed: 0x" + Hex(hr), LogLevel::kError);
        if (hr == DXGI_ERROR_UNSUPPORTED && DuplicateOnOtherAdapter(output1.get())) {
            hr = S_OK;
        }
    }
    output1.Reset();
    if (FAILED(hr)) {
        output = DisplayInfo{};
        return SetUpFailed(hr, CaptureResult::Step::kDuplication);
    }

    DXGI_OUTDUPL_DESC duplDesc{};
    duplication->GetDesc(&duplDesc);
    if (duplDesc.ModeDesc.Width > kMaxModeSide || duplDesc.ModeDesc.Height > kMaxModeSide) {
        SetUpLine("[DXGICapturer] Output mode " + std::to_string(duplDesc.ModeDesc.Width) + "x" +
                      std::to_string(duplDesc.ModeDesc.Height) + " is larger than " + std::to_string(kMaxModeSide) +
                      "x" + std::to_string(kMaxModeSide),
                  LogLevel::kError);
        duplication.Reset();
        toneMap.reset();
        output = DisplayInfo{};
        return SetUpFailed(DXGI_ERROR_UNSUPPORTED, CaptureResult::Step::kDuplication);
    }
    // The mode and the desktop image keep the output's unturned
    // orientation; frames are delivered upright.
    output.rotation = RotationDegrees(duplDesc.Rotation);
    orientation = Orientation(static_cast<int32_t>(duplDesc.ModeDesc.Width),
                              static_cast<int32_t>(duplDesc.ModeDesc.Height), output.rotation);
    width = orientation.UprightWidth();
    height = orientation.UprightHeight();
    // The size the frames have, which is the mode's for an unturned output.
    SetUpLine("[DXGICapturer] Successfully initialized: " + std::to_string(width) + "x" + std::to_string(height));
    setUpResult = S_OK;
    return true;
}

// A hybrid-graphics laptop: the process's device is on one GPU and the
// display is scanned out by the other, and DuplicateOutput answers
// DXGI_ERROR_UNSUPPORTED. A device of the GPU that scans it out duplicates
// it; which one that is DXGI does not say, so each other adapter is tried,
// the one using least power (the integrated GPU, which usually drives the
// built-in panel) first. The frames then come from that device: its own
// staging texture and context copy them to memory, so nothing has to cross
// from one GPU to the other.
bool DXGICapturer::DuplicateOnOtherAdapter(IDXGIOutput1* output1) {
    const std::vector<ComRef<IDXGIAdapter1>> others = OtherAdapters();
    for (const ComRef<IDXGIAdapter1>& adapter : others) {
        DXGI_ADAPTER_DESC1 desc{};
        adapter->GetDesc1(&desc);
        const std::wstring retry = L"[DXGICapturer] DuplicateOutput with a device on " + AdapterName(desc) + L": ";
        ComRef<ID3D11Device> otherDevice;
        ComRef<ID3D11DeviceContext> otherContext;
        D3D_FEATURE_LEVEL featureLevel{};
        HRESULT hr = D3D11CreateDevice(adapter.get(), D3D_DRIVER_TYPE_UNKNOWN, nullptr, 0, kFeatureLevels, 2,
                                       D3D11_SDK_VERSION, otherDevice.Put(), &featureLevel, otherContext.Put());
        if (FAILED(hr)) {
            otherDevice.Forget();
            otherContext.Forget();
            SetUpWideLine(retry + L"no device: 0x" + WideHex(hr));
            continue;
        }
        hr = output1->DuplicateOutput(otherDevice.get(), duplication.Put());
        if (FAILED(hr)) {
            duplication.Forget();
            SetUpWideLine(retry + L"failed: 0x" + WideHex(hr));
            continue;
        }
        SetUpWideLine(retry + L"duplicating");
        // The duplication belongs to this device: so do the staging texture
        // and the copies from now on.
        context = std::move(otherContext);
        device = std::move(otherDevice);
        return true;
    }
    if (!others.empty()) {
        setUpAdvice = kPowerSavingAdvice;
    }
    return false;
}

// Every adapter but the one of the capturer's device, least power first
// where the factory can order them (IDXGIFactory6), else in the order of
// EnumAdapters1. None when the adapters cannot be enumerated.
std::vector<ComRef<IDXGIAdapter1>> DXGICapturer::OtherAdapters() {
    std::vector<ComRef<IDXGIAdapter1>> others;
    LUID own{};
    if (!DeviceAdapterLuid(own)) {
        return others;
    }
    ComRef<IDXGIFactory1> factory;
    if (FAILED(CreateDXGIFactory1(IID_IDXGIFactory1, factory.PutVoid()))) {
        factory.Forget();
        return others;
    }
    ComRef<IDXGIFactory6> factory6;
    if (FAILED(factory->QueryInterface(IID_IDXGIFactory6, factory6.PutVoid()))) {
        factory6.Forget();
    }
    for (UINT a = 0;; ++a) {
        ComRef<IDXGIAdapter1> adapter;
        const HRESULT hr = factory6 ? factory6->EnumAdapterByGpuPreference(a, DXGI_GPU_PREFERENCE_MINIMUM_POWER,
                                                                           IID_IDXGIAdapter1, adapter.PutVoid())
                                    : factory->EnumAdapters1(a, adapter.Put());
        if (FAILED(hr)) {
            adapter.Forget();
            break;
        }
        DXGI_ADAPTER_DESC1 desc{};
        if (SUCCEEDED(adapter->GetDesc1(&desc)) &&
            (desc.AdapterLuid.LowPart != own.LowPart || desc.AdapterLuid.HighPart != own.HighPart)) {
            others.push_back(std::move(adapter));
        }
    }
    return others;
}

bool DXGICapturer::DeviceAdapterLuid(LUID& luid) {
    ComRef<IDXGIDevice> dxgiDevice;
    if (FAILED(device->QueryInterface(IID_IDXGIDevice, dxgiDevice.PutVoid()))) {
        dxgiDevice.Forget();
        return false;
    }
    ComRef<IDXGIAdapter> adapter;
    if (FAILED(dxgiDevice->GetParent(IID_IDXGIAdapter, adapter.PutVoid()))) {
        adapter.Forget();
        return false;
    }
    ComRef<IDXGIAdapter1> adapter1;
    if (FAILED(adapter->QueryInterface(IID_IDXGIAdapter1, adapter1.PutVoid()))) {
        adapter1.Forget();
        return false;
    }
    DXGI_ADAPTER_DESC1 desc{};
    if (FAILED(adapter1->GetDesc1(&desc))) {
        return false;
    }
    luid = desc.AdapterLuid;
    return true;
}

bool DXGICapturer::Fail(Outcome outcome, HRESULT result) {
    lastOutcome = outcome;
    lastResult = result;
    return false;
}

bool DXGICapturer::CaptureFrame(FrameData& frame, uint32_t timeoutMs) {
    if (!duplication) {
        return Fail(lost ? Outcome::Lost : Outcome::Failed, lost ? lastResult : E_POINTER);
    }

    DXGI_OUTDUPL_FRAME_INFO frameInfo{};
    ComRef<IDXGIResource> acquired;
    HRESULT hr = duplication->AcquireNextFrame(timeoutMs, &frameInfo, acquired.Put());
    if (hr == DXGI_ERROR_WAIT_TIMEOUT) {
        return Fail(Outcome::Timeout, hr);
    }
    if (FAILED(hr)) {
        // Whatever else went wrong, the duplication cannot be trusted to
        // deliver again: a failure taken for harmless would leave the
        // session frozen on its last picture.
        ReleaseResources();
        lost = true;
        lossCondition = ExplainFailure(CurrentDesktopConditions(), hr, CaptureResult::Step::kNone);
        return Fail(Outcome::Lost, hr);
    }

    IDXGIOutputDuplication* acquiredFrom = duplication.get();
    ScopeGuard releaseFrame([acquiredFrom] { acquiredFrom->ReleaseFrame(); });
    // Held from here on, after the guard: on every way out the frame's
    // desktop image is released before the frame is handed back.
    ComRef<IDXGIResource> desktopResource = std::move(acquired);
    const bool wholeFrame = wholeFrameDue || !stagingTexture || !IsKnownTarget(frame);
    wholeFrameDue = true;
    // What an exception from here on leaves behind.
    Fail(Outcome::Failed, E_OUTOFMEMORY);
    // The platform reports a new shape once: read it even if the copy fails.
    UpdatePointer(frameInfo);
    if (!PlanCopy(wholeFrame, frameInfo)) {
        return Deliver(frame, frameInfo);
    }

    ComRef<ID3D11Texture2D> desktopTexture;
    hr = desktopResource->QueryInterface(IID_ID3D11Texture2D, desktopTexture.PutVoid());
    desktopResource.Reset();
    if (FAILED(hr)) {
        return Fail(Outcome::Failed, hr);
    }
    if (!stagingTexture && !CreateStagingTexture(desktopTexture.get())) {
        return false;
    }
    // The copy rewrites the lent picture: the frame no longer has one until
    // the new one is mapped.
    EndLoan(&frame);
    pictureHeld = false;
    context->CopyResource(stagingTexture.get(), desktopTexture.get());
    desktopTexture.Reset();

    return CopyMapped(frame) && Deliver(frame, frameInfo);
}

// Fills changedRows with what to copy of the acquired frame; false when
// nothing is to be copied: only the pointer changed, and `frame` still
// holds the current picture.
bool DXGICapturer::PlanCopy(bool wholeFrame, const DXGI_OUTDUPL_FRAME_INFO& info) {
    changedRows.clear();
    foundMoves.clear();
    rowsFromMetadata = false;
    if (!wholeFrame) {
        if (info.LastPresentTime.QuadPart == 0) {
            return false;
        }
        if (metadata.ChangedRows(duplication.get(), info.TotalMetadataBufferSize, orientation, changedRows)) {
            rowsFromMetadata = true;
            return true;
        }
    }
    changedRows.clear();
    if (height > 0) {
        changedRows.push_back(RowSpan{0, height});
    }
    return true;
}

bool DXGICapturer::CreateStagingTexture(ID3D11Texture2D* desktopTexture) {
    D3D11_TEXTURE2D_DESC desc{};
    desktopTexture->GetDesc(&desc);
    desc.Usage = D3D11_USAGE_STAGING;
    desc.BindFlags = 0;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    desc.MiscFlags = 0;
    const HRESULT hr = device->CreateTexture2D(&desc, nullptr, stagingTexture.Put());
    if (FAILED(hr)) {
        stagingTexture.Forget();
        return Fail(Outcome::Failed, hr);
    }
    return true;
}

bool DXGICapturer::CopyMapped(FrameData& frame) {
    D3D11_MAPPED_SUBRESOURCE mapped{};
    const HRESULT hr = context->Map(stagingTexture.get(), 0, D3D11_MAP_READ, 0, &mapped);
    if (FAILED(hr)) {
        return Fail(Outcome::Failed, hr);
    }
    ID3D11DeviceContext* mappedBy = context.get();
    ID3D11Texture2D* mappedTexture = stagingTexture.get();
    ScopeGuard unmap([mappedBy, mappedTexture] { mappedBy->Unmap(mappedTexture, 0); });

    // The staging texture has the size of the first desktop image, which
    // nothing ties to the mode size; refuse to read past it.
    if (!MappingHolds(stagingTexture.get(), mapped, orientation.ImageWidth(), orientation.ImageHeight(),
                      toneMap ? kHdrPixelBytes : 4)) {
        return Fail(Outcome::Failed, E_FAIL);
    }
    const uint8_t* image = static_cast<const uint8_t*>(mapped.pData);
    if (CanLend(mapped)) {
        // The texture holds the whole picture, as the last copy left it.
        unmap.Dismiss();
        lentOut = true;
        pictureHeld = true;
        frame.lent = image;
        std::vector<uint8_t>().swap(frame.pixels);
        return true;
    }
    const size_t size = static_cast<size_t>(orientation.UprightWidth()) * orientation.UprightHeight() * 4;
    if (frame.pixels.size() != size) {
        // Nothing of an earlier picture is there (it was lent, or of
        // another size): every row is copied.
        frame.pixels.resize(size);
        changedRows.assign(1, RowSpan{0, height});
        rowsFromMetadata = false;
    }
    // The search for moves copies the rectangles it proves a shift in.
    const std::vector<RowSpan>& rowsToCopy =
        reportMoves && rowsFromMetadata && FindMoves(image, mapped.RowPitch, frame) ? rowsNotCopied : changedRows;
    if (toneMap) {
        ToneMapRows(image, mapped.RowPitch, frame.pixels.data());
        return true;
    }
    if (CutIntoBands(rowsToCopy)) {
        bandRunner(bands.size(), [&](size_t band) {
            orientation.CopyRows(image, mapped.RowPitch, bands[band], frame.pixels.data());
        });
        return true;
    }
    for (const RowSpan& rows : rowsToCopy) {
        orientation.CopyRows(image, mapped.RowPitch, rows, frame.pixels.data());
    }
    return true;
}

bool DXGICapturer::CanLend(const D3D11_MAPPED_SUBRESOURCE& mapped) const {
    return lendPicture && !reportMoves && !toneMap && output.rotation == 0 && width > 0 && height > 0 &&
           mapped.RowPitch == static_cast<size_t>(width) * 4;
}

bool DXGICapturer::LendAgain(FrameData& frame) {
    if (frame.lent != nullptr || !frame.pixels.empty()) {
        return true;
    }
    if (!pictureHeld || &frame != lastTarget || !stagingTexture) {
        return false;
    }
    D3D11_MAPPED_SUBRESOURCE mapped{};
    if (FAILED(context->Map(stagingTexture.get(), 0, D3D11_MAP_READ, 0, &mapped))) {
        pictureHeld = false;
        return false;
    }
    if (!MappingHolds(stagingTexture.get(), mapped, width, height, 4) || !CanLend(mapped)) {
        context->Unmap(stagingTexture.get(), 0);
        pictureHeld = false;
        return false;
    }
    lentOut = true;
    frame.lent = static_cast<const uint8_t*>(mapped.pData);
    return true;
}

bool DXGICapturer::HasPicture(const FrameData& frame) const {
    return frame.Pixels() != nullptr || (pictureHeld && &frame == lastTarget);
}

void DXGICapturer::EndLoan(FrameData* frame) {
    if (frame != nullptr) {
        frame->lent = nullptr;
    }
    if (lentOut) {
        lentOut = false;
        context->Unmap(stagingTexture.get(), 0);
    }
}

// A whole 1920 x 1080 frame takes about 1 ms to copy on one thread and
// 3 ms at 3840 x 2160; a band of 64 rows is 0.5 MB at 1920 and 1 MB at 3840,
// enough to outweigh handing it to another thread. Fewer rows than a few
// bands stay with the caller.
bool DXGICapturer::CutIntoBands(const std::vector<RowSpan>& rowsToCopy) {
    constexpr int32_t kBandRows = 64;
    constexpr int32_t kFewestRows = 4 * kBandRows;
    if (!bandRunner) {
        return false;
    }
    int32_t total = 0;
    for (const RowSpan& rows : rowsToCopy) {
        total += rows.bottom - rows.top;
    }
    if (total < kFewestRows) {
        return false;
    }
    bands.clear();
    for (const RowSpan& rows : rowsToCopy) {
        for (int32_t top = rows.top; top < rows.bottom; top += kBandRows) {
            bands.push_back(RowSpan{top, std::min(top + kBandRows, rows.bottom)});
        }
    }
    return true;
}

// Tone-maps the changed rows of the FP16 image into the frame. An unturned
// output's image rows are the frame's rows; a turned one's whole image is
// tone-mapped first, into a buffer kept for the purpose, and then turned.
void DXGICapturer::ToneMapRows(const uint8_t* image, size_t pitch, uint8_t* frame) {
    const int32_t imageWidth = orientation.ImageWidth();
    const size_t frameRowBytes = static_cast<size_t>(imageWidth) * 4;
    const auto row = [&](int32_t y) { return reinterpret_cast<const uint16_t*>(image + static_cast<size_t>(y) * pitch); };
    if (output.rotation == 0) {
        for (const RowSpan& rows : changedRows) {
            for (int32_t y = rows.top; y < rows.bottom; ++y) {
                toneMap->ConvertRow(row(y), frame + y * frameRowBytes, imageWidth);
            }
        }
        return;
    }
    toneMappedImage.resize(frameRowBytes * orientation.ImageHeight());
    for (int32_t y = 0; y < orientation.ImageHeight(); ++y) {
        toneMap->ConvertRow(row(y), toneMappedImage.data() + y * frameRowBytes, imageWidth);
    }
    for (const RowSpan& rows : changedRows) {
        orientation.CopyRows(toneMappedImage.data(), frameRowBytes, rows, frame);
    }
}

// Before the copy, while `before` still holds the frame written last.
// True when the search has copied some of the damaged rectangles into
// `before`, and rowsNotCopied holds the changed rows left to copy.
bool DXGICapturer::FindMoves(const uint8_t* image, size_t pitch, FrameData& before) {
    if (metadata.MoveCount() > 0) {
        metadata.UprightMoves(orientation, foundMoves);
        return false;
    }
    // The search compares 8-bit pictures, upright: an FP16 image or a
    // turned one has only the platform's moves.
    if (output.rotation != 0 || toneMap) {
        return false;
    }
    const PictureView now{image, pitch, width, height};
    const WritablePicture previous{before.pixels.data(), static_cast<size_t>(width) * 4, width, height};
    CoalesceDamage();
    // A move of one rectangle stays inside it; rectangles that overlap
    // others could not be moved one after another, so they keep their tiles.
    const auto overlaps = [&](size_t i) {
        for (size_t k = 0; k < damaged.size(); ++k) {
            const RECT& a = damaged[i];
            const RECT& b = damaged[k];
            if (k != i && b.left < a.right && a.left < b.right && b.top < a.bottom && a.top < b.bottom) {
                return true;
            }
        }
        return false;
    };
    // Every changed pixel lies in one of the rectangles: the rows of those
    // not copied are all that is left to copy.
    bool copied = false;
    rowsNotCopied.clear();
    for (size_t i = 0; i < damaged.size(); ++i) {
        const RECT& rect = damaged[i];
        if (i < kMaxMoveRects && !overlaps(i) && moveDetector.FindWhileCopying(now, previous, rect, foundMoves)) {
            copied = true;
        } else {
            rowsNotCopied.push_back(RowSpan{static_cast<int32_t>(rect.top), static_cast<int32_t>(rect.bottom)});
        }
    }
    MergeRows(rowsNotCopied);
    return copied;
}

// The frame's dirty rectangles, with those of the same columns that touch
// one above the other joined: a large paint arrives in bands, and a scroll
// is found only within one rectangle.
void DXGICapturer::CoalesceDamage() {
    const RECT* dirty = metadata.DirtyRects();
    damaged.assign(dirty, dirty + metadata.DirtyCount());
    std::sort(damaged.begin(), damaged.end(), [](const RECT& a, const RECT& b) {
        return std::tie(a.left, a.right, a.top) < std::tie(b.left, b.right, b.top);
    });
    size_t kept = 0;
    for (size_t i = 0; i < damaged.size(); ++i) {
        RECT& last = damaged[kept > 0 ? kept - 1 : 0];
        const RECT& next = damaged[i];
        if (kept > 0 && next.left == last.left && next.right == last.right && next.top <= last.bottom) {
            last.bottom = std::max(last.bottom, next.bottom);
        } else {
            damaged[kept++] = next;
        }
    }
    damaged.resize(kept);
}

bool DXGICapturer::Deliver(FrameData& frame, const DXGI_OUTDUPL_FRAME_INFO& info) {
    frame.width = width;
    frame.height = height;
    frame.timestamp = info.LastPresentTime.QuadPart;
    frame.updatedRows.assign(changedRows.begin(), changedRows.end());
    // A frame without a desktop update leaves the picture, and what is
    // masked in it, as it was.
    if (info.LastPresentTime.QuadPart != 0) {
        protectedContentMasked = info.ProtectedContentMaskedOut != FALSE;
    }
    frame.moves.assign(foundMoves.begin(), foundMoves.end());
    lastTarget = &frame;
    lastPixels = frame.lent != nullptr ? nullptr : frame.pixels.data();
    wholeFrameDue = false;
    lastOutcome = Outcome::Frame;
    lastResult = S_OK;
    return true;
}

bool DXGICapturer::IsKnownTarget(const FrameData& frame) const {
    if (&frame != lastTarget || frame.width != width || frame.height != height) {
        return false;
    }
    // A lent picture: the staging texture still holds it, lent again or not.
    if (pictureHeld) {
        return frame.pixels.empty();
    }
    return frame.lent == nullptr && frame.pixels.data() == lastPixels &&
           frame.pixels.size() == static_cast<size_t>(width > 0 ? width : 0) * (height > 0 ? height : 0) * 4;
}

void DXGICapturer::UpdatePointer(const DXGI_OUTDUPL_FRAME_INFO& info) {
    // A zero time means the pointer did not change and PointerPosition
    // holds nothing. The position is already that of the upright desktop:
    // DXGI reports it in desktop coordinates, relative to the output.
    if (info.LastMouseUpdateTime.QuadPart != 0) {
        pointer.x = static_cast<int32_t>(info.PointerPosition.Position.x);
        pointer.y = static_cast<int32_t>(info.PointerPosition.Position.y);
        pointer.visible = info.PointerPosition.Visible != 0;
    }
    if (info.PointerShapeBufferSize > 0) {
        ReadPointerShape(info.PointerShapeBufferSize);
    }
}

// A shape that cannot be read keeps the one before: the pointer may look
// stale for a while, which is better than losing the frame for it. So does
// a shape announced larger than kMaxPointerShapeBytes, which is not read.
void DXGICapturer::ReadPointerShape(UINT size) {
    if (size > kMaxPointerShapeBytes) {
        return;
    }
    if (shapeBuffer.size() < size) {
        shapeBuffer.resize(size);
    }
    DXGI_OUTDUPL_POINTER_SHAPE_INFO info{};
    UINT required = 0;
    HRESULT hr = duplication->GetFramePointerShape(static_cast<UINT>(shapeBuffer.size()), shapeBuffer.data(),
                                                   &required, &info);
    if (hr == DXGI_ERROR_MORE_DATA && required > shapeBuffer.size() && required <= kMaxPointerShapeBytes) {
        shapeBuffer.resize(required);
        hr = duplication->GetFramePointerShape(static_cast<UINT>(shapeBuffer.size()), shapeBuffer.data(),
                                               &required, &info);
    }
    // Only the bytes the platform says it wrote belong to this shape; the
    // rest of the buffer holds earlier ones.
    const size_t written = std::min<size_t>(required, shapeBuffer.size());
    if (SUCCEEDED(hr) && ConvertPointerShape(info, shapeBuffer.data(), written, pointer.shape)) {
        ++pointer.shapeSerial;
    }
}

std::vector<DisplayInfo> DXGICapturer::ListDisplays() {
    ComRef<IDXGIFactory1> factory;
    if (FAILED(CreateDXGIFactory1(IID_IDXGIFactory1, factory.PutVoid()))) {
        return {};
    }
    return ListDisplays(factory.get());
}

std::vector<DisplayInfo> DXGICapturer::ListDisplays(IDXGIFactory1* factory) {
    std::vector<DisplayInfo> displays;
    // Each enumeration's Put releases the adapter or output looked at before.
    ComRef<IDXGIAdapter1> adapter;
    for (UINT a = 0; SUCCEEDED(factory->EnumAdapters1(a, adapter.Put())); ++a) {
        ComRef<IDXGIOutput> output;
        for (UINT o = 0; SUCCEEDED(adapter->EnumOutputs(o, output.Put())); ++o) {
            DXGI_OUTPUT_DESC desc{};
            if (SUCCEEDED(output->GetDesc(&desc))) {
                displays.push_back(DescribeOutput(a, o, desc));
            }
        }
    }
    return displays;
}

CaptureResult DXGICapturer::LastCapture() const {
    using Kind = CaptureResult::Kind;
    switch (lastOutcome) {
    case Outcome::Frame: return CaptureResult::Ok();
    case Outcome::Timeout: return CaptureResult::Of(Kind::kNoFrame, lastResult, ResultText(lastResult));
    case Outcome::Lost: {
        CaptureResult result = CaptureResult::Of(Kind::kLost, lastResult, ResultText(lastResult));
        result.condition = lossCondition;
        return result;
    }
    case Outcome::Failed: break;
    }
    return CaptureResult::Of(Kind::kTemporary, lastResult, ResultText(lastResult));
}

CaptureResult DXGICapturer::LastSetUp() const {
    if (SUCCEEDED(setUpResult)) {
        return CaptureResult::Ok();
    }
    CaptureResult result = CaptureResult::Of(CaptureResult::Kind::kPermanent, setUpResult, ResultText(setUpResult));
    result.step = setUpStep;
    result.condition = setUpCondition;
    result.advice = setUpAdvice;
    return result;
}
