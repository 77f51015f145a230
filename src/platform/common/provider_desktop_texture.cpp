/*
 * Gives each desktop image its own id and reduces each frame's damage to the rows it touched.
 */
#include "platform/common/provider_desktop_texture.h"

#include <algorithm>
#include <atomic>

namespace {

// Atomic, so images created on different threads still get different ids; the first is 1.
uint64_t NextId() {
    static std::atomic<uint64_t> last{0};
    return ++last;
}

}  // namespace

ProviderDesktopTexture::ProviderDesktopTexture(int32_t width, int32_t height)
    : width_(width), height_(height), id_(NextId()) {}

void ProviderDesktopTexture::GetDesc(D3D11_TEXTURE2D_DESC* desc) {
    if (desc == nullptr) return;
    *desc = D3D11_TEXTURE2D_DESC{};
    desc->Width = static_cast<UINT>(width_);
    desc->Height = static_cast<UINT>(height_);
    desc->MipLevels = 1;
    desc->ArraySize = 1;
    desc->Format = DXGI_FORMAT_B8G8R8A8_UNORM;
    desc->SampleDesc = DXGI_SAMPLE_DESC{1, 0};
    desc->Usage = D3D11_USAGE_DEFAULT;
}

void ProviderDesktopTexture::NumberFrame(const std::vector<RECT>* damage) {
    ++frame_;
    rows_.clear();
    // An empty list is not null: the rows are then known, and there are none.
    rowsKnown_ = damage != nullptr;
    if (damage == nullptr) return;
    for (const RECT& r : *damage) {
        if (r.left < r.right) {
            // With height 1080, a rectangle from -5 to 1100 gives rows 0 to 1080.
            rows_.push_back(RowSpan{std::max<int32_t>(0, r.top), std::min<int32_t>(height_, r.bottom)});
        }
    }
    MergeRows(rows_);
}
