/*
 * Runs the capture sequence one call at a time and hands back each HRESULT unchanged. SetUp comes
 * first and builds what the rest use; then each frame goes through Acquire, CopyAndMap, Unmap and
 * ReleaseFrame. The held desktop image lives in desktop_ between Acquire and ReleaseFrame.
 */
#include "manual_capture.h"

namespace {

template <class T>
void** Out(T** pointer) {
    return reinterpret_cast<void**>(pointer);
}

}  // namespace

HRESULT ManualCapture::SetUp(UINT outputIndex) {
    const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_11_0};
    ID3D11Device* device = nullptr;
    ID3D11DeviceContext* context = nullptr;
    HRESULT hr = D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, levels, 1, D3D11_SDK_VERSION,
                                   &device, nullptr, &context);
    if (FAILED(hr)) return hr;
    device_ = ComRef<ID3D11Device>(device);
    context_ = ComRef<ID3D11DeviceContext>(context);

    // The output is reached through the device's own adapter, so that the device and the
    // duplication belong together.
    IDXGIDevice* dxgiDevice = nullptr;
    if (FAILED(hr = device->QueryInterface(IID_IDXGIDevice, Out(&dxgiDevice)))) return hr;
    IDXGIAdapter* adapter = nullptr;
    hr = dxgiDevice->GetParent(IID_IDXGIAdapter, Out(&adapter));
    // Released before the result is checked, so that a failed step leaves no reference behind; the
    // steps below do likewise.
    dxgiDevice->Release();
    if (FAILED(hr)) return hr;
    IDXGIOutput* output = nullptr;
    hr = adapter->EnumOutputs(outputIndex, &output);
    adapter->Release();
    if (FAILED(hr)) return hr;
    IDXGIOutput1* output1 = nullptr;
    hr = output->QueryInterface(IID_IDXGIOutput1, Out(&output1));
    output->Release();
    if (FAILED(hr)) return hr;
    IDXGIOutputDuplication* duplication = nullptr;
    hr = output1->DuplicateOutput(device, &duplication);
    output1->Release();
    if (FAILED(hr)) return hr;
    duplication_ = ComRef<IDXGIOutputDuplication>(duplication);

    DXGI_OUTDUPL_DESC desc{};
    duplication->GetDesc(&desc);
    // CopyResource needs equal sizes and formats, so the size comes from the duplication itself.
    D3D11_TEXTURE2D_DESC texture{};
    texture.Width = desc.ModeDesc.Width;
    texture.Height = desc.ModeDesc.Height;
    texture.MipLevels = 1;
    texture.ArraySize = 1;
    texture.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
    texture.SampleDesc = DXGI_SAMPLE_DESC{1, 0};
    texture.Usage = D3D11_USAGE_STAGING;
    texture.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    ID3D11Texture2D* staging = nullptr;
    if (FAILED(hr = device->CreateTexture2D(&texture, nullptr, &staging))) return hr;
    staging_ = ComRef<ID3D11Texture2D>(staging);
    return S_OK;
}

HRESULT ManualCapture::Acquire(UINT timeoutMs, DXGI_OUTDUPL_FRAME_INFO* info) {
    DXGI_OUTDUPL_FRAME_INFO ignored{};
    IDXGIResource* resource = nullptr;
    HRESULT hr = duplication_->AcquireNextFrame(timeoutMs, info != nullptr ? info : &ignored, &resource);
    // On a timeout or a loss there is no resource to query, and desktop_ stays as it was.
    if (FAILED(hr)) return hr;
    ID3D11Texture2D* desktop = nullptr;
    hr = resource->QueryInterface(IID_ID3D11Texture2D, Out(&desktop));
    resource->Release();
    desktop_ = ComRef<ID3D11Texture2D>(desktop);
    return hr;
}

// CopyResource returns nothing, so a failed copy can show only in the result of Map. It needs a
// frame held by Acquire, and a staging texture that is not still mapped.
HRESULT ManualCapture::CopyAndMap(D3D11_MAPPED_SUBRESOURCE* mapped) {
    context_->CopyResource(staging_.get(), desktop_.get());
    return context_->Map(staging_.get(), 0, D3D11_MAP_READ, 0, mapped);
}

void ManualCapture::Unmap() { context_->Unmap(staging_.get(), 0); }

HRESULT ManualCapture::ReleaseFrame() {
    // The image is valid only while the frame is held, so its reference goes first.
    desktop_.Reset();
    return duplication_->ReleaseFrame();
}

// Null before SetUp has succeeded, or if the texture is of another class.
X11StagingTexture* ManualCapture::staging() const { return dynamic_cast<X11StagingTexture*>(staging_.get()); }
