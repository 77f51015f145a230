#pragma once

#include <cstdint>

#include "capture/frame_data.h"
#include "platform/dxgi.h"

// Copies the picture of one display output through DXGI Desktop Duplication.
// Set it up with Initialize or InitializeAtPosition, read width and height,
// then call CaptureFrame for each frame.
class DXGICapturer {
public:
    DXGICapturer();
    ~DXGICapturer();

    DXGICapturer(const DXGICapturer&) = delete;
    DXGICapturer& operator=(const DXGICapturer&) = delete;

    // Set-up on output `outputIndex` of the default hardware adapter.
    bool Initialize(uint32_t outputIndex);
    // Set-up on the first output whose desktop rectangle holds (x, y);
    // falls back to Initialize(0) when none does.
    bool InitializeAtPosition(int32_t x, int32_t y);
    // Waits up to `timeoutMs` for the next desktop frame and copies it into
    // `frame`. False when there is none, or on any failure; `frame` is then
    // left unchanged.
    bool CaptureFrame(FrameData& frame, uint32_t timeoutMs);
    // Releases the staging texture, duplication, context and device, in
    // that order. `width` and `height` keep their values.
    void ReleaseResources();

private:
    bool CreateDuplication(IDXGIOutput* output);

    ID3D11Device* device;
    ID3D11DeviceContext* context;
    IDXGIOutputDuplication* duplication;
    ID3D11Texture2D* stagingTexture;

public:
    // Size of the duplicated output's mode, valid after a successful set-up.
    int32_t width;
    int32_t height;
};
