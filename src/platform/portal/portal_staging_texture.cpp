/*
 * Gives the CPU a readable picture of a desktop texture in one of two ways: a frame with a direct
 * layout is kept as a reference to the stream's buffer and mapped in place, any other is converted
 * into image_ when copied. CopyFrom chooses the way and, having no result to return, leaves a
 * failure in copyFailed_ for Map to report. An in-place Map holds the stream's lock until Unmap.
 */
#include "platform/portal/portal_staging_texture.h"

HRESULT PortalStagingTexture::Create(const std::shared_ptr<PortalConnection>&, const D3D11_TEXTURE2D_DESC& desc,
                                     const D3D11_SUBRESOURCE_DATA* initialData, ID3D11Texture2D** texture) {
    *texture = nullptr;
    const HRESULT hr = CheckDesc(desc, initialData);
    if (FAILED(hr)) return hr;
    *texture = new PortalStagingTexture(desc);
    return S_OK;
}

// Releases the stream's lock if the texture is destroyed while mapped in place.
PortalStagingTexture::~PortalStagingTexture() { Unmap(); }

void PortalStagingTexture::CopyFrom(const PortalDesktopTexture& source) {
    const std::shared_ptr<PortalBuffer>& buffer = source.buffer();
    copyFailed_ = mapped_ || !buffer || static_cast<UINT>(source.width()) != desc_.Width ||
                  static_cast<UINT>(source.height()) != desc_.Height || buffer->picture.width != source.width() ||
                  buffer->picture.height != source.height();
    if (copyFailed_) {
        // Zero records that image_ matches no source.
        heldSource_ = 0;
        inPlace_.reset();
        return;
    }
    if (source.layout().Direct()) {
        inPlace_ = buffer;
        heldSource_ = 0;
        return;
    }
    inPlace_.reset();
    const std::vector<RowSpan> bands = BandsToRead(source);
    if (image_.empty()) image_.resize(pitch() * desc_.Height);
    PortalStream& stream = buffer->stream();
    stream.Lock();
    // The stream may have given up the buffer since the frame was taken. Asking under the lock
    // makes the answer hold until the conversion ends.
    copyFailed_ = !stream.Holds(buffer->buffer());
    if (!copyFailed_) {
        stream.BeginRead(buffer->buffer());
        for (const RowSpan& band : bands) Convert(buffer->picture, source.layout(), band);
        stream.EndRead(buffer->buffer());
    }
    stream.Unlock();
    heldSource_ = copyFailed_ ? 0 : source.id();
    heldFrame_ = source.frame();
}

// Writes upright, opaque BGRA. In a 1920x1080 picture, bottomUp fills row 0 from row 1079, and
// mirrored fills pixel 0 from pixel 1919.
void PortalStagingTexture::Convert(const PortalPicture& picture, const PortalFrameLayout& layout, RowSpan band) {
    const int32_t width = static_cast<int32_t>(desc_.Width);
    const int32_t height = static_cast<int32_t>(desc_.Height);
    const int blue = layout.swapped ? 2 : 0;
    const int red = layout.swapped ? 0 : 2;
    for (int32_t y = band.top; y < band.bottom; ++y) {
        const int32_t from = layout.bottomUp ? height - 1 - y : y;
        const uint8_t* in = picture.data + static_cast<size_t>(from) * picture.stride;
        uint8_t* out = image_.data() + static_cast<size_t>(y) * pitch();
        for (int32_t x = 0; x < width; ++x, out += 4) {
            const uint8_t* pixel = in + static_cast<size_t>(layout.mirrored ? width - 1 - x : x) * 4;
            out[0] = pixel[blue];
            out[1] = pixel[1];
            out[2] = pixel[red];
            out[3] = 0xFF;
        }
    }
}

HRESULT PortalStagingTexture::Map(D3D11_MAP mapType, D3D11_MAPPED_SUBRESOURCE* mapped) {
    if (mapType != D3D11_MAP_READ) return E_INVALIDARG;
    if (mapped_) return DXGI_ERROR_INVALID_CALL;
    if (copyFailed_) return E_FAIL;
    if (inPlace_) {
        PortalStream& stream = inPlace_->stream();
        stream.Lock();
        if (!stream.Holds(inPlace_->buffer())) {
            stream.Unlock();
            return E_FAIL;
        }
        // Remembered apart from inPlace_, which a CopyFrom refused during the mapping resets;
        // Unmap must still release this same buffer and lock.
        locked_ = &stream;
        lockedBuffer_ = inPlace_->buffer();
        stream.BeginRead(lockedBuffer_);
        mapped->pData = const_cast<uint8_t*>(inPlace_->picture.data);
        // The stream's own stride, which may differ from pitch(), so readers must step by
        // RowPitch.
        mapped->RowPitch = static_cast<UINT>(inPlace_->picture.stride);
        mapped->DepthPitch = static_cast<UINT>(static_cast<size_t>(inPlace_->picture.stride) * desc_.Height);
    } else {
        mapped->pData = image_.data();
        mapped->RowPitch = static_cast<UINT>(pitch());
        mapped->DepthPitch = static_cast<UINT>(pitch() * desc_.Height);
    }
    mapped_ = true;
    return S_OK;
}

// May be called when nothing is mapped: locked_ is set only by an in-place Map and cleared here,
// so the lock is released once.
void PortalStagingTexture::Unmap() {
    mapped_ = false;
    if (locked_ != nullptr) {
        locked_->EndRead(lockedBuffer_);
        locked_->Unlock();
    }
    locked_ = nullptr;
}
