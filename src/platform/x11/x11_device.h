#pragma once

#include <memory>

#include "common/com_ref.h"
#include "platform/common/com_object.h"
#include "platform/x11/x11_adapter.h"

// A Direct3D 11 device: the connection and X screen that capture runs on.
// Textures it creates live in client memory, shared with the server when
// MIT-SHM allows.
class X11Device final : public ComObject<ID3D11Device, IDXGIDevice> {
public:
    // Takes a reference on `adapter`, its parent.
    explicit X11Device(X11Adapter* adapter);

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
    HRESULT STDMETHODCALLTYPE GetParent(REFIID riid, void** parent) override;
    HRESULT STDMETHODCALLTYPE CreateTexture2D(const D3D11_TEXTURE2D_DESC* desc, const D3D11_SUBRESOURCE_DATA* initialData,
                                              ID3D11Texture2D** texture) override;

    X11Adapter& adapter() const { return *adapter_.get(); }
    const std::shared_ptr<X11Connection>& connection() const { return adapter_->connection(); }

private:
    ComRef<X11Adapter> adapter_;
};
