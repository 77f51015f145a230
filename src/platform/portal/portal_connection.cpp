/*
 * Opens the portal session and its stream as one unit and hands the same unit to later callers
 * while it still works. The live one is remembered weakly, so it ends with its last holder.
 */
#include "platform/portal/portal_connection.h"

#include <mutex>

#include "common/log_sink.h"

namespace {

std::mutex& LiveMutex() {
    static std::mutex mutex;
    return mutex;
}

std::weak_ptr<PortalConnection>& Live() {
    static std::weak_ptr<PortalConnection> live;
    return live;
}

}  // namespace

HRESULT PortalConnection::Open(std::shared_ptr<PortalConnection>* connection) {
    // Held through the whole opening, so two set-ups at once cannot start two sessions.
    std::lock_guard<std::mutex> lock(LiveMutex());
    if (std::shared_ptr<PortalConnection> live = Live().lock(); live && !live->Broken()) {
        *connection = std::move(live);
        return S_OK;
    }
    std::shared_ptr<PortalConnection> opened(new PortalConnection());
    HRESULT hr = PortalSession::Open(&opened->session_);
    if (FAILED(hr)) return hr;
    const PortalStreamInfo& info = opened->streamInfo();
    hr = PortalStream::Open(opened->session_->TakePipeWireFd(), info.node, &opened->stream_);
    if (FAILED(hr)) return hr;
    LogLine(std::string("[Portal] Screen cast of PipeWire node ") + std::to_string(info.node) + " started (pointer " +
                CursorModeName(opened->session_->cursorMode()) +
                (opened->session_->restored() ? ", with a restore token)" : ")"),
            LogLevel::kInfo);
    // Stored once both session and stream are open; a failed opening leaves nothing to share.
    Live() = opened;
    *connection = std::move(opened);
    return S_OK;
}

bool PortalConnection::ClosedByPortal() {
    // Dispatches first, so a close signal still waiting on the bus counts in the answer.
    session_->Process();
    return session_->ClosedByPortal();
}

bool PortalConnection::Broken() { return ClosedByPortal() || stream_->Broken(); }
