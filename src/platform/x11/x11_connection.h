#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <xcb/xcb.h>

#include "platform/dxgi.h"

// One connection to an X display, shared (through std::shared_ptr) by every
// provider object that talks to that display: the factory and its adapters
// and outputs, a device and its context, duplications and textures. The
// connection closes when the last of them is gone.
//
// The extensions the provider uses are negotiated here once per connection,
// on first use; a missing or failed extension reads as absent.
class X11Connection {
public:
    // Connects to the display that DISPLAY names. Fails with a negative
    // result when DISPLAY is unset or empty, or the connection fails.
    static HRESULT Open(std::shared_ptr<X11Connection>* out);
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

    bool HasDamage();
    bool HasXfixes();
    bool HasShm();
    bool HasRandr();
    // RandR 1.5 or later: monitors can be listed.
    bool HasRandrMonitors();
    uint8_t DamageFirstEvent();
    uint8_t RandrFirstEvent();
    uint8_t ShmFirstError();

    // The events of a connection go to one reader, the duplication that
    // claimed them, until it gives them back.
    bool ClaimEvents();
    void ReleaseEvents() { eventsClaimed_ = false; }

private:
    X11Connection(xcb_connection_t* connection, std::string displayName, int defaultScreen);
    void NegotiateDamage();
    void NegotiateShm();
    void NegotiateRandr();
    void NegotiateXfixes();

    enum class Support : uint8_t { Unknown, Absent, Present };

    xcb_connection_t* connection_;
    std::string displayName_;
    int defaultScreen_;
    Support damage_ = Support::Unknown;
    Support shm_ = Support::Unknown;
    Support randr_ = Support::Unknown;
    Support xfixes_ = Support::Unknown;
    uint32_t randrMinor_ = 0;
    bool eventsClaimed_ = false;
};
