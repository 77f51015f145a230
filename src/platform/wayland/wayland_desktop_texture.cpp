#include "platform/wayland/wayland_desktop_texture.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "platform/common/provider_iids.h"

namespace {

uint64_t NextId() {
    static std::atomic<uint64_t> last{0};
    return ++last;
}

}  // namespace

WaylandDesktopTexture::WaylandDesktopTexture(int32_t width, int32_t height)
    : width_(width), height_(height), id_(NextId()) {}

void WaylandDesktopTexture::NewFrame(std::shared_ptr<const WaylandShmBuffer> buffer, const WaylandFrameLayout& layout,
                                     const std::vector<RECT>* damage) {
    ++frame_;
    buffer_ = std::move(buffer);
    layout_ = layout;
    rows_.clear();
    rowsKnown_ = damage != nullptr;
    if (damage == nullptr) return;
    for (const RECT& r : *damage) {
        const int32_t top = std::max<int32_t>(0, r.top);
        const int32_t bottom = std::min<int32_t>(height_, r.bottom);
        if (top < bottom && r.left < r.right) rows_.push_back(WaylandRowBand{top, bottom});
    }
    std::sort(rows_.begin(), rows_.end(),
              [](const WaylandRowBand& a, const WaylandRowBand& b) { return a.top < b.top; });
    size_t merged = 0;
    for (const WaylandRowBand& band : rows_) {
        if (merged > 0 && band.top <= rows_[merged - 1].bottom) {
            rows_[merged - 1].bottom = std::max(rows_[merged - 1].bottom, band.bottom);
        } else {
            rows_[merged++] = band;
        }
    }
    rows_.resize(merged);
}

HRESULT WaylandDesktopTexture::QueryInterface(REFIID riid, void** object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (riid == IID_IUnknown || riid == IID_ID3D11Texture2D) return Hand(static_cast<ID3D11Texture2D*>(this), object);
    if (riid == kIID_IDXGIResource) return Hand(static_cast<IDXGIResource*>(this), object);
    return E_NOINTERFACE;
}

HRESULT WaylandDesktopTexture::GetParent(REFIID, void** parent) {
    if (parent == nullptr) return E_POINTER;
    *parent = nullptr;
    return E_NOINTERFACE;
}

void WaylandDesktopTexture::GetDesc(D3D11_TEXTURE2D_DESC* desc) {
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
