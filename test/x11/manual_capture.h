#pragma once

#include "platform/dxgi.h"
#include "platform/x11/com_ref.h"
#include "platform/x11/x11_staging_texture.h"

// The capture steps by hand through the platform interfaces, for tests that
// need the exact results between them: a device on the default screen of
// DISPLAY, a duplication of its output 0, and a staging texture of that
// output's size.
class ManualCapture {
public:
    HRESULT SetUp();
    HRESULT Acquire(UINT timeoutMs);
    // Copies the held frame's desktop image into the staging texture and
    // maps it.
    HRESULT CopyAndMap(D3D11_MAPPED_SUBRESOURCE* mapped);
    void Unmap();
    HRESULT ReleaseFrame();

    X11StagingTexture* staging() const;

private:
    ComRef<ID3D11Device> device_;
    ComRef<ID3D11DeviceContext> context_;
    ComRef<IDXGIOutputDuplication> duplication_;
    ComRef<ID3D11Texture2D> staging_;
    ComRef<ID3D11Texture2D> desktop_;
};
