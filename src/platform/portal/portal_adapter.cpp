/*
 * Answers for a single screen cast: the adapter keeps its factory alive through a counted
 * reference and shares the factory's connection, and the output it makes takes its stream details
 * from that connection.
 */
#include "platform/portal/portal_adapter.h"

#include "platform/common/adapter_description.h"
#include "platform/common/provider_iids.h"
#include "platform/portal/portal_factory.h"
#include "platform/portal/portal_output.h"
#include "platform/portal/portal_provider_functions.h"

PortalAdapter::PortalAdapter(PortalFactory* factory)
    : factory_(ComRef<PortalFactory>::Share(factory)), connection_(factory->connection()) {}

HRESULT PortalAdapter::QueryInterface(REFIID riid, void** object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    // These ids get the same pointer, so asking twice for IUnknown gives one address, as COM
    // identity requires.
    if (riid == IID_IUnknown || riid == IID_IDXGIAdapter || riid == kIID_IDXGIAdapter1 ||
        riid == kIID_QuillmerePortalAdapter) {
        return Hand(static_cast<IDXGIAdapter1*>(this), object);
    }
    return E_NOINTERFACE;
}

HRESULT PortalAdapter::GetParent(REFIID riid, void** parent) {
    if (parent == nullptr) return E_POINTER;
    return factory_->QueryInterface(riid, parent);
}

HRESULT PortalAdapter::EnumOutputs(UINT index, IDXGIOutput** output) {
    if (output == nullptr) return E_INVALIDARG;
    *output = nullptr;
    // Index 0 is the one output; index 1 already ends a caller's enumeration loop.
    if (index > 0) return DXGI_ERROR_NOT_FOUND;
    int32_t width = 0;
    int32_t height = 0;
    // The size is asked of the stream at each call, so an output listed after a resize does not
    // carry the old one.
    connection_->stream()->Size(&width, &height);
    *output = new PortalOutput(this, connection_->streamInfo(), width, height);
    return S_OK;
}

HRESULT PortalAdapter::GetDesc1(DXGI_ADAPTER_DESC1* desc) {
    if (desc == nullptr) return E_INVALIDARG;
    SetAdapterDescription("Desktop portal screen cast (PipeWire)", desc);
    return S_OK;
}
