/*
 * Declares the adapter object, whose only state besides the screen and its reference count is a
 * slot number, so two objects made with the same index give the same description and outputs.
 */
#pragma once

#include "com_object.h"
#include "com_stubs.h"

namespace standin {

// Scripted adapter `index` (its slot in the screen).
class Adapter : public ComObject<IDXGIAdapter1Stubs> {
public:
    Adapter(Screen& screen, uint32_t index) : ComObject(screen), index(index) {}

    uint32_t Index() const { return index; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override;
    HRESULT STDMETHODCALLTYPE EnumOutputs(UINT output, IDXGIOutput** out) override;
    HRESULT STDMETHODCALLTYPE GetDesc1(DXGI_ADAPTER_DESC1* desc) override;
    HRESULT STDMETHODCALLTYPE GetDesc(DXGI_ADAPTER_DESC* desc) override;

private:
    uint32_t index;
};

}  // namespace standin
