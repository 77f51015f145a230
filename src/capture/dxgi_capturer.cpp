#include "capture/dxgi_capturer.h"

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

// The adapter description up to its NUL, never past the 128 characters of
// the field even if the NUL is missing.
std::wstring DescriptionText(const DXGI_ADAPTER_DESC1& desc) {
    const size_t capacity = sizeof(desc.Description) / sizeof(desc.Description[0]);
    size_t length = 0;
    while (length < capacity && desc.Description[length] != L'\0') {
        ++length;
    }
    return std::wstring(desc.Description, length);
}

#ifndef _WIN32
// WCHAR is a 32-bit code point here. Invalid ones (surrogates, beyond
// U+10FFFF) become U+FFFD.
std::string ToUtf8(const std::wstring& text) {
    std::string out;
    out.reserve(text.size());
    for (wchar_t unit : text) {
        uint32_t cp = static_cast<uint32_t>(unit);
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}
#endif

void WriteAdapterLine(UINT index, const DXGI_ADAPTER_DESC1& desc) {
#ifdef _WIN32
    // A process whose stdout was inherited from Node.js has it in binary
    // mode, where wide characters leave as raw UTF-16 and corrupt the lines
    // around them; text mode converts them as a console would.
    const int previousMode = _setmode(_fileno(stdout), _O_TEXT);
    std::wcout << L"[DXGICapturer] Adapter " << index << L": " << DescriptionText(desc) << std::endl;
    if (previousMode != -1) {
        _setmode(_fileno(stdout), previousMode);
    }
#else
    // The C library fixes stdout to bytes or wide characters at its first
    // use; mixing std::wcout with std::cout and printf would silently drop
    // lines. Off Windows the line goes through the narrow stream as UTF-8.
    std::cout << "[DXGICapturer] Adapter " << index << ": " << ToUtf8(DescriptionText(desc)) << std::endl;
#endif
}

void WriteOutputLine(UINT adapterIndex, UINT outputIndex, const RECT& rect) {
    std::cout << "[DXGICapturer] Adapter " << adapterIndex << " Output " << outputIndex << ": ("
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
    : device(nullptr), context(nullptr), duplication(nullptr), stagingTexture(nullptr), width(0), height(0) {}

DXGICapturer::~DXGICapturer() { ReleaseResources(); }

void DXGICapturer::ReleaseResources() {
    ReleaseAndClear(stagingTexture);
    ReleaseAndClear(duplication);
    ReleaseAndClear(context);
    ReleaseAndClear(device);
}

bool DXGICapturer::InitializeAtPosition(int32_t x, int32_t y) {
    ReleaseResources();

    IDXGIFactory1* factory = nullptr;
    if (FAILED(CreateDXGIFactory1(IID_IDXGIFactory1, reinterpret_cast<void**>(&factory)))) {
        std::cout << "[DXGICapturer] Failed to create DXGI Factory" << std::endl;
        return false;
    }

    IDXGIAdapter1* matchAdapter = nullptr;
    IDXGIOutput* matchOutput = nullptr;
    IDXGIAdapter1* adapter = nullptr;
    for (UINT a = 0; matchOutput == nullptr && SUCCEEDED(factory->EnumAdapters1(a, &adapter)); ++a) {
        DXGI_ADAPTER_DESC1 adapterDesc{};
        adapter->GetDesc1(&adapterDesc);
        WriteAdapterLine(a, adapterDesc);

        IDXGIOutput* output = nullptr;
        for (UINT o = 0; SUCCEEDED(adapter->EnumOutputs(o, &output)); ++o) {
            DXGI_OUTPUT_DESC outputDesc{};
            output->GetDesc(&outputDesc);
            WriteOutputLine(a, o, outputDesc.DesktopCoordinates);
            if (Contains(outputDesc.DesktopCoordinates, x, y)) {
                std::cout << "[DXGICapturer] Found matching output!" << std::endl;
                matchOutput = output;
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
        std::cout << "[DXGICapturer] No output found for position (" << x << "," << y << "), using default"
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
        std::cout << "[DXGICapturer] Failed to create D3D11 device for adapter" << std::endl;
        matchOutput->Release();
        return false;
    }
    return CreateDuplication(matchOutput);
}

bool DXGICapturer::Initialize(uint32_t outputIndex) {
    ReleaseResources();

    D3D_FEATURE_LEVEL featureLevel{};
    HRESULT hr = D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, kFeatureLevels, 2,
                                   D3D11_SDK_VERSION, &device, &featureLevel, &context);
    if (FAILED(hr)) {
        device = nullptr;
        context = nullptr;
        return false;
    }

    IDXGIDevice* dxgiDevice = nullptr;
    if (FAILED(device->QueryInterface(IID_IDXGIDevice, reinterpret_cast<void**>(&dxgiDevice)))) {
        return false;
    }

    IDXGIAdapter* adapter = nullptr;
    hr = dxgiDevice->GetParent(IID_IDXGIAdapter, reinterpret_cast<void**>(&adapter));
    dxgiDevice->Release();
    if (FAILED(hr)) {
        return false;
    }

    IDXGIOutput* output = nullptr;
    hr = adapter->EnumOutputs(outputIndex, &output);
    adapter->Release();
    if (FAILED(hr)) {
        return false;
    }
    return CreateDuplication(output);
}

bool DXGICapturer::CreateDuplication(IDXGIOutput* output) {
    IDXGIOutput1* output1 = nullptr;
    HRESULT hr = output->QueryInterface(IID_IDXGIOutput1, reinterpret_cast<void**>(&output1));
    output->Release();
    if (FAILED(hr)) {
        return false;
    }

    hr = output1->DuplicateOutput(device, &duplication);
    output1->Release();
    if (FAILED(hr)) {
        duplication = nullptr;
        std::cout << "[DXGICapturer] DuplicateOutput failed: 0x" << std::hex << static_cast<uint32_t>(hr)
                  << std::dec << std::endl;
        return false;
    }

    DXGI_OUTDUPL_DESC duplDesc{};
    duplication->GetDesc(&duplDesc);
    width = static_cast<int32_t>(duplDesc.ModeDesc.Width);
    height = static_cast<int32_t>(duplDesc.ModeDesc.Height);
    std::cout << "[DXGICapturer] Successfully initialized: " << width << "x" << height << std::endl;
    return true;
}

bool DXGICapturer::CaptureFrame(FrameData& frame, uint32_t timeoutMs) {
    if (duplication == nullptr) {
        return false;
    }

    DXGI_OUTDUPL_FRAME_INFO frameInfo{};
    IDXGIResource* desktopResource = nullptr;
    HRESULT hr = duplication->AcquireNextFrame(timeoutMs, &frameInfo, &desktopResource);
    if (hr == DXGI_ERROR_WAIT_TIMEOUT) {
        return false;
    }
    if (FAILED(hr)) {
        if (hr == DXGI_ERROR_ACCESS_LOST) {
            ReleaseResources();
        }
        return false;
    }

    ID3D11Texture2D* desktopTexture = nullptr;
    hr = desktopResource->QueryInterface(IID_ID3D11Texture2D, reinterpret_cast<void**>(&desktopTexture));
    desktopResource->Release();
    if (FAILED(hr)) {
        duplication->ReleaseFrame();
        return false;
    }

    if (stagingTexture == nullptr) {
        D3D11_TEXTURE2D_DESC desc{};
        desktopTexture->GetDesc(&desc);
        desc.Usage = D3D11_USAGE_STAGING;
        desc.BindFlags = 0;
        desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
        desc.MiscFlags = 0;
        if (FAILED(device->CreateTexture2D(&desc, nullptr, &stagingTexture))) {
            stagingTexture = nullptr;
            desktopTexture->Release();
            duplication->ReleaseFrame();
            return false;
        }
    }

    context->CopyResource(stagingTexture, desktopTexture);
    desktopTexture->Release();

    D3D11_MAPPED_SUBRESOURCE mapped{};
    if (FAILED(context->Map(stagingTexture, 0, D3D11_MAP_READ, 0, &mapped))) {
        duplication->ReleaseFrame();
        return false;
    }

    // The staging texture has the size of the first desktop image, which
    // nothing ties to the mode size; refuse to read past it.
    if (!MappingHolds(stagingTexture, mapped, width, height)) {
        context->Unmap(stagingTexture, 0);
        duplication->ReleaseFrame();
        return false;
    }

    const size_t rowBytes = width > 0 && height > 0 ? static_cast<size_t>(width) * 4 : 0;
    const size_t rows = rowBytes > 0 ? static_cast<size_t>(height) : 0;
    if (frame.pixels.size() != rowBytes * rows) {
        frame.pixels.resize(rowBytes * rows);
    }
    frame.width = width;
    frame.height = height;
    frame.timestamp = frameInfo.LastPresentTime.QuadPart;

    const BYTE* source = static_cast<const BYTE*>(mapped.pData);
    for (size_t r = 0; r < rows; ++r) {
        std::memcpy(frame.pixels.data() + r * rowBytes, source + r * mapped.RowPitch, rowBytes);
    }

    context->Unmap(stagingTexture, 0);
    duplication->ReleaseFrame();
    return true;
}
