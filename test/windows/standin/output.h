#pragma once

#include "com_object.h"
#include "com_stubs.h"

namespace standin {

// Scripted output in screen slot `slot`, an output of adapter `adapter`.
class Output : public ComObject<IDXGIOutput1Stubs> {
public:
    Output(Screen& screen, uint32_t adapter, uint32_t slot) : ComObject(screen), adapter(adapter), slot(slot) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override;
    HRESULT STDMETHODCALLTYPE GetDesc(DXGI_OUTPUT_DESC* desc) override;
    HRESULT STDMETHODCALLTYPE DuplicateOutput(IUnknown* device, IDXGIOutputDuplication** duplication) override;

private:
    uint32_t DuplicatingAdapter();
    HRESULT CheckDevice(IUnknown* device, uint32_t& deviceAdapter);

    uint32_t adapter;
    uint32_t slot;
};

}  // namespace standin
