#include "platform/x11/x11_desktop_texture.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "platform/common/provider_iids.h"

namespace {

// More bands than this cost more in requests than one whole image.
constexpr size_t kMostBands = 64;

uint64_t NextId() {
    static std::atomic<uint64_t> last{0};
    return ++last;
}

}  // namespace

X11DesktopTexture::X11DesktopTexture(std::shared_ptr<X11Connection> connection, xcb_window_t root,
                                     const X11Rect& rect)
    : connection_(std::move(connection)), root_(root), rect_(rect), id_(NextId()) {}

void X11DesktopTexture::NewFrame(const std::vector<RECT>* damage) {
    ++frame_;
    rows_.clear();
    rowsKnown_ = damage != nullptr;
    if (damage == nullptr) return;
    for (const RECT& r : *damage) {
        if (r.left < r.right) {
            rows_.push_back(RowSpan{std::max<int32_t>(0, r.top), std::min<int32_t>(rect_.height, r.bottom)});
        }
    }
    MergeRows(rows_);
    if (rows_.size() > kMostBands) {
        rows_.clear();
        rowsKnown_ = false;
    }
}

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
