#include "output.h"

#include <cstring>

#include "device.h"
#include "duplication.h"
#include "identity.h"
#include "session_conditions.h"

namespace standin {

HRESULT Output::QueryInterface(REFIID riid, void** out) {
    if (IsOneOf(riid, {__uuidof(IDXGIOutput1), __uuidof(IDXGIOutput), __uuidof(IDXGIObject), __uuidof(IUnknown)})) {
        return Hand(static_cast<IDXGIOutput1*>(this), out);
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

HRESULT Output::DuplicateOutput(IUnknown* device, IDXGIOutputDuplication** duplication) {
    if (duplication == nullptr) {
        return E_INVALIDARG;
    }
    *duplication = nullptr;
    Device* own = OwnObject<Device>(device, kDeviceId);
    // DXGI duplicates an output only for a device on the output's own adapter.
    const bool sameAdapter = own != nullptr && own->AdapterIndex() == adapter;
    if (own != nullptr) {
        own->Release();
    }
    if (!sameAdapter) {
        return E_INVALIDARG;
    }
    screen.CountHandlesIfAsked();
    HRESULT hr = screen.Injected(Op::DuplicateOutput);
    if (SUCCEEDED(hr)) {
        hr = SessionRefusal(screen);
    }
    if (FAILED(hr)) {
        return hr;
    }
    *duplication = new Duplication(screen, slot);
    screen.Count(screen.Layout().counters.duplications);
    return S_OK;
}

}  // namespace standin
