/*
 * Plays the desktop duplication of one output from the scripted screen. AcquireNextFrame waits for
 * the output's frame serial to change, then TakeFrame copies the picture into one reused texture
 * and keeps its own copy of the rectangles and pointer shape. The Get calls hand those copies out
 * while `held` is set, that is until ReleaseFrame, and a second acquire before then is refused.
 * Once `lost` is set it stays set, and the caller needs a new duplication.
 */
#include "duplication.h"

#include <algorithm>
#include <cstring>

#include "hdr_image.h"
#include "session_conditions.h"
#include "texture.h"

namespace standin {
namespace {

// Default usage without CPU access, so DeviceContext::Map refuses this texture and a reader has to
// copy it to a staging one first.
D3D11_TEXTURE2D_DESC ImageDesc(uint32_t width, uint32_t height, DXGI_FORMAT format) {
    D3D11_TEXTURE2D_DESC desc{};
    desc.Width = width;
    desc.Height = height;
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.Format = format;
    desc.SampleDesc.Count = 1;
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE;
    return desc;
}

}  // namespace

// Notes the generation, image size and input desktop to compare with or use later. Members are
// initialised in the order the class declares them, so width, height and format must stay ahead of
// image there. The image's rows have no padding, which lets CopyImage fill it in one block.
Duplication::Duplication(Screen& screen, uint32_t slot, uint32_t deviceAdapter, DXGI_FORMAT format)
    : ComObject(screen),
      slot(slot),
      format(format),
      generation(screen.Read(screen.Layout().outputs[slot].generation)),
      width(screen.Layout().outputs[slot].imageWidth),
      height(screen.Layout().outputs[slot].imageHeight),
      image(new Texture(screen, deviceAdapter, ImageDesc(width, height, format), width * PixelBytes(format))),
      lastSerial(screen.Read(screen.Stream(slot).frameSerial)),
      inputDesktop(InputDesktop(screen)) {}

Duplication::~Duplication() {
    // The constructor does not raise this count, so it has to be raised where the duplication is
    // made.
    InterlockedDecrement(reinterpret_cast<volatile LONG*>(&screen.Stream(slot).duplications));
    // Gives up only the duplication's own reference; a caller still holding the acquired resource
    // keeps the texture alive.
    image->Release();
}

HRESULT Duplication::QueryInterface(REFIID riid, void** out) {
    if (IsOneOf(riid, {__uuidof(IDXGIOutputDuplication), __uuidof(IDXGIObject), __uuidof(IUnknown)})) {
        return Hand(static_cast<IDXGIOutputDuplication*>(this), out);
    }
    return Refuse(out);
}

void Duplication::GetDesc(DXGI_OUTDUPL_DESC* desc) {
    if (desc == nullptr) {
        return;
    }
    *desc = {};
    desc->ModeDesc.Width = width;
    desc->ModeDesc.Height = height;
    desc->ModeDesc.Format = format;
    desc->ModeDesc.RefreshRate = {60, 1};
    desc->Rotation = static_cast<DXGI_MODE_ROTATION>(screen.Layout().outputs[slot].rotation);
    desc->DesktopImageInSystemMemory = FALSE;
}

// A mode change (the output's generation raised), a switch of the desktop
// taking input or a disconnected session ends the duplication for good, as
// on Windows.
bool Duplication::LostNow() {
    ScreenLayout& layout = screen.Layout();
    // With generation 3 at construction, a 4 read here marks the loss, and `lost` keeps it even if
    // the conditions later return to what they were.
    if (SessionLosesDuplication(screen, inputDesktop) ||
        screen.Read(layout.outputs[slot].generation) != generation) {
        lost = true;
    }
    return lost;
}

HRESULT Duplication::WaitForFrame(UINT timeoutMs) {
    // The deadline is tested last in each pass, so a timeout of 0 still makes one full check and
    // takes a frame that is already waiting.
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    for (;;) {
        if (LostNow()) {
            return DXGI_ERROR_ACCESS_LOST;
        }
        const uint32_t serial = screen.Read(screen.Stream(slot).frameSerial);
        // The first frame is due at once, without a new serial. After that any difference counts,
        // so a serial gone from 5 to 8 gives one frame, not three.
        if (first || serial != lastSerial) {
            return S_OK;
        }
        if (GetTickCount64() >= deadline) {
            return DXGI_ERROR_WAIT_TIMEOUT;
        }
        Sleep(1);
    }
}

HRESULT Duplication::AcquireNextFrame(UINT timeoutMs, DXGI_OUTDUPL_FRAME_INFO* info, IDXGIResource** resource) {
    ScreenLayout& layout = screen.Layout();
    Counters& counters = layout.counters;
    // Counted before any check, so refused and failing calls are included.
    screen.Count(counters.acquires);
    counters.lastTimeoutMs = timeoutMs;
    screen.CountHandlesIfAsked();
    if (info == nullptr || resource == nullptr) {
        return E_INVALIDARG;
    }
    *resource = nullptr;
    *info = {};
    if (held) {
        screen.Count(counters.invalidCalls);
        return DXGI_ERROR_INVALID_CALL;
    }
    HRESULT hr = screen.Injected(Op::AcquireNextFrame);
    // An injected loss is made lasting like a real one. Other injected failures leave the
    // duplication usable for the next call.
    if (hr == DXGI_ERROR_ACCESS_LOST) {
        lost = true;
    }
    if (SUCCEEDED(hr)) {
        hr = WaitForFrame(timeoutMs);
    }
    // Injected results are counted here along with those from WaitForFrame.
    if (hr == DXGI_ERROR_WAIT_TIMEOUT) {
        screen.Count(counters.timeouts);
    } else if (hr == DXGI_ERROR_ACCESS_LOST) {
        screen.Count(counters.lost);
    }
    if (FAILED(hr)) {
        return hr;
    }
    TakeFrame(*info);
    // The caller gets its own reference to the same texture each time, and the next image frame
    // overwrites its pixels.
    image->AddRef();
    *resource = static_cast<IDXGIResource*>(image);
    return S_OK;
}

void Duplication::CopyImage() {
    const size_t pixels = static_cast<size_t>(width) * height;
    // Colour space 0 means four bytes a pixel, anything else eight: a 640x480 screen holds
    // 1,228,800 or 2,457,600 bytes. If the screen gives no image, the texture keeps its previous
    // picture.
    if (screen.Read(screen.Layout().outputs[slot].colorSpace) == 0) {
        if (const uint8_t* bgra = screen.Image(slot, pixels * 4)) {
            std::memcpy(image->Row(0), bgra, pixels * 4);
        }
        return;
    }
    // The output is in HDR: the screen holds its FP16 image.
    const uint8_t* halves = screen.Image(slot, pixels * 8);
    if (halves == nullptr) {
        return;
    }
    // The format chosen for the duplication decides whether the FP16 pixels are passed on as they
    // are or converted to BGRA.
    if (format == DXGI_FORMAT_R16G16B16A16_FLOAT) {
        std::memcpy(image->Row(0), halves, pixels * 8);
    } else {
        HdrImageToBgra(halves, pixels, image->Row(0));
    }
}

void Duplication::TakeFrame(DXGI_OUTDUPL_FRAME_INFO& info) {
    ScreenLayout& layout = screen.Layout();
    // Read before the rest of the frame, with the barrier keeping that order. If the serial moves
    // on during the copy, the older value is kept and the next acquire finds another frame.
    lastSerial = screen.Read(screen.Stream(slot).frameSerial);
    MemoryBarrier();
    // A present time of 0 scripts an update of the pointer alone: no picture is copied and
    // LastPresentTime stays 0. The first frame always brings the picture.
    const bool imageFrame = first || layout.presentTime != 0;
    dirty.clear();
    moves.clear();
    // The first frame reports the whole image as dirty, whatever rectangles are scripted. With
    // metadataAbsent set, a later image frame comes with both lists empty.
    if (first) {
        dirty.push_back({0, 0, static_cast<LONG>(width), static_cast<LONG>(height)});
    } else if (imageFrame && layout.metadataAbsent == 0) {
        // The scripted counts are capped at the array sizes, so a larger number cannot read past
        // the arrays.
        dirty.assign(layout.dirtyRects, layout.dirtyRects + std::min<uint32_t>(layout.dirtyCount, kMaxDirtyRects));
        moves.assign(layout.moveRects, layout.moveRects + std::min<uint32_t>(layout.moveCount, kMaxMoveRects));
    }
    if (imageFrame) {
        CopyImage();
        // 0 would tell the caller that the image has not changed, so a first frame without a
        // scripted time reports 1.
        info.LastPresentTime.QuadPart = layout.presentTime != 0 ? layout.presentTime : 1;
        info.AccumulatedFrames = 1;
        info.ProtectedContentMaskedOut = ProtectedContentMasked(screen);
    }
    info.LastMouseUpdateTime.QuadPart = layout.mouseUpdateTime;
    info.PointerPosition.Position = {layout.pointerX, layout.pointerY};
    info.PointerPosition.Visible = layout.pointerVisible != 0;
    // Covers both lists in bytes: two dirty rectangles of 16 and one move of 24 give 56.
    info.TotalMetadataBufferSize =
        static_cast<UINT>(dirty.size() * sizeof(RECT) + moves.size() * sizeof(DXGI_OUTDUPL_MOVE_RECT));
    const uint32_t shapeSerial = layout.shapeSerial;
    // A shape is announced once per serial; on other frames PointerShapeBufferSize stays 0. One
    // above the capacity is passed over without noting its serial, so it is looked at again on the
    // next frame.
    if (shapeSerial != 0 && shapeSerial != lastShapeSerial && layout.shapeBytes <= kShapeCapacity) {
        lastShapeSerial = shapeSerial;
        shape.assign(screen.Shape(), screen.Shape() + layout.shapeBytes);
        shapeInfo = {layout.shapeType, layout.shapeWidth, layout.shapeHeight, layout.shapePitch,
                     {layout.hotspotX, layout.hotspotY}};
        info.PointerShapeBufferSize = layout.shapeBytes;
    }
    first = false;
    held = true;
    screen.Count(layout.counters.frames);
    layout.counters.consumedSerial = lastSerial;
}

// Serves both rectangle lists with DXGI's way of asking for sizes: three dirty rectangles need 48
// bytes, so a buffer of 32 gets DXGI_ERROR_MORE_DATA and 48 in `required`. An empty list succeeds
// with 0 and never touches `rects`.
template <typename Rect>
HRESULT Duplication::HandRects(const std::vector<Rect>& rectsHeld, Op op, UINT size, Rect* rects, UINT* required) {
    if (required == nullptr) {
        return E_INVALIDARG;
    }
    *required = 0;
    if (!held) {
        screen.Count(screen.Layout().counters.invalidCalls);
        return DXGI_ERROR_INVALID_CALL;
    }
    const HRESULT injected = screen.Injected(op);
    if (FAILED(injected)) {
        return injected;
    }
    *required = static_cast<UINT>(rectsHeld.size() * sizeof(Rect));
    if (size < *required) {
        return DXGI_ERROR_MORE_DATA;
    }
    if (!rectsHeld.empty()) {
        std::memcpy(rects, rectsHeld.data(), *required);
    }
    return S_OK;
}

HRESULT Duplication::GetFrameDirtyRects(UINT size, RECT* rects, UINT* required) {
    return HandRects(dirty, Op::GetDirtyRects, size, rects, required);
}

HRESULT Duplication::GetFrameMoveRects(UINT size, DXGI_OUTDUPL_MOVE_RECT* rects, UINT* required) {
    return HandRects(moves, Op::GetMoveRects, size, rects, required);
}

// Sizes are asked for as in HandRects. The shape is kept from frame to frame, so this also answers
// on frames that announced no new one; `info` is filled only on success.
HRESULT Duplication::GetFramePointerShape(UINT size, void* buffer, UINT* required,
                                          DXGI_OUTDUPL_POINTER_SHAPE_INFO* info) {
    if (required == nullptr || info == nullptr) {
        return E_INVALIDARG;
    }
    *required = 0;
    if (!held) {
        screen.Count(screen.Layout().counters.invalidCalls);
        return DXGI_ERROR_INVALID_CALL;
    }
    const HRESULT injected = screen.Injected(Op::GetPointerShape);
    if (FAILED(injected)) {
        return injected;
    }
    *required = static_cast<UINT>(shape.size());
    if (size < *required) {
        return DXGI_ERROR_MORE_DATA;
    }
    if (!shape.empty()) {
        std::memcpy(buffer, shape.data(), shape.size());
    }
    *info = shapeInfo;
    return S_OK;
}

HRESULT Duplication::ReleaseFrame() {
    if (!held) {
        screen.Count(screen.Layout().counters.invalidCalls);
        return DXGI_ERROR_INVALID_CALL;
    }
    // Cleared before the result is chosen, so the frame is given back even when the call reports a
    // loss. The loss reported is one already noted; the screen is not checked again here.
    held = false;
    screen.Count(screen.Layout().counters.releases);
    return lost ? DXGI_ERROR_ACCESS_LOST : S_OK;
}

// The desktop image is never in system memory here, as on most machines.
HRESULT Duplication::MapDesktopSurface(DXGI_MAPPED_RECT* rect) {
    if (rect != nullptr) {
        *rect = {};
    }
    return DXGI_ERROR_UNSUPPORTED;
}

}  // namespace standin
