#pragma once

#include <cstdint>
#include <vector>

#include "common/row_span.h"
#include "platform/common/provider_texture.h"

// What every provider's desktop image has in common: its size, and the
// numbering of its frames with the rows each one's damage touched, so that
// a staging texture holding the frame before needs to read only those rows.
class ProviderDesktopTexture : public ProviderTexture {
public:
    void STDMETHODCALLTYPE GetDesc(D3D11_TEXTURE2D_DESC* desc) override;

    int32_t width() const { return width_; }
    int32_t height() const { return height_; }
    // Distinguishes desktop images, so that a staging texture knows whose
    // frames it holds.
    uint64_t id() const { return id_; }
    uint64_t frame() const { return frame_; }
    bool rowsKnown() const { return rowsKnown_; }
    // Sorted, disjoint and not touching.
    const std::vector<RowSpan>& rows() const { return rows_; }

protected:
    ProviderDesktopTexture(int32_t width, int32_t height);

    // The next frame: `damage` holds its dirty rectangles in image
    // coordinates, or is null when they are unknown (then a copy reads
    // every row).
    void NumberFrame(const std::vector<RECT>* damage);
    // The frame's rows are not known after all.
    void ForgetRows() {
        rows_.clear();
        rowsKnown_ = false;
    }

private:
    int32_t width_;
    int32_t height_;
    uint64_t id_;
    uint64_t frame_ = 0;
    bool rowsKnown_ = false;
    std::vector<RowSpan> rows_;
};
