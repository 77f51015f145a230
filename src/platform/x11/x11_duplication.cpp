#include "platform/x11/x11_duplication.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

#include <xcb/randr.h>

#include "platform/common/provider_iids.h"
#include "platform/x11/x11_adapter.h"
#include "platform/x11/x11_damage_clip.h"
#include "platform/x11/x11_device.h"
#include "platform/x11/x11_output.h"
#include "platform/x11/x11_screen_capture.h"

namespace {

constexpr int kMaxReadRounds = 8;
// A reply that an acquisition needs (the damage region, the pointer) gets
// at least this long, past the caller's timeout if need be, and no longer
// than a set-up's reply, however long the caller would wait (a wait
// without end included).
constexpr int64_t kReplyFloorMs = 5;

MonotonicDeadline ReplyDeadline(MonotonicDeadline wait) {
    return wait.Max(MonotonicDeadline::In(kReplyFloorMs)).Min(MonotonicDeadline::In(X11Connection::kReplyMs));
}

// The capture copies the root window's bytes as they are, so they must
// already be B, G, R, X: a TrueColor visual of 8 bits a channel, 32 bits a
// pixel, least significant byte first.
bool RootIsBgrx(const xcb_setup_t& setup, const xcb_screen_t& screen) {
    if (setup.image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) return false;
    int bitsPerPixel = 0;
    for (auto f = xcb_setup_pixmap_formats_iterator(&setup); f.rem > 0; xcb_format_next(&f)) {
        if (f.data->depth == screen.root_depth) bitsPerPixel = f.data->bits_per_pixel;
    }
    if (bitsPerPixel != 32) return false;
    for (auto d = xcb_screen_allowed_depths_iterator(&screen); d.rem > 0; xcb_depth_next(&d)) {
        for (auto v = xcb_depth_visuals_iterator(d.data); v.rem > 0; xcb_visualtype_next(&v)) {
            const xcb_visualtype_t& visual = *v.data;
            if (visual.visual_id != screen.root_visual) continue;
            return visual._class == XCB_VISUAL_CLASS_TRUE_COLOR && visual.red_mask == 0xFF0000 &&
                   visual.green_mask == 0x00FF00 && visual.blue_mask == 0x0000FF;
        }
    }
    return false;
}

}  // namespace

HRESULT X11Duplication::Create(X11Output* output, IUnknown* device, IDXGIOutputDuplication** duplication) {
    if (duplication == nullptr) return E_INVALIDARG;
    *duplication = nullptr;
    X11Device* ours = dynamic_cast<X11Device*>(device);
    if (ours == nullptr) return E_INVALIDARG;

    // The device's connection carries the capture; it must look at the
    // same screen of the same display as the output.
    const std::shared_ptr<X11Connection>& connection = ours->connection();
    const X11Adapter& adapter = output->adapter();
    if (connection->displayName() != adapter.connection()->displayName() ||
        ours->adapter().screenIndex() != adapter.screenIndex()) {
        return E_INVALIDARG;
    }
    if (connection->Broken()) return DXGI_ERROR_DEVICE_REMOVED;
    const xcb_screen_t& screen = ours->adapter().screen();
    if (!RootIsBgrx(*xcb_get_setup(connection->xcb()), screen) || !connection->HasDamage()) {
        return DXGI_ERROR_UNSUPPORTED;
    }
    // One reader for the connection's events at a time.
    X11EventClaim claim = connection->ClaimEvents();
    if (!claim) return DXGI_ERROR_NOT_CURRENTLY_AVAILABLE;

    ComRef<X11Duplication> created(new X11Duplication(output, connection, screen, std::move(claim)));
    const HRESULT hr = created->Subscribe();
    if (FAILED(hr)) return hr;
    *duplication = created.get();
    created->AddRef();
    return S_OK;
}

X11Duplication::X11Duplication(X11Output* output, std::shared_ptr<X11Connection> connection,
                               const xcb_screen_t& screen, X11EventClaim claim)
    : ProviderDuplication(output),
      output_(ComRef<X11Output>::Share(output)),
      connection_(std::move(connection)),
      claim_(std::move(claim)),
      screen_(screen),
      monitor_(output->monitor()),
      pointer_(connection_, screen.root, monitor_.rect) {}

// Subscribes first and then checks the output, so that no change between
// the enumeration and the subscription goes unnoticed.
HRESULT X11Duplication::Subscribe() {
    xcb_connection_t* c = connection_->xcb();
    const MonotonicDeadline deadline = MonotonicDeadline::In(X11Connection::kReplyMs);
    const HRESULT failed = DXGI_ERROR_DEVICE_REMOVED;
    damageEvent_ = connection_->DamageFirstEvent();
    damage_ = xcb_generate_id(c);
    const xcb_void_cookie_t damageMade =
        xcb_damage_create_checked(c, damage_, screen_.root, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
    if (!connection_->Check({damageMade}, deadline)) {
        damage_ = 0;
        return connection_->Broken() ? failed : E_FAIL;
    }
    if (connection_->HasRandr()) {
        randrEvent_ = connection_->RandrFirstEvent();
        const uint16_t mask = XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE |
                              XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE;
        randrSelected_ = connection_->Check({xcb_randr_select_input_checked(c, screen_.root, mask)}, deadline);
        if (!randrSelected_) return connection_->Broken() ? failed : E_FAIL;
    }
    if (!pointer_.Subscribe(deadline)) return connection_->Broken() ? failed : E_FAIL;
    X11Rect root;
    if (!RootRect(*connection_, screen_, deadline, &root)) return failed;
    bool known = false;
    if (!monitor_.rect.Inside(root) || !OutputUnchanged(deadline, &known)) {
        return known ? DXGI_ERROR_NOT_CURRENTLY_AVAILABLE : failed;
    }
    partOfRoot_ = monitor_.rect != root;
    if (connection_->HasXfixes()) {
        const HRESULT hr = CreateRegions(deadline);
        if (FAILED(hr)) return hr;
    }
    // Joined once subscribed: a copy of the shared image may only serve
    // damage this duplication's own subscription has seen.
    desktop_ = ComRef<X11DesktopTexture>(new X11DesktopTexture(
        connection_, screen_.root, monitor_.rect,
        X11ScreenCapture::Join(connection_->displayName(), output_->adapter().screenIndex(), monitor_.rect)));
    return S_OK;
}

HRESULT X11Duplication::CreateRegions(MonotonicDeadline deadline) {
    xcb_connection_t* c = connection_->xcb();
    gathered_ = xcb_generate_id(c);
    scratch_ = xcb_generate_id(c);
    const xcb_void_cookie_t gatheredMade = xcb_xfixes_create_region_checked(c, gathered_, 0, nullptr);
    const xcb_void_cookie_t scratchMade = xcb_xfixes_create_region_checked(c, scratch_, 0, nullptr);
    xcb_void_cookie_t outputMade = scratchMade;
    if (partOfRoot_) {
        const xcb_rectangle_t rect{static_cast<int16_t>(monitor_.rect.x), static_cast<int16_t>(monitor_.rect.y),
                                   static_cast<uint16_t>(monitor_.rect.width),
                                   static_cast<uint16_t>(monitor_.rect.height)};
        outputRegion_ = xcb_generate_id(c);
        outputMade = xcb_xfixes_create_region_checked(c, outputRegion_, 1, &rect);
    }
    if (connection_->Check({gatheredMade, scratchMade, outputMade}, deadline)) return S_OK;
    // Whatever was made goes with the connection; destroying a region that
    // was not made would only bring an error nobody reads.
    gathered_ = scratch_ = outputRegion_ = 0;
    return connection_->Broken() ? DXGI_ERROR_DEVICE_REMOVED : E_FAIL;
}

X11Duplication::~X11Duplication() {
    xcb_connection_t* c = connection_->xcb();
    if (!connection_->Broken()) {
        if (damage_ != 0) xcb_damage_destroy(c, damage_);
        for (xcb_xfixes_region_t region : {outputRegion_, gathered_, scratch_}) {
            if (region != 0) xcb_xfixes_destroy_region(c, region);
        }
        if (randrSelected_) xcb_randr_select_input(c, screen_.root, 0);
        xcb_flush(c);
    }
}

void X11Duplication::GetDesc(DXGI_OUTDUPL_DESC* desc) {
    if (desc == nullptr) return;
    *desc = DXGI_OUTDUPL_DESC{};
    desc->ModeDesc.Width = static_cast<UINT>(monitor_.rect.width);
    desc->ModeDesc.Height = static_cast<UINT>(monitor_.rect.height);
    desc->ModeDesc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
    desc->Rotation = DXGI_MODE_ROTATION_IDENTITY;  // the server rotates the root window itself
}

HRESULT X11Duplication::AcquireNextFrame(UINT timeoutMs, DXGI_OUTDUPL_FRAME_INFO* frameInfo,
                                         IDXGIResource** desktopResource) {
    const HRESULT hr = StartAcquiring(frameInfo, desktopResource);
    if (FAILED(hr)) return hr;

    const MonotonicDeadline deadline = AcquireDeadline(timeoutMs);
    if (!WaitForFrame(deadline)) return lost_ ? DXGI_ERROR_ACCESS_LOST : DXGI_ERROR_WAIT_TIMEOUT;

    frameHeld_ = true;
    if (framePending_) {
        TakeDesktopFrame(ReplyDeadline(deadline), frameInfo);
    } else {
        ForgetDirty();  // the pointer alone: DXGI's frame without a desktop update
    }
    pointer_.Report(ReplyDeadline(deadline), frameInfo);
    desktop_->AddRef();
    *desktopResource = desktop_.get();
    return S_OK;
}

// Until damage touches the output, the pointer moves or changes shape, the
// output is lost or the deadline passes; true for a frame.
bool X11Duplication::WaitForFrame(MonotonicDeadline deadline) {
    // Polling, a query at once, so that a move made since the last call
    // ends this one after a round trip rather than a poll interval. With
    // moves reported, the events read below tell of one.
    bool first = !pointer_.MotionReported();
    for (;;) {
        pointer_.Poll(std::exchange(first, false));  // before ReadEvents: what it reads may bring events
        const bool settled = ReadEvents(ReplyDeadline(deadline));
        // An answer the read left in xcb's queue, out of poll's sight, or a
        // query for a move it brought.
        pointer_.Poll();
        if (!lost_ && pointer_.Unresponsive()) lost_ = true;
        if (lost_) return false;
        if (framePending_ || pointer_.Changed()) return true;
        if (deadline.Passed()) return false;
        // Awake at the pointer's pace too: its next query, or the end of
        // the outstanding one's patience.
        if (settled) connection_->WaitReadable(deadline.Min(pointer_.NextLook()));
    }
}

// Empties the damage into the frame's region before the image is read
// (requests on one connection are carried out in order, and these go out
// before the image requests), so drawing after this point is reported
// anew.
void X11Duplication::TakeDesktopFrame(MonotonicDeadline replies, DXGI_OUTDUPL_FRAME_INFO* frameInfo) {
    if (presentTime_ == 0) presentTime_ = MonotonicDeadline::NowTicks();  // the first frame, with no damage yet
    framePending_ = false;
    // The pointer's query of this acquisition went out before the region's
    // request: its answer is in once the region's is.
    const bool emptied = FetchDamage(replies);
    pointer_.Poll();
    desktop_->NewFrame(dirtyKnown_ ? &dirty_ : nullptr, emptied);
    DescribeFrame(frameInfo);
}

// The held frame's dirty rectangles: the whole output for the first frame,
// the gathered damage on the output after that, nothing known without
// XFixes or an answer in time. True when the server's answer tells that
// the damage was emptied.
bool X11Duplication::FetchDamage(MonotonicDeadline deadline) {
    xcb_connection_t* c = connection_->xcb();
    ForgetDirty();
    const bool first = std::exchange(firstFrame_, false);
    if (first) {
        dirty_.push_back(RECT{0, 0, monitor_.rect.width, monitor_.rect.height});
        dirtyKnown_ = true;
    }
    if (gathered_ == 0) {
        xcb_damage_subtract(c, damage_, XCB_NONE, XCB_NONE);
        return false;
    }
    xcb_damage_subtract(c, damage_, XCB_NONE, scratch_);
    xcb_xfixes_union_region(c, gathered_, scratch_, gathered_);
    xcb_xfixes_fetch_region_cookie_t asked{};
    if (!first) asked = xcb_xfixes_fetch_region(c, gathered_);
    xcb_xfixes_set_region(c, gathered_, 0, nullptr);
    if (first) return false;
    auto reply = connection_->Await<xcb_xfixes_fetch_region_reply_t>(asked, deadline);
    if (!reply) return false;
    const xcb_rectangle_t* rects = xcb_xfixes_fetch_region_rectangles(reply.get());
    const int count = xcb_xfixes_fetch_region_rectangles_length(reply.get());
    RECT clipped{};
    for (int i = 0; i < count; ++i) {
        if (X11ClipDamage(rects[i], monitor_.rect, &clipped)) dirty_.push_back(clipped);
    }
    dirtyKnown_ = true;
    return true;
}

HRESULT X11Duplication::GetFramePointerShape(UINT bufferSize, void* shape, UINT* required,
                                             DXGI_OUTDUPL_POINTER_SHAPE_INFO* info) {
    if (required == nullptr || info == nullptr || (bufferSize > 0 && shape == nullptr)) return E_INVALIDARG;
    *required = 0;
    if (!frameHeld_) return DXGI_ERROR_INVALID_CALL;
    return pointer_.CopyShape(bufferSize, shape, required, info);
}

HRESULT X11Duplication::ReleaseFrame() {
    const HRESULT hr = ProviderDuplication::ReleaseFrame();
    if (FAILED(hr)) return hr;
    // The image of this frame never arrived: offer the next frame at once
    // rather than wait for damage that may not come.
    if (desktop_->TakeCopyFailure()) framePending_ = true;
    return S_OK;
}

// Takes in what the connection has for us without blocking. Screen changes
// and damage of unknown place are looked into once the queue is empty, as
// one change brings several events; looking is a round trip (bounded by
// `replies`), which may queue more, hence the rounds. They are bounded, so
// that a flood of damage elsewhere cannot hold a caller past its timeout.
// False when events may still wait in xcb's own queue, where polling the
// socket would not see them.
bool X11Duplication::ReadEvents(MonotonicDeadline replies) {
    xcb_connection_t* c = connection_->xcb();
    xcb_flush(c);
    for (int round = 0; round < kMaxReadRounds; ++round) {
        damageToLocate_ = false;
        const int64_t now = MonotonicDeadline::NowTicks();
        while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
            HandleEvent(*event, now);
            std::free(event);
        }
        if (connection_->Broken()) lost_ = true;
        if (lost_ || (!screenChanged_ && !damageToLocate_)) return true;
        if (damageToLocate_ && DamageTouchesOutput(replies)) {
            framePending_ = true;
            presentTime_ = std::max(presentTime_ + 1, damageTime_);
        }
        if (screenChanged_) {
            bool known = false;
            const bool unchanged = OutputUnchanged(replies, &known);
            if (!known) return true;  // asked again on the next round of waiting
            screenChanged_ = false;
            if (!unchanged) lost_ = true;
            if (lost_) return true;
        }
    }
    return false;
}

void X11Duplication::HandleEvent(const xcb_generic_event_t& event, int64_t now) {
    const uint8_t type = event.response_type & 0x7F;
    if (type == 0) return;  // an error of a request that nobody checks; nothing to do with frames
    if (type == damageEvent_ + XCB_DAMAGE_NOTIFY) {
        const auto& notify = reinterpret_cast<const xcb_damage_notify_event_t&>(event);
        if (notify.damage != damage_) return;  // of an earlier duplication on this connection
        if (partOfRoot_ && outputRegion_ != 0) {
            damageToLocate_ = true;
            damageTime_ = now;
        } else {
            framePending_ = true;
            presentTime_ = std::max(presentTime_ + 1, now);
        }
    } else if (randrEvent_ != 0 &&
               (type == randrEvent_ + XCB_RANDR_SCREEN_CHANGE_NOTIFY || type == randrEvent_ + XCB_RANDR_NOTIFY)) {
        screenChanged_ = true;
    } else {
        pointer_.HandleEvent(event);
    }
}

// Moves the new damage into the frame's gathered region (so that the next
// drawing anywhere is reported again) and tells whether any of it lies on
// the output.
bool X11Duplication::DamageTouchesOutput(MonotonicDeadline deadline) {
    xcb_connection_t* c = connection_->xcb();
    xcb_damage_subtract(c, damage_, XCB_NONE, scratch_);
    xcb_xfixes_union_region(c, gathered_, scratch_, gathered_);
    xcb_xfixes_intersect_region(c, scratch_, outputRegion_, scratch_);
    auto reply = connection_->Await<xcb_xfixes_fetch_region_reply_t>(xcb_xfixes_fetch_region(c, scratch_), deadline);
    // Without an answer, count the damage: a spare frame is harmless, a
    // missed one is not.
    return !reply || (reply->extents.width > 0 && reply->extents.height > 0);
}

// Whether the output still has the rectangle it had when it was enumerated:
// the same monitor, by name, at the same place and size, or for the whole
// root window, a root window of the same size.
bool X11Duplication::OutputUnchanged(MonotonicDeadline deadline, bool* known) {
    *known = false;
    if (monitor_.name == XCB_ATOM_NONE) {
        X11Rect root;
        *known = RootRect(*connection_, screen_, deadline, &root);
        return *known && root == monitor_.rect;
    }
    std::vector<X11Monitor> monitors;
    *known = ListMonitors(*connection_, screen_, deadline, false, &monitors);
    return *known && std::any_of(monitors.begin(), monitors.end(), [this](const X11Monitor& m) {
               return m.name == monitor_.name && m.rect == monitor_.rect;
           });
}
