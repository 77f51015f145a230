#pragma once

#include "com_object.h"
#include "com_stubs.h"

namespace standin {

// Scripted output in screen slot `slot`, an output of adapter `adapter`.
// Up to IDXGIOutput6, for an output in HDR (output_hdr.cpp).
class Output : public ComObject<IDXGIOutput6Stubs> {
public:
    Output(Screen& screen, uint32_t adapter, uint32_t slot) : ComObject(screen), adapter(adapter), slot(slot) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override;
    HRESULT STDMETHODCALLTYPE GetDesc(DXGI_OUTPUT_DESC* desc) override;
    HRESULT STDMETHODCALLTYPE DuplicateOutput(IUnknown* device, IDXGIOutputDuplication** duplication) override;
    HRESULT STDMETHODCALLTYPE GetDesc1(DXGI_OUTPUT_DESC1* desc) override;
    HRESULT STDMETHODCALLTYPE DuplicateOutput1(IUnknown* device, UINT flags, UINT formatCount,
                                               const DXGI_FORMAT* formats,
                                               IDXGIOutputDuplication** duplication) override;

private:
    uint32_t DuplicatingAdapter();
    HRESULT CheckDevice(IUnknown* device, uint32_t& deviceAdapter);
    // DuplicateOutput's checks and counting; the duplication's desktop
    // images have `format`.
    HRESULT Duplicate(IUnknown* device, DXGI_FORMAT format, IDXGIOutputDuplication** duplication);

    uint32_t adapter;
    uint32_t slot;
};

}  // namespace standin
