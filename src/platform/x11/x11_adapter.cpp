/*
 * Presents one X screen as a DXGI adapter and creates its outputs on request. EnumOutputs lists
 * the monitors anew on each call and gives the chosen one to a new X11Output, so an index holds
 * only for the layout of that moment. The adapter keeps a reference on its factory and shares the
 * factory's connection.
 */
#include "platform/x11/x11_adapter.h"

#include <string>
#include <vector>

#include "platform/common/adapter_description.h"
#include "platform/common/provider_iids.h"
#include "platform/x11/x11_factory.h"
#include "platform/x11/x11_monitors.h"
#include "platform/x11/x11_output.h"

X11Adapter::X11Adapter(X11Factory* factory, int screenIndex)
    : factory_(ComRef<X11Factory>::Share(factory)), connection_(factory->connection()), screenIndex_(screenIndex) {}

HRESULT X11Adapter::QueryInterface(REFIID riid, void** object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (riid == IID_IUnknown || riid == IID_IDXGIAdapter || riid == kIID_IDXGIAdapter1) {
        return Hand(static_cast<IDXGIAdapter1*>(this), object);
    }
    return E_NOINTERFACE;
}

HRESULT X11Adapter::GetParent(REFIID riid, void** parent) {
    if (parent == nullptr) return E_POINTER;
    return factory_->QueryInterface(riid, parent);
}

HRESULT X11Adapter::EnumOutputs(UINT index, IDXGIOutput** output) {
    if (output == nullptr) return E_INVALIDARG;
    *output = nullptr;
    if (connection_->Broken()) return DXGI_ERROR_DEVICE_REMOVED;
    std::vector<X11Monitor> monitors;
    if (!ListMonitors(*connection_, screen(), MonotonicDeadline::In(X11Connection::kReplyMs), true, &monitors)) {
        // The connection may have broken during the query, so it is asked again: a lost one is
        // final, while a failed listing may work on a later try.
        return connection_->Broken() ? DXGI_ERROR_DEVICE_REMOVED : DXGI_ERROR_NOT_CURRENTLY_AVAILABLE;
    }
    // With two monitors, index 2 ends the caller's enumeration.
    if (index >= monitors.size()) return DXGI_ERROR_NOT_FOUND;
    monitors[index].index = index;
    // Asked for the chosen monitor only, and with a deadline of its own, so one call can wait
    // through two of them.
    monitors[index].dpi = DesktopDpi(*connection_, screen(), MonotonicDeadline::In(X11Connection::kReplyMs));
    *output = new X11Output(this, monitors[index]);
    return S_OK;
}

// "X display :1 screen 0 (The X.Org Foundation)": the vendor string is
// Latin-1, so each byte is one character.
HRESULT X11Adapter::GetDesc1(DXGI_ADAPTER_DESC1* desc) {
    if (desc == nullptr) return E_INVALIDARG;
    const std::string text = "X display " + connection_->displayName() + " screen " +
                             std::to_string(screenIndex_) + " (" + connection_->Vendor() + ")";
    SetAdapterDescription(text, desc);
    return S_OK;
}
