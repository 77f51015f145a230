#include "platform/x11/x11_staging_texture.h"

#include <utility>

#include "platform/x11/x11_desktop_texture.h"

namespace {

int64_t RowCount(const std::vector<RowSpan>& bands) {
    int64_t rows = 0;
    for (const RowSpan& band : bands) rows += band.bottom - band.top;
    return rows;
}

}  // namespace

HRESULT X11StagingTexture::Create(std::shared_ptr<X11Connection> connection, const D3D11_TEXTURE2D_DESC& desc,
                                  const D3D11_SUBRESOURCE_DATA* initialData, ID3D11Texture2D** texture) {
    *texture = nullptr;
    const HRESULT hr = CheckDesc(desc, initialData);
    if (FAILED(hr)) return hr;
    *texture = new X11StagingTexture(std::move(connection), desc);
    return S_OK;
}

X11StagingTexture::X11StagingTexture(std::shared_ptr<X11Connection> connection, const D3D11_TEXTURE2D_DESC& desc)
    : ProviderStagingTexture(desc),
      connection_(std::move(connection)),
      image_(connection_, static_cast<int32_t>(desc.Width), static_cast<int32_t>(desc.Height)) {}

void X11StagingTexture::CopyFrom(X11DesktopTexture& source) {
    const X11Rect& rect = source.rect();
    const bool fits = source.connection() == connection_ && static_cast<UINT>(rect.width) == desc_.Width &&
                      static_cast<UINT>(rect.height) == desc_.Height;
    const bool copied = fits && !mapped_ && Copy(source);
    copyFailed_ = !copied;
    if (copied) {
        // A copy out of the shared image leaves this texture's own memory
        // as it was: the next copy into it must read every row.
        heldSource_ = view_ ? 0 : source.id();
        heldFrame_ = source.frame();
    } else {
        heldSource_ = 0;
        source.NoteCopyFailed();
    }
}

// From the screen's shared image only when the frame's damage is known to
// have been emptied before the copy began, which the shared image's own
// emptying must follow; else, or when the screen is not shared, from the
// server on this texture's connection, after the frame's requests.
bool X11StagingTexture::Copy(const X11DesktopTexture& source) {
    view_.Reset();
    std::vector<RowSpan> bands = BandsToRead(source);
    rowsLastRead_ = RowCount(bands);
    if (bands.empty()) return true;
    if (source.sharedScreen() != nullptr && source.damageEmptied()) {
        using Copied = X11ScreenCapture::Consumer::Copied;
        const std::vector<RowSpan> whole{RowSpan{0, source.height()}};
        const Copied shared = source.sharedScreen()->Copy(source.rowsKnown() ? source.rows() : whole, &view_);
        if (shared != Copied::NotShared) return shared == Copied::Done;
    }
    const bool read = image_.Read(source.root(), source.rect(), &bands);
    rowsLastRead_ = RowCount(bands);
    return read;
}

HRESULT X11StagingTexture::Map(D3D11_MAP mapType, D3D11_MAPPED_SUBRESOURCE* mapped) {
    if (mapType != D3D11_MAP_READ) return E_INVALIDARG;
    if (mapped_) return DXGI_ERROR_INVALID_CALL;
    if (copyFailed_) return connection_->Broken() ? DXGI_ERROR_DEVICE_REMOVED : E_FAIL;
    if (view_) {
        if (!view_.Map()) return E_FAIL;
        mapped->pData = const_cast<uint8_t*>(view_.data());
        mapped->RowPitch = static_cast<UINT>(view_.pitch());
        mapped->DepthPitch = static_cast<UINT>(view_.pitch() * desc_.Height);
    } else {
        mapped->pData = image_.data();
        mapped->RowPitch = desc_.Width * 4;
        mapped->DepthPitch = static_cast<UINT>(bytes());
    }
    mapped_ = true;
    return S_OK;
}

void X11StagingTexture::Unmap() {
    view_.Unmap();
    mapped_ = false;
}
