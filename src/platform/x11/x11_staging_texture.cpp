#include "platform/x11/x11_staging_texture.h"

#include <cstring>
#include <utility>

#include <xcb/shm.h>

#include "platform/x11/x11_desktop_texture.h"

HRESULT X11StagingTexture::Create(std::shared_ptr<X11Connection> connection, const D3D11_TEXTURE2D_DESC& desc,
                                  const D3D11_SUBRESOURCE_DATA* initialData, ID3D11Texture2D** texture) {
    *texture = nullptr;
    const HRESULT hr = CheckDesc(desc, initialData);
    if (FAILED(hr)) return hr;

    X11StagingTexture* created = new X11StagingTexture(std::move(connection), desc);
    created->segment_ = X11ShmSegment::Attach(created->connection_, created->bytes());
    *texture = created;
    return S_OK;
}

X11StagingTexture::X11StagingTexture(std::shared_ptr<X11Connection> connection, const D3D11_TEXTURE2D_DESC& desc)
    : ProviderStagingTexture(desc), connection_(std::move(connection)) {}

void X11StagingTexture::CopyFrom(X11DesktopTexture& source) {
    const X11Rect& rect = source.rect();
    const bool fits = source.connection() == connection_ && static_cast<UINT>(rect.width) == desc_.Width &&
                      static_cast<UINT>(rect.height) == desc_.Height;
    const bool copied = fits && !mapped_ && Copy(source);
    copyFailed_ = !copied;
    if (copied) {
        heldSource_ = source.id();
        heldFrame_ = source.frame();
    } else {
        heldSource_ = 0;
        source.NoteCopyFailed();
    }
}

bool X11StagingTexture::Copy(const X11DesktopTexture& source) {
    std::vector<RowSpan> bands = BandsToRead(source);
    rowsLastRead_ = 0;
    for (const RowSpan& band : bands) rowsLastRead_ += band.bottom - band.top;
    if (bands.empty()) return true;
    const SharedCopy shared = segment_ ? CopyShared(source, bands) : SharedCopy::SegmentRefused;
    if (shared != SharedCopy::SegmentRefused) return shared == SharedCopy::Done;
    // No segment, or the server will not fill it: plain image requests
    // from now on, starting with the whole output, as the segment's
    // content is gone with it.
    if (segment_) {
        segment_.reset();
        bands = {RowSpan{0, static_cast<int32_t>(desc_.Height)}};
        rowsLastRead_ = desc_.Height;
    }
    return CopyPlain(source, bands);
}

// Only an error about the segment itself moves the texture off shared
// memory; a rectangle that no longer fits the root window (the screen
// shrank, and the duplication will hear of it) fails plain requests alike.
X11StagingTexture::SharedCopy X11StagingTexture::CopyShared(const X11DesktopTexture& source,
                                                            const std::vector<RowSpan>& bands) {
    xcb_connection_t* c = connection_->xcb();
    const X11Rect& r = source.rect();
    std::vector<xcb_shm_get_image_cookie_t> asked;
    for (const RowSpan& band : bands) {
        asked.push_back(xcb_shm_get_image(c, source.root(), static_cast<int16_t>(r.x),
                                          static_cast<int16_t>(r.y + band.top), static_cast<uint16_t>(r.width),
                                          static_cast<uint16_t>(band.bottom - band.top), ~0u,
                                          XCB_IMAGE_FORMAT_Z_PIXMAP, segment_->id(),
                                          static_cast<uint32_t>(band.top * pitch())));
    }
    const MonotonicDeadline deadline = MonotonicDeadline::In(kCopyMs);
    SharedCopy result = SharedCopy::Done;
    for (size_t i = 0; i < asked.size(); ++i) {
        X11Error error;
        auto reply = connection_->Await<xcb_shm_get_image_reply_t>(asked[i], deadline, &error);
        if (reply && reply->size >= (bands[i].bottom - bands[i].top) * pitch()) continue;
        if (error && (error->error_code == XCB_ACCESS ||
                      error->error_code == connection_->ShmFirstError() + XCB_SHM_BAD_SEG)) {
            result = SharedCopy::SegmentRefused;
        } else if (result == SharedCopy::Done) {
            result = SharedCopy::Failed;
        }
    }
    return result;
}

bool X11StagingTexture::CopyPlain(const X11DesktopTexture& source, const std::vector<RowSpan>& bands) {
    xcb_connection_t* c = connection_->xcb();
    const X11Rect& r = source.rect();
    std::vector<xcb_get_image_cookie_t> asked;
    for (const RowSpan& band : bands) {
        asked.push_back(xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, source.root(), static_cast<int16_t>(r.x),
                                      static_cast<int16_t>(r.y + band.top), static_cast<uint16_t>(r.width),
                                      static_cast<uint16_t>(band.bottom - band.top), ~0u));
    }
    const MonotonicDeadline deadline = MonotonicDeadline::In(kCopyMs);
    uint8_t* memory = Memory();
    bool copied = true;
    for (size_t i = 0; i < asked.size(); ++i) {
        auto reply = connection_->Await<xcb_get_image_reply_t>(asked[i], deadline);
        const size_t bytes = (bands[i].bottom - bands[i].top) * pitch();
        if (!reply || static_cast<size_t>(xcb_get_image_data_length(reply.get())) < bytes) {
            copied = false;
            continue;
        }
        std::memcpy(memory + bands[i].top * pitch(), xcb_get_image_data(reply.get()), bytes);
    }
    return copied;
}

uint8_t* X11StagingTexture::Memory() {
    if (segment_) return segment_->data();
    if (image_.empty()) image_.resize(bytes());
    return image_.data();
}

HRESULT X11StagingTexture::Map(D3D11_MAP mapType, D3D11_MAPPED_SUBRESOURCE* mapped) {
    if (mapType != D3D11_MAP_READ) return E_INVALIDARG;
    if (mapped_) return DXGI_ERROR_INVALID_CALL;
    if (copyFailed_) return connection_->Broken() ? DXGI_ERROR_DEVICE_REMOVED : E_FAIL;
    mapped->pData = Memory();
    mapped->RowPitch = desc_.Width * 4;
    mapped->DepthPitch = static_cast<UINT>(bytes());
    mapped_ = true;
    return S_OK;
}
