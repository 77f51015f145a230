#pragma once

#include "com_object.h"
#include "com_stubs.h"

namespace standin {

// Enumerates the scripted adapters: in slot order, or, as IDXGIFactory6
// (unless the script says the factory is older), by the power the script
// gives each adapter.
class Factory : public ComObject<IDXGIFactory6Stubs> {
public:
    explicit Factory(Screen& screen) : ComObject(screen) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override;
    HRESULT STDMETHODCALLTYPE EnumAdapters1(UINT index, IDXGIAdapter1** adapter) override;
    HRESULT STDMETHODCALLTYPE EnumAdapters(UINT index, IDXGIAdapter** adapter) override;
    HRESULT STDMETHODCALLTYPE EnumAdapterByGpuPreference(UINT index, DXGI_GPU_PREFERENCE preference, REFIID riid,
                                                         void** adapter) override;
    BOOL STDMETHODCALLTYPE IsCurrent() override { return TRUE; }

private:
    // The slot of the adapter that comes `index`-th in `preference`'s order,
    // or kMaxAdapters past the last.
    uint32_t SlotByPreference(UINT index, DXGI_GPU_PREFERENCE preference);
};

}  // namespace standin
