#pragma once

#include <memory>

#include "common/com_ref.h"
#include "platform/common/com_object.h"
#include "platform/portal/portal_connection.h"

class PortalFactory;

// A DXGI adapter: the desktop portal's screen cast. Its one output is the
// monitor the user chose to share.
class PortalAdapter final : public ComObject<IDXGIAdapter1> {
public:
    explicit PortalAdapter(PortalFactory* factory);

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
    HRESULT STDMETHODCALLTYPE GetParent(REFIID riid, void** parent) override;
    HRESULT STDMETHODCALLTYPE EnumOutputs(UINT index, IDXGIOutput** output) override;
    HRESULT STDMETHODCALLTYPE GetDesc1(DXGI_ADAPTER_DESC1* desc) override;

    const std::shared_ptr<PortalConnection>& connection() const { return connection_; }

private:
    ComRef<PortalFactory> factory_;
    std::shared_ptr<PortalConnection> connection_;
};
