#pragma once

#include <cstdint>

#include "platform/dxgi.h"

// What the system says about a display beyond its DXGI description: its
// scale, the white level of SDR content on it in HDR, and whether this
// process sees the desktop in physical pixels on every monitor. Read-only:
// nothing here changes the process's DPI awareness.

// The monitor's scale (1.0 at 96 DPI, 1.25 at 120, ...), from
// GetDpiForMonitor's effective DPI; 1.0 when the platform does not say.
double MonitorScale(HMONITOR monitor);

// Whether the process is per-monitor DPI aware, which DuplicateOutput1
// requires. On Windows from GetProcessDpiAwareness (Windows 8.1 and later;
// earlier systems have no per-monitor awareness, and no DuplicateOutput1).
// Elsewhere there is no such setting: true.
bool ProcessIsPerMonitorDpiAware();

// The nits at which SDR content shows on the output named `deviceName`
// ("\\.\DISPLAY1") while it is in HDR: Windows' "SDR content brightness",
// from DisplayConfigGetDeviceInfo. 80 (scRGB's 1.0) where the system does
// not say.
float SdrWhiteNits(const WCHAR* deviceName);
