#pragma once

#include <memory>
#include <utility>

#include "platform/common/provider_factory.h"
#include "platform/portal/portal_connection.h"

// The DXGI factory: a screen-cast session of the desktop portal. It has
// one adapter, the portal, whose output is the monitor shared.
class PortalFactory final : public ProviderFactory<PortalConnection> {
public:
    explicit PortalFactory(std::shared_ptr<PortalConnection> connection) : ProviderFactory(std::move(connection)) {}

    HRESULT STDMETHODCALLTYPE EnumAdapters1(UINT index, IDXGIAdapter1** adapter) override;
    BOOL STDMETHODCALLTYPE IsCurrent() override { return connection_->Broken() ? FALSE : TRUE; }
};
