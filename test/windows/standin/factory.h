#pragma once

#include "com_object.h"
#include "com_stubs.h"

namespace standin {

// Enumerates the scripted adapters.
class Factory : public ComObject<IDXGIFactory1Stubs> {
public:
    explicit Factory(Screen& screen) : ComObject(screen) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override;
    HRESULT STDMETHODCALLTYPE EnumAdapters1(UINT index, IDXGIAdapter1** adapter) override;
    HRESULT STDMETHODCALLTYPE EnumAdapters(UINT index, IDXGIAdapter** adapter) override;
    BOOL STDMETHODCALLTYPE IsCurrent() override { return TRUE; }
};

}  // namespace standin
