/*
 * Answers an adapter's DXGI calls from its slot in the scripted screen. Nothing is cached, so each
 * call sees the script as it stands at that moment. EnumOutputs makes a new Output for each
 * successful call, and GetDesc is cut from what GetDesc1 fills in.
 */
#include "adapter.h"

#include <cstring>

#include "identity.h"
#include "output.h"

namespace standin {

HRESULT Adapter::QueryInterface(REFIID riid, void** out) {
    if (riid == kAdapterId) {
        return Hand(this, out);
    }
    if (IsOneOf(riid, {__uuidof(IDXGIAdapter1), __uuidof(IDXGIAdapter), __uuidof(IDXGIObject), __uuidof(IUnknown)})) {
        return Hand(static_cast<IDXGIAdapter1*>(this), out);
    }
    return Refuse(out);
}

HRESULT Adapter::EnumOutputs(UINT output, IDXGIOutput** out) {
    if (out == nullptr) {
        return E_INVALIDARG;
    }
    *out = nullptr;
    const HRESULT injected = screen.Injected(Op::EnumOutputs);
    if (FAILED(injected)) {
        return injected;
    }
    ScreenLayout& layout = screen.Layout();
    const uint32_t count = screen.Read(layout.outputCount);
    UINT seen = 0;
    for (uint32_t slot = 0; slot < count && slot < kMaxOutputs; ++slot) {
        // `seen` rises only for this adapter's outputs, since && skips the increment otherwise.
        // With slots on adapters 0, 1, 0 and index 0, output 1 is slot 2.
        if (layout.outputs[slot].adapter == index && seen++ == output) {
            *out = new Output(screen, index, slot);
            return S_OK;
        }
    }
    return DXGI_ERROR_NOT_FOUND;
}

HRESULT Adapter::GetDesc1(DXGI_ADAPTER_DESC1* desc) {
    if (desc == nullptr) {
        return E_INVALIDARG;
    }
    const AdapterSlot& slot = screen.Layout().adapters[index];
    *desc = {};
    std::memcpy(desc->Description, slot.description, sizeof(desc->Description));
    desc->VendorId = slot.vendorId;
    desc->DeviceId = slot.deviceId;
    desc->DedicatedVideoMemory = 256u << 20;
    desc->AdapterLuid.LowPart = slot.luidLow;
    desc->AdapterLuid.HighPart = slot.luidHigh;
    return S_OK;
}

HRESULT Adapter::GetDesc(DXGI_ADAPTER_DESC* desc) {
    DXGI_ADAPTER_DESC1 full{};
    const HRESULT hr = GetDesc1(desc != nullptr ? &full : nullptr);
    if (SUCCEEDED(hr)) {
        // DXGI_ADAPTER_DESC is the leading part of DXGI_ADAPTER_DESC1, so copying its size just
        // drops Flags.
        std::memcpy(desc, &full, sizeof(*desc));
    }
    return hr;
}

}  // namespace standin
