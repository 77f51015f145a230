#include "platform/x11/x11_device.h"

#include "platform/x11/x11_device_context.h"
#include "platform/x11/x11_factory.h"
#include "platform/common/provider_iids.h"
#include "platform/x11/x11_staging_texture.h"

X11Device::X11Device(X11Adapter* adapter) : adapter_(ComRef<X11Adapter>::Share(adapter)) {}

HRESULT X11Device::QueryInterface(REFIID riid, void** object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (riid == IID_IUnknown || riid == kIID_ID3D11Device) return Hand(static_cast<ID3D11Device*>(this), object);
    if (riid == IID_IDXGIDevice) return Hand(static_cast<IDXGIDevice*>(this), object);
    return E_NOINTERFACE;
}

HRESULT X11Device::GetParent(REFIID riid, void** parent) {
    if (parent == nullptr) return E_POINTER;
    return adapter_->QueryInterface(riid, parent);
}

HRESULT X11Device::CreateTexture2D(const D3D11_TEXTURE2D_DESC* desc, const D3D11_SUBRESOURCE_DATA* initialData,
                                   ID3D11Texture2D** texture) {
    if (texture == nullptr) return E_INVALIDARG;
    *texture = nullptr;
    if (desc == nullptr) return E_INVALIDARG;
    if (connection()->Broken()) return DXGI_ERROR_DEVICE_REMOVED;
    return X11StagingTexture::Create(connection(), *desc, initialData, texture);
}

namespace {

bool KnownLevel(D3D_FEATURE_LEVEL level) {
    return level == D3D_FEATURE_LEVEL_11_0 || level == D3D_FEATURE_LEVEL_10_1;
}

// The first requested feature level that the provider offers; with no list,
// 11_0.
HRESULT ChooseLevel(const D3D_FEATURE_LEVEL* levels, UINT count, D3D_FEATURE_LEVEL* chosen) {
    if (count == 0) {
        *chosen = D3D_FEATURE_LEVEL_11_0;
        return S_OK;
    }
    if (levels == nullptr) return E_INVALIDARG;
    for (UINT i = 0; i < count; ++i) {
        if (KnownLevel(levels[i])) {
            *chosen = levels[i];
            return S_OK;
        }
    }
    return E_INVALIDARG;
}

// A device on the default screen of DISPLAY: a connection of its own, with
// a factory and adapter behind the device as its parents.
HRESULT OpenDefaultAdapter(ComRef<X11Adapter>* adapter) {
    std::shared_ptr<X11Connection> connection;
    const HRESULT hr = X11Connection::Open(&connection);
    if (FAILED(hr)) return hr;
    const int screen = connection->defaultScreen();
    if (connection->Screen(screen) == nullptr) return DXGI_ERROR_NOT_FOUND;
    ComRef<X11Factory> factory(new X11Factory(std::move(connection)));
    *adapter = ComRef<X11Adapter>(new X11Adapter(factory.get(), screen));
    return S_OK;
}

}  // namespace

HRESULT WINAPI D3D11CreateDevice(IDXGIAdapter* pAdapter, D3D_DRIVER_TYPE DriverType, HMODULE Software, UINT,
                                 const D3D_FEATURE_LEVEL* pFeatureLevels, UINT FeatureLevels, UINT SDKVersion,
                                 ID3D11Device** ppDevice, D3D_FEATURE_LEVEL* pFeatureLevel,
                                 ID3D11DeviceContext** ppImmediateContext) {
    if (ppDevice != nullptr) *ppDevice = nullptr;
    if (ppImmediateContext != nullptr) *ppImmediateContext = nullptr;
    if (SDKVersion != D3D11_SDK_VERSION || Software != nullptr) return E_INVALIDARG;

    // As with Direct3D: an explicit adapter goes with the unknown driver
    // type, no adapter with a concrete one; only "hardware" exists here.
    if (pAdapter != nullptr && DriverType != D3D_DRIVER_TYPE_UNKNOWN) return E_INVALIDARG;
    if (pAdapter == nullptr && DriverType == D3D_DRIVER_TYPE_UNKNOWN) return E_INVALIDARG;
    if (pAdapter == nullptr && DriverType != D3D_DRIVER_TYPE_HARDWARE) return DXGI_ERROR_UNSUPPORTED;

    D3D_FEATURE_LEVEL level{};
    HRESULT hr = ChooseLevel(pFeatureLevels, FeatureLevels, &level);
    if (FAILED(hr)) return hr;

    ComRef<X11Adapter> adapter;
    if (pAdapter != nullptr) {
        X11Adapter* ours = dynamic_cast<X11Adapter*>(pAdapter);
        if (ours == nullptr) return E_INVALIDARG;
        if (ours->connection()->Broken()) return DXGI_ERROR_DEVICE_REMOVED;
        adapter = ComRef<X11Adapter>::Share(ours);
    } else {
        hr = OpenDefaultAdapter(&adapter);
        if (FAILED(hr)) return hr;
    }

    if (pFeatureLevel != nullptr) *pFeatureLevel = level;
    if (ppDevice == nullptr && ppImmediateContext == nullptr) return S_FALSE;  // a probe: nothing to hand out
    ComRef<X11Device> device(new X11Device(adapter.get()));
    if (ppImmediateContext != nullptr) *ppImmediateContext = new X11DeviceContext();
    if (ppDevice != nullptr) {
        device->AddRef();
        *ppDevice = device.get();
    }
    return S_OK;
}
