#include "platform/x11/x11_factory.h"

#include <cstdlib>

#include <xcb/randr.h>

#include "platform/x11/x11_adapter.h"

HRESULT X11Factory::EnumAdapters1(UINT index, IDXGIAdapter1** adapter) {
    if (adapter == nullptr) return E_INVALIDARG;
    *adapter = nullptr;
    if (index >= static_cast<UINT>(connection_->screenCount())) return DXGI_ERROR_NOT_FOUND;
    *adapter = new X11Adapter(this, static_cast<int>(index));
    return S_OK;
}

BOOL X11Factory::IsCurrent() {
    std::lock_guard<std::mutex> lock(watchMutex_);
    if (!watch_) {
        return StartWatching() ? TRUE : FALSE;
    }
    return NothingChanged() ? TRUE : FALSE;
}

bool X11Factory::StartWatching() {
    if (!connection_->HasRandr() || connection_->Broken()) return false;
    watch_ = connection_->ClaimEvents();
    if (!watch_) return false;
    const uint16_t mask = XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE |
                          XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE | XCB_RANDR_NOTIFY_MASK_RESOURCE_CHANGE;
    for (int i = 0; i < connection_->screenCount(); ++i) {
        xcb_randr_select_input(connection_->xcb(), connection_->Screen(i)->root, mask);
    }
    xcb_flush(connection_->xcb());
    layout_ = Layout();
    return !layout_.empty();
}

std::vector<X11Rect> X11Factory::Layout() {
    const MonotonicDeadline deadline = MonotonicDeadline::In(X11Connection::kReplyMs);
    std::vector<X11Rect> layout;
    for (int i = 0; i < connection_->screenCount(); ++i) {
        X11Rect root;
        std::vector<X11Monitor> monitors;
        const xcb_screen_t& screen = *connection_->Screen(i);
        if (!RootRect(*connection_, screen, deadline, &root) ||
            !ListMonitors(*connection_, screen, deadline, false, &monitors)) {
            return {};
        }
        layout.push_back(root);
        for (const X11Monitor& monitor : monitors) layout.push_back(monitor.rect);
    }
    return layout;
}

bool X11Factory::NothingChanged() {
    xcb_connection_t* c = connection_->xcb();
    const uint8_t first = connection_->RandrFirstEvent();
    while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
        const uint8_t type = event->response_type & 0x7f;
        if (type == first + XCB_RANDR_SCREEN_CHANGE_NOTIFY || type == first + XCB_RANDR_NOTIFY) changed_ = true;
        std::free(event);
    }
    if (!changed_ && (connection_->Broken() || Layout() != layout_)) changed_ = true;
    return !changed_;
}

HRESULT WINAPI CreateDXGIFactory1(REFIID riid, void** factory) {
    if (factory == nullptr) return E_POINTER;
    *factory = nullptr;
    std::shared_ptr<X11Connection> connection;
    const HRESULT hr = X11Connection::Open(&connection);
    if (FAILED(hr)) return hr;
    X11Factory* created = new X11Factory(std::move(connection));
    const HRESULT query = created->QueryInterface(riid, factory);
    created->Release();
    return query;
}
