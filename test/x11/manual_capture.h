#pragma once

#include "common/com_ref.h"
#include "platform/dxgi.h"
#include "platform/x11/x11_staging_texture.h"

// The capture steps by hand through the platform interfaces, for tests that
// need the exact results between them: a device on the default screen of
// DISPLAY, a duplication of one of its outputs, and a staging texture of
// that output's size.
class ManualCapture {
public:
    HRESULT SetUp(UINT output = 0);
    // `info`, when given, receives the frame's description.
    HRESULT Acquire(UINT timeoutMs, DXGI_OUTDUPL_FRAME_INFO* info = nullptr);
    // Copies the held frame's desktop image into the staging texture and
    // maps it.
    HRESULT CopyAndMap(D3D11_MAPPED_SUBRESOURCE* mapped);
    void Unmap();
    HRESULT ReleaseFrame();

    X11StagingTexture* staging() const;
    IDXGIOutputDuplication* duplication() const { return duplication_.get(); }

private:
    ComRef<ID3D11Device> device_;
    ComRef<ID3D11DeviceContext> context_;
    ComRef<IDXGIOutputDuplication> duplication_;
    ComRef<ID3D11Texture2D> staging_;
    ComRef<ID3D11Texture2D> desktop_;
};
