#include "output.h"

#include <cstring>

#include "device.h"
#include "duplication.h"
#include "identity.h"
#include "session_conditions.h"

namespace standin {

HRESULT Output::QueryInterface(REFIID riid, void** out) {
    if (IsOneOf(riid, {__uuidof(IDXGIOutput6), __uuidof(IDXGIOutput5), __uuidof(IDXGIOutput4),
                       __uuidof(IDXGIOutput3), __uuidof(IDXGIOutput2), __uuidof(IDXGIOutput1), __uuidof(IDXGIOutput),
                       __uuidof(IDXGIObject), __uuidof(IUnknown)})) {
        return Hand(static_cast<IDXGIOutput6*>(this), out);
    }
    return Refuse(out);
}

HRESULT Output::GetDesc(DXGI_OUTPUT_DESC* desc) {
    if (desc == nullptr) {
        return E_INVALIDARG;
    }
    const OutputSlot& output = screen.Layout().outputs[slot];
    *desc = {};
    std::memcpy(desc->DeviceName, output.deviceName, sizeof(desc->DeviceName));
    desc->DesktopCoordinates = {output.left, output.top, output.right, output.bottom};
    desc->AttachedToDesktop = TRUE;
    desc->Rotation = static_cast<DXGI_MODE_ROTATION>(output.rotation);
    desc->Monitor = reinterpret_cast<HMONITOR>(static_cast<uintptr_t>(slot + 1));
    return S_OK;
}

uint32_t Output::DuplicatingAdapter() {
    const uint32_t duplicator = screen.Read(screen.Stream(slot).duplicator);
    if (duplicator == kListingAdapter) {
        return adapter;
    }
    return duplicator == kNoAdapter ? kNoAdapter : duplicator - 1;
}

// DXGI duplicates an output only for a device on the adapter that scans it
// out. That is the adapter listing it, except on a hybrid-graphics laptop,
// where the output may be listed by the discrete adapter and scanned out by
// the integrated one: a device of any other adapter then gets
// DXGI_ERROR_UNSUPPORTED.
HRESULT Output::CheckDevice(IUnknown* device, uint32_t& deviceAdapter) {
    Device* own = OwnObject<Device>(device, kDeviceId);
    if (own == nullptr) {
        return E_INVALIDARG;
    }
    deviceAdapter = own->AdapterIndex();
    own->Release();
    const uint32_t duplicating = DuplicatingAdapter();
    if (deviceAdapter == duplicating) {
        return S_OK;
    }
    return duplicating == adapter ? E_INVALIDARG : DXGI_ERROR_UNSUPPORTED;
}

HRESULT Output::DuplicateOutput(IUnknown* device, IDXGIOutputDuplication** duplication) {
    return Duplicate(device, DXGI_FORMAT_B8G8R8A8_UNORM, duplication);
}

HRESULT Output::Duplicate(IUnknown* device, DXGI_FORMAT format, IDXGIOutputDuplication** duplication) {
    if (duplication == nullptr) {
        return E_INVALIDARG;
    }
    *duplication = nullptr;
    uint32_t deviceAdapter = 0;
    HRESULT hr = CheckDevice(device, deviceAdapter);
    if (FAILED(hr)) {
        return hr;
    }
    screen.CountHandlesIfAsked();
    hr = screen.Injected(Op::DuplicateOutput);
    if (SUCCEEDED(hr)) {
        hr = SessionRefusal(screen);
    }
    if (FAILED(hr)) {
        return hr;
    }
    // One duplication of an output a process: Windows refuses a second one
    // while the first lives.
    volatile LONG* duplications = reinterpret_cast<volatile LONG*>(&screen.Stream(slot).duplications);
    if (InterlockedCompareExchange(duplications, 1, 0) != 0) {
        return E_INVALIDARG;
    }
    *duplication = new Duplication(screen, slot, deviceAdapter, format);
    screen.Count(screen.Layout().counters.duplications);
    return S_OK;
}

}  // namespace standin
