// The HDR half of the scripted output: GetDesc1's colour space and
// DuplicateOutput1, which hands out FP16 desktop images for an output in
// HDR, and only to a per-monitor DPI aware process.
#include "output.h"

#include <algorithm>
#include <cstring>

namespace standin {
namespace {

constexpr uint32_t kProcessPerMonitorDpiAware = 2;  // PROCESS_PER_MONITOR_DPI_AWARE

}  // namespace

HRESULT Output::GetDesc1(DXGI_OUTPUT_DESC1* desc) {
    if (desc == nullptr) {
        return E_INVALIDARG;
    }
    DXGI_OUTPUT_DESC plain{};
    GetDesc(&plain);
    *desc = {};
    std::memcpy(desc->DeviceName, plain.DeviceName, sizeof(desc->DeviceName));
    desc->DesktopCoordinates = plain.DesktopCoordinates;
    desc->AttachedToDesktop = plain.AttachedToDesktop;
    desc->Rotation = plain.Rotation;
    desc->Monitor = plain.Monitor;
    const bool hdr = screen.Read(screen.Layout().outputs[slot].colorSpace) != 0;
    desc->BitsPerColor = hdr ? 10 : 8;
    desc->ColorSpace = hdr ? DXGI_COLOR_SPACE_RGB_FULL_G2084_NONE_P2020 : DXGI_COLOR_SPACE_RGB_FULL_G22_NONE_P709;
    desc->MaxLuminance = hdr ? 1000.0f : 270.0f;
    desc->MaxFullFrameLuminance = hdr ? 400.0f : 270.0f;
    return S_OK;
}

// The image is FP16 where the output is in HDR and the caller takes FP16;
// 8-bit otherwise, as DuplicateOutput's.
HRESULT Output::DuplicateOutput1(IUnknown* device, UINT flags, UINT formatCount, const DXGI_FORMAT* formats,
                                 IDXGIOutputDuplication** duplication) {
    if (duplication != nullptr) {
        *duplication = nullptr;
    }
    if (duplication == nullptr || flags != 0 || formatCount == 0 || formats == nullptr ||
        screen.Read(screen.Layout().processDpiAwareness) != kProcessPerMonitorDpiAware) {
        return E_INVALIDARG;
    }
    const DXGI_FORMAT* end = formats + formatCount;
    const bool takesHalf = std::find(formats, end, DXGI_FORMAT_R16G16B16A16_FLOAT) != end;
    const bool takesBgra = std::find(formats, end, DXGI_FORMAT_B8G8R8A8_UNORM) != end;
    const bool hdr = screen.Read(screen.Layout().outputs[slot].colorSpace) != 0;
    if (hdr && takesHalf) {
        return Duplicate(device, DXGI_FORMAT_R16G16B16A16_FLOAT, duplication);
    }
    return takesBgra ? Duplicate(device, DXGI_FORMAT_B8G8R8A8_UNORM, duplication) : DXGI_ERROR_UNSUPPORTED;
}

}  // namespace standin
