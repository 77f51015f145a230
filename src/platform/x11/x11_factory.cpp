/*
 * Presents an X display as a DXGI factory and tells whether its monitor layout is still the one
 * first seen. The first IsCurrent that gets the event claim subscribes to RandR and reads a
 * baseline layout; later calls drain the notifications, collect the answer to an earlier layout
 * question and send the next. The state of the watch is touched under watchMutex_, and changed_,
 * once set, is not cleared here.
 */
#include "platform/x11/x11_factory.h"

#include <cstdlib>

#include <xcb/randr.h>
#include <xcb/xcbext.h>

#include "platform/common/provider_monitor.h"
#include "platform/x11/x11_adapter.h"

HRESULT X11Factory::EnumAdapters1(UINT index, IDXGIAdapter1** adapter) {
    if (adapter == nullptr) return E_INVALIDARG;
    *adapter = nullptr;
    // Indexes count from 0, so with two screens 0 and 1 give an adapter and 2 ends the caller's
    // enumeration.
    if (index >= static_cast<UINT>(connection_->screenCount())) return DXGI_ERROR_NOT_FOUND;
    *adapter = new X11Adapter(this, static_cast<int>(index));
    return S_OK;
}

BOOL X11Factory::IsCurrent() {
    std::lock_guard<std::mutex> lock(watchMutex_);
    // An empty claim means that watching has not begun, so a call that failed to get it is
    // followed by another try.
    if (!watch_) {
        return StartWatching() ? TRUE : FALSE;
    }
    return NothingChanged() ? TRUE : FALSE;
}

bool X11Factory::StartWatching() {
    if (!connection_->HasRandrMonitors() || connection_->Broken()) return false;
    watch_ = connection_->ClaimEvents();
    if (!watch_) return false;
    const uint16_t mask = XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE |
                          XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE | XCB_RANDR_NOTIFY_MASK_RESOURCE_CHANGE;
    // Selected before the layout is asked for, so that a change made in between still arrives as
    // an event.
    for (int i = 0; i < connection_->screenCount(); ++i) {
        xcb_randr_select_input(connection_->xcb(), connection_->Screen(i)->root, mask);
    }
    // The layout the listing sees, in full: the one later answers are
    // compared with.
    AskLayout();
    return CollectLayout(MonotonicDeadline::In(X11Connection::kReplyMs)) && !changed_;
}

bool X11Factory::NothingChanged() {
    xcb_connection_t* c = connection_->xcb();
    const uint8_t first = connection_->RandrFirstEvent();
    while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
        // The top bit only marks events sent by another client with SendEvent; the rest is the
        // type.
        const uint8_t type = event->response_type & 0x7f;
        if (type == first + XCB_RANDR_SCREEN_CHANGE_NOTIFY || type == first + XCB_RANDR_NOTIFY) changed_ = true;
        std::free(event);
    }
    if (connection_->Broken()) changed_ = true;
    if (changed_) return false;
    // The answer to the question an earlier call asked, if it came; then
    // the next question, for a later call.
    if (!asked_.empty()) CollectLayout(MonotonicDeadline::In(0));
    // One round of questions at a time: while answers are outstanding, no new ones are sent.
    if (asked_.empty()) AskLayout();
    return !changed_;
}

void X11Factory::AskLayout() {
    for (int i = 0; i < connection_->screenCount(); ++i) {
        asked_.push_back(xcb_randr_get_monitors(connection_->xcb(), connection_->Screen(i)->root, 1).sequence);
    }
    xcb_flush(connection_->xcb());
}

bool X11Factory::CollectLayout(MonotonicDeadline deadline) {
    xcb_connection_t* c = connection_->xcb();
    // Answers are taken in the order asked, and answers_.size() is the index of the next one due.
    // With two screens and one answer in, asked_[1] is polled; a call that runs out of time keeps
    // the first answer for the next call.
    while (answers_.size() < asked_.size()) {
        void* reply = nullptr;
        xcb_generic_error_t* error = nullptr;
        if (xcb_poll_for_reply(c, asked_[answers_.size()], &reply, &error) != 0) {
            std::free(error);
            // An error leaves the reply null, which counts as a screen without monitors, so the
            // round can still finish.
            answers_.push_back(MonitorRects(static_cast<xcb_randr_get_monitors_reply_t*>(reply)));
            std::free(reply);
            continue;
        }
        if (connection_->Broken() || deadline.Passed()) return false;
        connection_->WaitReadable(deadline);
    }
    std::vector<X11Rect> layout;
    for (const std::vector<X11Rect>& screen : answers_) layout.insert(layout.end(), screen.begin(), screen.end());
    // The first complete layout has nothing to be compared with and only becomes the baseline.
    if (layoutKnown_ && layout != layout_) changed_ = true;
    layout_ = std::move(layout);
    layoutKnown_ = true;
    asked_.clear();
    answers_.clear();
    return true;
}

std::vector<X11Rect> X11Factory::MonitorRects(const xcb_randr_get_monitors_reply_t* reply) {
    std::vector<X11Rect> rects;
    if (reply == nullptr) return rects;
    for (auto it = xcb_randr_get_monitors_monitors_iterator(reply); it.rem > 0; xcb_randr_monitor_info_next(&it)) {
        rects.push_back(X11Rect{it.data->x, it.data->y, it.data->width, it.data->height});
    }
    return rects;
}

HRESULT WINAPI CreateDXGIFactory1(REFIID riid, void** factory) {
    if (factory == nullptr) return E_POINTER;
    *factory = nullptr;
    std::shared_ptr<X11Connection> connection;
    const HRESULT hr = X11Connection::Open(&connection);
    if (FAILED(hr)) return hr;
    X11Factory* created = new X11Factory(std::move(connection));
    const HRESULT query = created->QueryInterface(riid, factory);
    // Drops the creation reference: after a successful query the caller's remains, after a failed
    // one the factory goes.
    created->Release();
    return query;
}

// The DPI type is ignored, so each type gets the same answer.
HRESULT WINAPI GetDpiForMonitor(HMONITOR monitor, MONITOR_DPI_TYPE, UINT* dpiX, UINT* dpiY) {
    return ProviderMonitorDpi(monitor, dpiX, dpiY);
}
