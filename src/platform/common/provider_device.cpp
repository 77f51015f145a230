/*
 * Checks the arguments of a device request and picks its feature level. The level is written only
 * when every check has passed, so a failed request leaves it untouched.
 */
#include "platform/common/provider_device.h"

namespace {

bool KnownLevel(D3D_FEATURE_LEVEL level) {
    return level == D3D_FEATURE_LEVEL_11_0 || level == D3D_FEATURE_LEVEL_10_1;
}

HRESULT ChooseLevel(const D3D_FEATURE_LEVEL* levels, UINT count, D3D_FEATURE_LEVEL* chosen) {
    if (count == 0) {
        *chosen = D3D_FEATURE_LEVEL_11_0;
        return S_OK;
    }
    // Tested after the count, so a null list with count 0 is accepted.
    if (levels == nullptr) return E_INVALIDARG;
    // The caller's order decides: 10_1 listed before 11_0 gives 10_1.
    for (UINT i = 0; i < count; ++i) {
        if (KnownLevel(levels[i])) {
            *chosen = levels[i];
            return S_OK;
        }
    }
    return E_INVALIDARG;
}

}  // namespace

HRESULT CheckDeviceRequest(bool withAdapter, D3D_DRIVER_TYPE driverType, HMODULE software,
                           const D3D_FEATURE_LEVEL* levels, UINT levelCount, UINT sdkVersion,
                           D3D_FEATURE_LEVEL* level) {
    if (sdkVersion != D3D11_SDK_VERSION || software != nullptr) return E_INVALIDARG;
    // As with Direct3D: an explicit adapter goes with the unknown driver
    // type, no adapter with a concrete one; only "hardware" exists here.
    if (withAdapter && driverType != D3D_DRIVER_TYPE_UNKNOWN) return E_INVALIDARG;
    if (!withAdapter && driverType == D3D_DRIVER_TYPE_UNKNOWN) return E_INVALIDARG;
    // A well-formed request for another driver type, such as WARP, gets its own error, distinct
    // from invalid arguments.
    if (!withAdapter && driverType != D3D_DRIVER_TYPE_HARDWARE) return DXGI_ERROR_UNSUPPORTED;
    return ChooseLevel(levels, levelCount, level);
}
