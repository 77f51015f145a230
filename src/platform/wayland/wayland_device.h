#pragma once

#include <memory>

#include "platform/wayland/wayland_adapter.h"
#include "platform/common/com_object.h"
#include "common/com_ref.h"

// A Direct3D 11 device: the compositor connection that capture runs on.
// Textures it creates live in client memory.
class WaylandDevice final : public ComObject<ID3D11Device, IDXGIDevice> {
public:
    // Takes a reference on `adapter`, its parent.
    explicit WaylandDevice(WaylandAdapter* adapter);

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
    HRESULT STDMETHODCALLTYPE GetParent(REFIID riid, void** parent) override;
    HRESULT STDMETHODCALLTYPE CreateTexture2D(const D3D11_TEXTURE2D_DESC* desc, const D3D11_SUBRESOURCE_DATA* initialData,
                                              ID3D11Texture2D** texture) override;

    WaylandAdapter& adapter() const { return *adapter_.get(); }
    const std::shared_ptr<WaylandConnection>& connection() const { return adapter_->connection(); }

private:
    ComRef<WaylandAdapter> adapter_;
};
