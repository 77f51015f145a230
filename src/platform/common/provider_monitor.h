#pragma once

#include <cstdint>

#include "platform/dxgi.h"

// The Monitor handle in a Linux provider's output description. There is no
// system monitor object behind it: the handle carries the output's DPI (96
// at a scale of 1), and its place in the provider's list so that the
// handles of two outputs differ. GetDpiForMonitor reads the DPI back, so it
// needs no state and works for any handle a provider ever gave out.
// The DPI of a scale of 1.
constexpr uint32_t kDefaultDpi = 96;

inline HMONITOR ProviderMonitor(uint32_t index, uint32_t dpi) {
    const uintptr_t value = (static_cast<uintptr_t>(dpi & 0xFFFFu) << 16) | ((index + 1) & 0xFFFFu);
    return reinterpret_cast<HMONITOR>(value);
}

// GetDpiForMonitor over a handle made by ProviderMonitor: the same DPI for
// every kind asked (no provider knows the angular or raw one better).
inline HRESULT ProviderMonitorDpi(HMONITOR monitor, UINT* dpiX, UINT* dpiY) {
    if (dpiX == nullptr || dpiY == nullptr) return E_INVALIDARG;
    const UINT dpi = static_cast<UINT>((reinterpret_cast<uintptr_t>(monitor) >> 16) & 0xFFFFu);
    if (monitor == nullptr || dpi == 0) return E_INVALIDARG;
    *dpiX = dpi;
    *dpiY = dpi;
    return S_OK;
}
