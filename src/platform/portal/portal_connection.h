#pragma once

#include <memory>
#include <string>

#include "platform/portal/portal_session.h"
#include "platform/portal/portal_stream.h"

// What a factory, its adapter, a device and a duplication share: one portal
// screen-cast session and the PipeWire stream of its monitor.
//
// The set-ups of one capture (the device's, the factory's of a listing)
// share the session that is live, rather than each asking the portal
// again: a session lives as long as something holds it, and the next one
// is started with the restore token, so without a dialog.
class PortalConnection {
public:
    static HRESULT Open(std::shared_ptr<PortalConnection>* connection);

    // The portal closed the session or the stream broke: nothing more
    // comes through this connection.
    bool Broken();
    bool ClosedByPortal();
    // Dispatches what the portal sent.
    void Process() { session_->Process(); }

    PortalSession& session() { return *session_; }
    const std::shared_ptr<PortalStream>& stream() const { return stream_; }
    const PortalStreamInfo& streamInfo() const { return session_->streams().front(); }

private:
    PortalConnection() = default;

    std::unique_ptr<PortalSession> session_;
    std::shared_ptr<PortalStream> stream_;
};
