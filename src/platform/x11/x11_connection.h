#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>

#include <xcb/xcb.h>

#include "common/monotonic_deadline.h"
#include "platform/dxgi.h"
#include "platform/x11/x11_event_claim.h"
#include "platform/x11/x11_reply.h"

// One connection to an X display, shared (through std::shared_ptr) by every
// provider object that talks to that display: the factory and its adapters
// and outputs, a device and its context, duplications and textures. The
// connection closes when the last of them is gone.
//
// Nothing here waits on the server without a deadline. Connecting and the
// negotiation of the extensions the provider uses (a missing or failed one
// reads as absent) happen in Open, within one bound; every later reply is
// awaited through Await, which gives up at its deadline and fails that call.
// Once a reply has missed its deadline the server counts as stalled, and
// later waits are cut short until the server answers again, so that a
// stopped server costs one bound, not one per request.
class X11Connection {
public:
    // How long connecting and the set-up of the connection may take in all.
    static constexpr int64_t kSetUpMs = 1000;
    // The bound of a reply during the set-up of an object (a duplication,
    // a texture, the list of outputs).
    static constexpr int64_t kReplyMs = 500;

    // Connects to the display that DISPLAY names. Fails with a negative
    // result when DISPLAY is unset or empty, or the connection fails or
    // does not complete within kSetUpMs.
    static HRESULT Open(std::shared_ptr<X11Connection>* out);
    // The same for the display `name` (as DISPLAY writes it).
    static HRESULT OpenDisplay(const std::string& name, std::shared_ptr<X11Connection>* out);
    ~X11Connection();

    X11Connection(const X11Connection&) = delete;
    X11Connection& operator=(const X11Connection&) = delete;

    xcb_connection_t* xcb() const { return connection_; }
    const std::string& displayName() const { return displayName_; }
    int defaultScreen() const { return defaultScreen_; }
    int screenCount() const;
    // Null past the last screen.
    const xcb_screen_t* Screen(int index) const;
    std::string Vendor() const;
    // True once the server has gone away or the stream broke; every later
    // request on the connection is a no-op.
    bool Broken() const { return xcb_connection_has_error(connection_) != 0; }

    bool HasDamage() const { return damageEvent_ != 0; }
    bool HasXfixes() const { return xfixesRegions_; }
    // XFixes cursor images and cursor-change notifications.
    bool HasXfixesCursor() const { return xfixesEvent_ != 0; }
    bool HasShm() const { return shm_; }
    // X Input 2: raw motion events (x11_raw_motion.h) can be selected.
    bool HasRawMotion() const { return inputOpcode_ != 0; }
    uint8_t InputOpcode() const { return inputOpcode_; }
    bool HasRandr() const { return randrEvent_ != 0; }
    // RandR 1.5 or later: monitors can be listed.
    bool HasRandrMonitors() const { return HasRandr() && randrMinor_ >= 5; }
    uint8_t DamageFirstEvent() const { return damageEvent_; }
    uint8_t RandrFirstEvent() const { return randrEvent_; }
    uint8_t XfixesFirstEvent() const { return xfixesEvent_; }
    uint8_t ShmFirstError() const { return shmError_; }

    // The events of a connection go to one reader, the duplication that
    // holds the claim, until the claim goes. Empty when already claimed.
    X11EventClaim ClaimEvents();

    // Waits, until `deadline`, for the answer to request `sequence`: its
    // reply, or its error. True when it came; otherwise the reply is
    // discarded should it come later.
    bool AwaitReply(unsigned int sequence, MonotonicDeadline deadline, void** reply, xcb_generic_error_t** error);
    template <class Reply, class Cookie>
    X11Reply<Reply> Await(Cookie cookie, MonotonicDeadline deadline, X11Error* error = nullptr) {
        void* reply = nullptr;
        xcb_generic_error_t* raw = nullptr;
        AwaitReply(cookie.sequence, deadline, &reply, &raw);
        if (error != nullptr) error->reset(raw);
        else std::free(raw);
        return X11Reply<Reply>(static_cast<Reply*>(reply));
    }
    // Whether checked requests without a reply all succeeded, known by
    // `deadline`: one round trip after them tells.
    bool Check(std::initializer_list<xcb_void_cookie_t> cookies, MonotonicDeadline deadline);
    // Every request sent so far has been carried out.
    bool Sync(MonotonicDeadline deadline);
    // Waits until the socket has something to read or the deadline passes.
    void WaitReadable(MonotonicDeadline deadline) const;
    // How long the server has left a reply unanswered past its deadline; 0
    // while it answers.
    int64_t StalledMs() const { return stalledSince_ == 0 ? 0 : MonotonicDeadline::NowMs() - stalledSince_; }

private:
    X11Connection(xcb_connection_t* connection, std::string displayName, int defaultScreen);
    bool Negotiate(MonotonicDeadline deadline);
    void NegotiateVersions(MonotonicDeadline deadline);

    xcb_connection_t* connection_;
    std::string displayName_;
    int defaultScreen_;
    uint8_t damageEvent_ = 0;
    uint8_t randrEvent_ = 0;
    uint8_t xfixesEvent_ = 0;
    uint8_t shmError_ = 0;
    uint8_t inputOpcode_ = 0;
    bool shm_ = false;
    bool xfixesRegions_ = false;
    uint32_t randrMinor_ = 0;
    bool eventsClaimed_ = false;
    int64_t stalledSince_ = 0;
};
