#include "factory.h"

#include "adapter.h"

namespace standin {

HRESULT Factory::QueryInterface(REFIID riid, void** out) {
    if (IsOneOf(riid, {__uuidof(IDXGIFactory1), __uuidof(IDXGIFactory), __uuidof(IDXGIObject), __uuidof(IUnknown)})) {
        return Hand(static_cast<IDXGIFactory1*>(this), out);
    }
    return Refuse(out);
}

HRESULT Factory::EnumAdapters1(UINT index, IDXGIAdapter1** adapter) {
    if (adapter == nullptr) {
        return E_INVALIDARG;
    }
    *adapter = nullptr;
    const HRESULT injected = screen.Injected(Op::EnumAdapters);
    if (FAILED(injected)) {
        return injected;
    }
    if (index >= screen.Read(screen.Layout().adapterCount) || index >= kMaxAdapters) {
        return DXGI_ERROR_NOT_FOUND;
    }
    *adapter = new Adapter(screen, index);
    return S_OK;
}

HRESULT Factory::EnumAdapters(UINT index, IDXGIAdapter** adapter) {
    return EnumAdapters1(index, reinterpret_cast<IDXGIAdapter1**>(adapter));
}

}  // namespace standin
