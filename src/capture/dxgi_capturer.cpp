#include "capture/dxgi_capturer.h"

#include "capture/pointer_shape_conversion.h"
#include "capture/result_text.h"
#include "capture/scope_guard.h"
#include "capture/wide_text.h"

#include <cstddef>
#include <cstring>
#include <iostream>
#include <string>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace {

// Releases a reference and clears the pointer that held it.
template <typename T>
void ReleaseAndClear(T*& object) {
    if (object != nullptr) {
        object->Release();
        object = nullptr;
    }
}

std::wstring AdapterName(const DXGI_ADAPTER_DESC1& desc) {
    return FieldText(desc.Description, sizeof(desc.Description) / sizeof(desc.Description[0]));
}

void WriteAdapterLine(UINT index, const DXGI_ADAPTER_DESC1& desc) {
#ifdef _WIN32
    // A process whose stdout was inherited from Node.js has it in binary
    // mode, where wide characters leave as raw UTF-16 and corrupt the lines
    // around them; text mode converts them as a console would.
    const int previousMode = _setmode(_fileno(stdout), _O_TEXT);
    std::wcout << L"[DXGICapturer] Adapter " << index << L": " << AdapterName(desc) << std::endl;
    if (previousMode != -1) {
        _setmode(_fileno(stdout), previousMode);
    }
#else
    // The C library fixes stdout to bytes or wide characters at its first
    // use; mixing std::wcout with std::cout and printf would silently drop
    // lines. Off Windows the line goes through the narrow stream as UTF-8.
    std::cout << "[DXGICapturer] Adapter " << index << ": " << WideToUtf8(AdapterName(desc)) << std::endl;
#endif
}

void WriteOutputLine(std::ostream& lines, UINT adapterIndex, UINT outputIndex, const RECT& rect) {
    lines << "[DXGICapturer] Adapter " << adapterIndex << " Output " << outputIndex << ": ("
              << static_cast<int32_t>(rect.left) << "," << static_cast<int32_t>(rect.top) << ") - ("
              << static_cast<int32_t>(rect.right) << "," << static_cast<int32_t>(rect.bottom) << ")"
              << std::endl;
}

bool Contains(const RECT& rect, int32_t x, int32_t y) {
    return static_cast<int32_t>(rect.left) <= x && x < static_cast<int32_t>(rect.right) &&
           static_cast<int32_t>(rect.top) <= y && y < static_cast<int32_t>(rect.bottom);
}

const D3D_FEATURE_LEVEL kFeatureLevels[] = {D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1};

// Whether the mapped texture has `height` rows of `width` pixels to read.
// An empty frame reads nothing and needs nothing.
bool MappingHolds(ID3D11Texture2D* texture, const D3D11_MAPPED_SUBRESOURCE& mapped, int32_t width,
                  int32_t height) {
    if (width <= 0 || height <= 0) {
        return true;
    }
    D3D11_TEXTURE2D_DESC desc{};
    texture->GetDesc(&desc);
    return mapped.pData != nullptr && desc.Width >= static_cast<UINT>(width) &&
           desc.Height >= static_cast<UINT>(height) && mapped.RowPitch >= static_cast<size_t>(width) * 4;
}

}  // namespace

DXGICapturer::DXGICapturer()
    : device(nullptr),
      context(nullptr),
      duplication(nullptr),
      stagingTexture(nullptr),
      width(0),
      height(0),
      setUpLines(true),
      noLines(nullptr),
      setUpResult(E_FAIL),
      lost(false),
      lastOutcome(Outcome::Failed),
      lastResult(S_OK),
      lastTarget(nullptr),
      lastPixels(nullptr),
      wholeFrameDue(true) {}

DXGICapturer::~DXGICapturer() { ReleaseResources(); }

void DXGICapturer::ReleaseResources() {
    ReleaseAndClear(stagingTexture);
    ReleaseAndClear(duplication);
    ReleaseAndClear(context);
    ReleaseAndClear(device);
}

void DXGICapturer::BeginSetUp() {
    ReleaseResources();
    setUpResult = E_FAIL;
    setUpStep = CaptureResult::Step::kNone;
    lost = false;
    lastOutcome = Outcome::Failed;
    lastResult = S_OK;
    wholeFrameDue = true;
    pointer = PointerState{};
    output = DisplayInfo{};
}

bool DXGICapturer::SetUpFailed(HRESULT result, CaptureResult::Step step) {
    setUpResult = result;
    setUpStep = step;
    return false;
}

std::ostream& DXGICapturer::Lines() { return setUpLines ? std::cout : noLines; }

bool DXGICapturer::InitializeAtPosition(int32_t x, int32_t y) {
    BeginSetUp();

    IDXGIFactory1* factory = nullptr;
    const HRESULT created = CreateDXGIFactory1(IID_IDXGIFactory1, reinterpret_cast<void**>(&factory));
    if (FAILED(created)) {
        Lines() << "[DXGICapturer] Failed to create DXGI Factory" << std::endl;
        return SetUpFailed(created, CaptureResult::Step::kPlatform);
    }

    IDXGIAdapter1* matchAdapter = nullptr;
    IDXGIOutput* matchOutput = nullptr;
    DisplayInfo matchInfo;
    IDXGIAdapter1* adapter = nullptr;
    for (UINT a = 0; matchOutput == nullptr && SUCCEEDED(factory->EnumAdapters1(a, &adapter)); ++a) {
        DXGI_ADAPTER_DESC1 adapterDesc{};
        adapter->GetDesc1(&adapterDesc);
        if (setUpLines) {
            WriteAdapterLine(a, adapterDesc);
        }

        IDXGIOutput* output = nullptr;
        for (UINT o = 0; SUCCEEDED(adapter->EnumOutputs(o, &output)); ++o) {
            DXGI_OUTPUT_DESC outputDesc{};
            output->GetDesc(&outputDesc);
            WriteOutputLine(Lines(), a, o, outputDesc.DesktopCoordinates);
            if (Contains(outputDesc.DesktopCoordinates, x, y)) {
                Lines() << "[DXGICapturer] Found matching output!" << std::endl;
                matchOutput = output;
                matchInfo = DescribeOutput(a, o, outputDesc);
                break;
            }
            output->Release();
        }

        if (matchOutput != nullptr) {
            matchAdapter = adapter;
        } else {
            adapter->Release();
        }
        adapter = nullptr;
    }
    factory->Release();

    if (matchOutput == nullptr) {
        Lines() << "[DXGICapturer] No output found for position (" << x << "," << y << "), using default"
                  << std::endl;
        return Initialize(0);
    }

    D3D_FEATURE_LEVEL featureLevel{};
    HRESULT hr = D3D11CreateDevice(matchAdapter, D3D_DRIVER_TYPE_UNKNOWN, nullptr, 0, kFeatureLevels, 2,
                                   D3D11_SDK_VERSION, &device, &featureLevel, &context);
    matchAdapter->Release();
    if (FAILED(hr)) {
        // A failed creation hands out nothing; make sure no stray value
        // written by the provider is released later.
        device = nullptr;
        context = nullptr;
        Lines() << "[DXGICapturer] Failed to create D3D11 device for adapter" << std::endl;
        matchOutput->Release();
        return SetUpFailed(hr, CaptureResult::Step::kPlatform);
    }
    output = matchInfo;
    return CreateDuplication(matchOutput);
}

bool DXGICapturer::Initialize(uint32_t outputIndex) {
    BeginSetUp();

    D3D_FEATURE_LEVEL featureLevel{};
    HRESULT hr = D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, kFeatureLevels, 2,
                                   D3D11_SDK_VERSION, &device, &featureLevel, &context);
    if (FAILED(hr)) {
        device = nullptr;
        context = nullptr;
        return SetUpFailed(hr, CaptureResult::Step::kPlatform);
    }

    IDXGIDevice* dxgiDevice = nullptr;
    hr = device->QueryInterface(IID_IDXGIDevice, reinterpret_cast<void**>(&dxgiDevice));
    if (FAILED(hr)) {
        return SetUpFailed(hr, CaptureResult::Step::kPlatform);
    }

    IDXGIAdapter* adapter = nullptr;
    hr = dxgiDevice->GetParent(IID_IDXGIAdapter, reinterpret_cast<void**>(&adapter));
    dxgiDevice->Release();
    if (FAILED(hr)) {
        return SetUpFailed(hr, CaptureResult::Step::kPlatform);
    }

    IDXGIOutput* chosen = nullptr;
    hr = adapter->EnumOutputs(outputIndex, &chosen);
    adapter->Release();
    if (FAILED(hr)) {
        return SetUpFailed(hr, CaptureResult::Step::kOutput);
    }
    // The default device is made on the first adapter that EnumAdapters1
    // lists, so this is output `outputIndex` of adapter 0.
    DXGI_OUTPUT_DESC desc{};
    chosen->GetDesc(&desc);
    output = DescribeOutput(0, outputIndex, desc);
    return CreateDuplication(chosen);
}

bool DXGICapturer::CreateDuplication(IDXGIOutput* chosen) {
    IDXGIOutput1* output1 = nullptr;
    HRESULT hr = chosen->QueryInterface(IID_IDXGIOutput1, reinterpret_cast<void**>(&output1));
    chosen->Release();
    if (FAILED(hr)) {
        output = DisplayInfo{};
        return SetUpFailed(hr, CaptureResult::Step::kDuplication);
    }

    hr = output1->DuplicateOutput(device, &duplication);
    output1->Release();
    if (FAILED(hr)) {
        duplication = nullptr;
        output = DisplayInfo{};
        Lines() << "[DXGICapturer] DuplicateOutput failed: 0x" << std::hex << static_cast<uint32_t>(hr) << std::dec
                << std::endl;
        return SetUpFailed(hr, CaptureResult::Step::kDuplication);
    }

    DXGI_OUTDUPL_DESC duplDesc{};
    duplication->GetDesc(&duplDesc);
    // The mode and the desktop image keep the output's unturned
    // orientation; frames are delivered upright.
    output.rotation = RotationDegrees(duplDesc.Rotation);
    orientation = Orientation(static_cast<int32_t>(duplDesc.ModeDesc.Width),
                              static_cast<int32_t>(duplDesc.ModeDesc.Height), output.rotation);
    width = orientation.UprightWidth();
    height = orientation.UprightHeight();
    // The size the frames have, which is the mode's for an unturned output.
    Lines() << "[DXGICapturer] Successfully initialized: " << width << "x" << height << std::endl;
    setUpResult = S_OK;
    return true;
}

bool DXGICapturer::Fail(Outcome outcome, HRESULT result) {
    lastOutcome = outcome;
    lastResult = result;
    return false;
}

bool DXGICapturer::CaptureFrame(FrameData& frame, uint32_t timeoutMs) {
    if (duplication == nullptr) {
        return Fail(lost ? Outcome::Lost : Outcome::Failed, lost ? lastResult : E_POINTER);
    }

    DXGI_OUTDUPL_FRAME_INFO frameInfo{};
    IDXGIResource* desktopResource = nullptr;
    HRESULT hr = duplication->AcquireNextFrame(timeoutMs, &frameInfo, &desktopResource);
    if (hr == DXGI_ERROR_WAIT_TIMEOUT) {
        return Fail(Outcome::Timeout, hr);
    }
    if (FAILED(hr)) {
        // Whatever else went wrong, the duplication cannot be trusted to
        // deliver again: a failure taken for harmless would leave the
        // session frozen on its last picture.
        ReleaseResources();
        lost = true;
        return Fail(Outcome::Lost, hr);
    }

    IDXGIOutputDuplication* acquiredFrom = duplication;
    ScopeGuard releaseFrame([acquiredFrom] { acquiredFrom->ReleaseFrame(); });
    ScopeGuard releaseResource([desktopResource] { desktopResource->Release(); });
    const bool wholeFrame = wholeFrameDue || stagingTexture == nullptr || !IsKnownTarget(frame);
    wholeFrameDue = true;
    // What an exception from here on leaves behind.
    Fail(Outcome::Failed, E_OUTOFMEMORY);
    // The platform reports a new shape once: read it even if the copy fails.
    UpdatePointer(frameInfo);
    if (!PlanCopy(wholeFrame, frameInfo)) {
        return Deliver(frame, frameInfo);
    }

    ID3D11Texture2D* desktopTexture = nullptr;
    hr = desktopResource->QueryInterface(IID_ID3D11Texture2D, reinterpret_cast<void**>(&desktopTexture));
    releaseResource.Dismiss();
    desktopResource->Release();
    if (FAILED(hr)) {
        return Fail(Outcome::Failed, hr);
    }
    ScopeGuard releaseTexture([&desktopTexture] {
        if (desktopTexture != nullptr) desktopTexture->Release();
    });
    if (stagingTexture == nullptr && !CreateStagingTexture(desktopTexture)) {
        return false;
    }
    context->CopyResource(stagingTexture, desktopTexture);
    desktopTexture->Release();
    desktopTexture = nullptr;

    return CopyMapped(frame) && Deliver(frame, frameInfo);
}

// Fills changedRows with what to copy of the acquired frame; false when
// nothing is to be copied: only the pointer changed, and `frame` still
// holds the current picture.
bool DXGICapturer::PlanCopy(bool wholeFrame, const DXGI_OUTDUPL_FRAME_INFO& info) {
    changedRows.clear();
    if (!wholeFrame) {
        if (info.LastPresentTime.QuadPart == 0) {
            return false;
        }
        if (metadata.ChangedRows(duplication, info.TotalMetadataBufferSize, orientation, changedRows)) {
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
    const HRESULT hr = device->CreateTexture2D(&desc, nullptr, &stagingTexture);
    if (FAILED(hr)) {
        stagingTexture = nullptr;
        return Fail(Outcome::Failed, hr);
    }
    return true;
}

bool DXGICapturer::CopyMapped(FrameData& frame) {
    D3D11_MAPPED_SUBRESOURCE mapped{};
    const HRESULT hr = context->Map(stagingTexture, 0, D3D11_MAP_READ, 0, &mapped);
    if (FAILED(hr)) {
        return Fail(Outcome::Failed, hr);
    }
    ID3D11DeviceContext* mappedBy = context;
    ID3D11Texture2D* mappedTexture = stagingTexture;
    ScopeGuard unmap([mappedBy, mappedTexture] { mappedBy->Unmap(mappedTexture, 0); });

    // The staging texture has the size of the first desktop image, which
    // nothing ties to the mode size; refuse to read past it.
    if (!MappingHolds(stagingTexture, mapped, orientation.ImageWidth(), orientation.ImageHeight())) {
        return Fail(Outcome::Failed, E_FAIL);
    }
    const size_t size = static_cast<size_t>(orientation.UprightWidth()) * orientation.UprightHeight() * 4;
    if (frame.pixels.size() != size) {
        frame.pixels.resize(size);
    }
    const uint8_t* image = static_cast<const uint8_t*>(mapped.pData);
    for (const RowSpan& rows : changedRows) {
        orientation.CopyRows(image, mapped.RowPitch, rows, frame.pixels.data());
    }
    return true;
}

bool DXGICapturer::Deliver(FrameData& frame, const DXGI_OUTDUPL_FRAME_INFO& info) {
    frame.width = width;
    frame.height = height;
    frame.timestamp = info.LastPresentTime.QuadPart;
    frame.updatedRows.assign(changedRows.begin(), changedRows.end());
    lastTarget = &frame;
    lastPixels = frame.pixels.data();
    wholeFrameDue = false;
    lastOutcome = Outcome::Frame;
    lastResult = S_OK;
    return true;
}

bool DXGICapturer::IsKnownTarget(const FrameData& frame) const {
    return &frame == lastTarget && frame.pixels.data() == lastPixels && frame.width == width &&
           frame.height == height &&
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
// stale for a while, which is better than losing the frame for it.
void DXGICapturer::ReadPointerShape(UINT size) {
    if (shapeBuffer.size() < size) {
        shapeBuffer.resize(size);
    }
    DXGI_OUTDUPL_POINTER_SHAPE_INFO info{};
    UINT required = 0;
    HRESULT hr = duplication->GetFramePointerShape(static_cast<UINT>(shapeBuffer.size()), shapeBuffer.data(),
                                                   &required, &info);
    if (hr == DXGI_ERROR_MORE_DATA && required > shapeBuffer.size()) {
        shapeBuffer.resize(required);
        hr = duplication->GetFramePointerShape(static_cast<UINT>(shapeBuffer.size()), shapeBuffer.data(),
                                               &required, &info);
    }
    if (SUCCEEDED(hr) && ConvertPointerShape(info, shapeBuffer.data(), shapeBuffer.size(), pointer.shape)) {
        ++pointer.shapeSerial;
    }
}

std::vector<DisplayInfo> DXGICapturer::ListDisplays() {
    IDXGIFactory1* factory = nullptr;
    if (FAILED(CreateDXGIFactory1(IID_IDXGIFactory1, reinterpret_cast<void**>(&factory)))) {
        return {};
    }
    std::vector<DisplayInfo> displays = ListDisplays(factory);
    factory->Release();
    return displays;
}

std::vector<DisplayInfo> DXGICapturer::ListDisplays(IDXGIFactory1* factory) {
    std::vector<DisplayInfo> displays;
    IDXGIAdapter1* adapter = nullptr;
    for (UINT a = 0; SUCCEEDED(factory->EnumAdapters1(a, &adapter)); ++a) {
        IDXGIOutput* output = nullptr;
        for (UINT o = 0; SUCCEEDED(adapter->EnumOutputs(o, &output)); ++o) {
            DXGI_OUTPUT_DESC desc{};
            const HRESULT hr = output->GetDesc(&desc);
            output->Release();
            if (SUCCEEDED(hr)) {
                displays.push_back(DescribeOutput(a, o, desc));
            }
        }
        adapter->Release();
    }
    return displays;
}

CaptureResult DXGICapturer::LastCapture() const {
    using Kind = CaptureResult::Kind;
    switch (lastOutcome) {
    case Outcome::Frame: return CaptureResult::Ok();
    case Outcome::Timeout: return CaptureResult::Of(Kind::kNoFrame, lastResult, ResultText(lastResult));
    case Outcome::Lost: return CaptureResult::Of(Kind::kLost, lastResult, ResultText(lastResult));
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
    return result;
}
