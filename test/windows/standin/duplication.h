#pragma once

#include <cstdint>
#include <vector>

#include "com_object.h"
#include "com_stubs.h"

namespace standin {

class Texture;

// The duplication of one scripted output, which its maker has counted in the
// output's `duplications` (it counts itself out when it goes), made with a device of adapter
// `deviceAdapter`, which its desktop images belong to. Its first frame is
// the whole current image, ready at once; after it a frame is ready whenever
// the test has raised the output's frameSerial since the last one handed out. The frame's rectangles and
// pointer shape are copied when it is acquired, so the test may script the
// next frame while this one is held.
class Duplication : public ComObject<IDXGIOutputDuplicationStubs> {
public:
    // `format`: B8G8R8A8_UNORM, or R16G16B16A16_FLOAT for an output in HDR
    // duplicated with DuplicateOutput1.
    Duplication(Screen& screen, uint32_t slot, uint32_t deviceAdapter,
                DXGI_FORMAT format = DXGI_FORMAT_B8G8R8A8_UNORM);
    ~Duplication() override;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override;
    void STDMETHODCALLTYPE GetDesc(DXGI_OUTDUPL_DESC* desc) override;
    HRESULT STDMETHODCALLTYPE AcquireNextFrame(UINT timeoutMs, DXGI_OUTDUPL_FRAME_INFO* info,
                                               IDXGIResource** resource) override;
    HRESULT STDMETHODCALLTYPE GetFrameDirtyRects(UINT size, RECT* rects, UINT* required) override;
    HRESULT STDMETHODCALLTYPE GetFrameMoveRects(UINT size, DXGI_OUTDUPL_MOVE_RECT* rects, UINT* required) override;
    HRESULT STDMETHODCALLTYPE GetFramePointerShape(UINT size, void* shape, UINT* required,
                                                   DXGI_OUTDUPL_POINTER_SHAPE_INFO* info) override;
    HRESULT STDMETHODCALLTYPE ReleaseFrame() override;
    HRESULT STDMETHODCALLTYPE MapDesktopSurface(DXGI_MAPPED_RECT* rect) override;

private:
    HRESULT WaitForFrame(UINT timeoutMs);
    bool LostNow();
    void TakeFrame(DXGI_OUTDUPL_FRAME_INFO& info);
    void CopyImage();
    template <typename Rect>
    HRESULT HandRects(const std::vector<Rect>& held, Op op, UINT size, Rect* rects, UINT* required);

    uint32_t slot;
    DXGI_FORMAT format;
    uint32_t generation;
    uint32_t width;
    uint32_t height;
    Texture* image;
    uint32_t lastSerial;
    // The desktop that took input when the duplication was made.
    uint32_t inputDesktop;
    bool lost = false;
    bool held = false;
    bool first = true;
    uint32_t lastShapeSerial = 0;
    std::vector<RECT> dirty;
    std::vector<DXGI_OUTDUPL_MOVE_RECT> moves;
    std::vector<uint8_t> shape;
    DXGI_OUTDUPL_POINTER_SHAPE_INFO shapeInfo{};
};

}  // namespace standin
