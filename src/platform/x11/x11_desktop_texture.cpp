#include "platform/x11/x11_desktop_texture.h"

#include <utility>

#include "platform/x11/x11_iids.h"

X11DesktopTexture::X11DesktopTexture(std::shared_ptr<X11Connection> connection, xcb_window_t root,
                                     const X11Rect& rect)
    : connection_(std::move(connection)), root_(root), rect_(rect) {}

HRESULT X11DesktopTexture::QueryInterface(REFIID riid, void** object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (riid == IID_IUnknown || riid == IID_ID3D11Texture2D) return Hand(static_cast<ID3D11Texture2D*>(this), object);
    if (riid == kIID_IDXGIResource) return Hand(static_cast<IDXGIResource*>(this), object);
    return E_NOINTERFACE;
}

HRESULT X11DesktopTexture::GetParent(REFIID, void** parent) {
    if (parent == nullptr) return E_POINTER;
    *parent = nullptr;
    return E_NOINTERFACE;
}

void X11DesktopTexture::GetDesc(D3D11_TEXTURE2D_DESC* desc) {
    if (desc == nullptr) return;
    *desc = D3D11_TEXTURE2D_DESC{};
    desc->Width = static_cast<UINT>(rect_.width);
    desc->Height = static_cast<UINT>(rect_.height);
    desc->MipLevels = 1;
    desc->ArraySize = 1;
    desc->Format = DXGI_FORMAT_B8G8R8A8_UNORM;
    desc->SampleDesc = DXGI_SAMPLE_DESC{1, 0};
    desc->Usage = D3D11_USAGE_DEFAULT;
}
