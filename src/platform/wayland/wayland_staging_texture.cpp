/*
 * Gives the CPU a desktop frame to read. CopyFrom either keeps a share of the frame's shm buffer
 * in inPlace_ or converts rows into image_, and Map hands out inPlace_ if it is set, otherwise
 * image_. heldSource_ and heldFrame_ note which frame image_ holds, so that a later conversion can
 * be limited to the rows that changed.
 */
#include "platform/wayland/wayland_staging_texture.h"

#include <cstring>

HRESULT WaylandStagingTexture::Create(const std::shared_ptr<WaylandConnection>&, const D3D11_TEXTURE2D_DESC& desc,
                                      const D3D11_SUBRESOURCE_DATA* initialData, ID3D11Texture2D** texture) {
    *texture = nullptr;
    const HRESULT hr = CheckDesc(desc, initialData);
    if (FAILED(hr)) return hr;
    *texture = new WaylandStagingTexture(desc);
    return S_OK;
}

void WaylandStagingTexture::CopyFrom(const WaylandDesktopTexture& source) {
    const WaylandShmBuffer* buffer = source.buffer().get();
    // Convert takes its bounds from desc_ but reads the shm buffer, so texture, source and buffer
    // must agree in size. The null test has to stand before the calls on buffer.
    copyFailed_ = mapped_ || buffer == nullptr || static_cast<UINT>(source.width()) != desc_.Width ||
                  static_cast<UINT>(source.height()) != desc_.Height || buffer->width() != source.width() ||
                  buffer->height() != source.height();
    rowsLastConverted_ = 0;
    if (copyFailed_) {
        heldSource_ = 0;
        inPlace_.reset();
        return;
    }
    if (source.layout().Direct()) {
        inPlace_ = source.buffer();
        // The texture's own memory no longer holds the frame before.
        heldSource_ = 0;
        return;
    }
    // Has to come before heldSource_ and heldFrame_ are set below, while they still name the frame
    // that image_ holds.
    const std::vector<RowSpan> bands = BandsToRead(source);
    inPlace_.reset();
    // Allocated at the first conversion, so a texture that only reads in place never needs this
    // memory.
    if (image_.empty()) image_.resize(pitch() * desc_.Height);
    for (const RowSpan& band : bands) {
        Convert(*buffer, source.layout(), band);
        rowsLastConverted_ += band.bottom - band.top;
    }
    heldSource_ = source.id();
    heldFrame_ = source.frame();
}

void WaylandStagingTexture::Convert(const WaylandShmBuffer& buffer, const WaylandFrameLayout& layout,
                                    RowSpan band) {
    const int32_t width = static_cast<int32_t>(desc_.Width);
    const int32_t height = static_cast<int32_t>(desc_.Height);
    const WaylandPixelLayout& p = layout.pixels;
    for (int32_t y = band.top; y < band.bottom; ++y) {
        // With 1080 rows stored bottom first, output row 0 comes from row 1079; mirroring does the
        // same to the pixels within a row.
        const int32_t from = layout.bottomUp ? height - 1 - y : y;
        const uint8_t* in = buffer.data() + static_cast<size_t>(from) * buffer.stride();
        uint8_t* out = image_.data() + static_cast<size_t>(y) * pitch();
        for (int32_t x = 0; x < width; ++x) {
            const uint8_t* pixel = in + static_cast<size_t>(layout.mirrored ? width - 1 - x : x) * 4;
            out[0] = pixel[p.blue];
            out[1] = pixel[p.green];
            out[2] = pixel[p.red];
            out[3] = 0xFF;
            out += 4;
        }
    }
}

HRESULT WaylandStagingTexture::Map(D3D11_MAP mapType, D3D11_MAPPED_SUBRESOURCE* mapped) {
    // Only reading is granted, which is why the const_cast below may hand out memory that belongs
    // to a shared frame.
    if (mapType != D3D11_MAP_READ) return E_INVALIDARG;
    if (mapped_) return DXGI_ERROR_INVALID_CALL;
    // copyFailed_ starts out true, so a texture that was never copied into cannot be mapped
    // either.
    if (copyFailed_) return E_FAIL;
    if (inPlace_) {
        // The compositor writes only the other buffer while this frame is
        // held, so its rows can be read where they are.
        mapped->pData = const_cast<uint8_t*>(inPlace_->data());
        mapped->RowPitch = static_cast<UINT>(inPlace_->stride());
        mapped->DepthPitch = static_cast<UINT>(static_cast<size_t>(inPlace_->stride()) * desc_.Height);
    } else {
        mapped->pData = image_.data();
        mapped->RowPitch = static_cast<UINT>(pitch());
        mapped->DepthPitch = static_cast<UINT>(pitch() * desc_.Height);
    }
    mapped_ = true;
    return S_OK;
}
