/*
 * Presents one compositor connection as a DXGI adapter. The adapter holds a reference on its
 * factory and shares the factory's connection. Enumerating outputs refreshes that connection's
 * list and wraps one entry, while the description and the parent come from what the adapter
 * already holds.
 */
#include "platform/wayland/wayland_adapter.h"

#include <string>
#include <vector>

#include "platform/common/adapter_description.h"
#include "platform/common/provider_iids.h"
#include "platform/wayland/wayland_factory.h"
#include "platform/wayland/wayland_output.h"
#include "platform/wayland/wayland_provider_functions.h"

WaylandAdapter::WaylandAdapter(WaylandFactory* factory)
    : factory_(ComRef<WaylandFactory>::Share(factory)), connection_(factory->connection()) {}

// Answering kIID_QuillmereWaylandAdapter is how D3D11CreateDevice recognises this adapter and
// sends the device call to the Wayland provider.
HRESULT WaylandAdapter::QueryInterface(REFIID riid, void** object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (riid == IID_IUnknown || riid == IID_IDXGIAdapter || riid == kIID_IDXGIAdapter1 ||
        riid == kIID_QuillmereWaylandAdapter) {
        return Hand(static_cast<IDXGIAdapter1*>(this), object);
    }
    return E_NOINTERFACE;
}

HRESULT WaylandAdapter::GetParent(REFIID riid, void** parent) {
    if (parent == nullptr) return E_POINTER;
    return factory_->QueryInterface(riid, parent);
}

// Each enumeration asks the compositor first (one round trip), so that an
// output plugged in or out since is seen.
HRESULT WaylandAdapter::EnumOutputs(UINT index, IDXGIOutput** output) {
    if (output == nullptr) return E_INVALIDARG;
    *output = nullptr;
    // A lost connection is reported as a removed device; an answer that is merely late is reported
    // as unavailable for now.
    if (!connection_->Roundtrip(MonotonicDeadline::In(WaylandConnection::kReplyMs))) {
        return connection_->Broken() ? DXGI_ERROR_DEVICE_REMOVED : DXGI_ERROR_NOT_CURRENTLY_AVAILABLE;
    }
    // The index counts described outputs at this moment, so the same index can mean another output
    // after one is unplugged.
    const std::vector<WaylandOutputInfo> outputs = connection_->Outputs();
    if (index >= outputs.size()) return DXGI_ERROR_NOT_FOUND;
    *output = new WaylandOutput(this, outputs[index]);
    return S_OK;
}

// "Wayland display wayland-1 (wlr-screencopy)"; the name is ASCII in
// practice, each byte one character.
HRESULT WaylandAdapter::GetDesc1(DXGI_ADAPTER_DESC1* desc) {
    if (desc == nullptr) return E_INVALIDARG;
    const std::string text = "Wayland display " + connection_->socketName() + " (wlr-screencopy)";
    SetAdapterDescription(text, desc);
    return S_OK;
}
