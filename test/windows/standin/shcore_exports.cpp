// shcore.dll of the stand-in: the two calls of the shell's scaling API that
// the module makes, answered from the scripted screen (through dxgi.dll),
// so that a suite can give each output its scale and the process its DPI
// awareness. Wine's own shcore knows neither the stand-in's monitors nor
// an awareness the suite could set from script.
//
// A module that asks wine for "shcore.dll" by name gets wine's own, not
// this one (loaded by its path). So on load this DLL makes the two functions of
// wine's shcore jump to its own: the module's calls stay the ones it makes
// on Windows, and reach the script. So do user32's display configuration
// calls, which tell each output's SDR white level (display_config.cpp).
#include <windows.h>
#include <shellscalingapi.h>

#include <cstring>

#include "code_redirect.h"
#include "pin_module.h"

extern "C" {

__declspec(dllimport) HRESULT WINAPI StandInMonitorDpi(HMONITOR monitor, UINT* dpi);
__declspec(dllimport) HRESULT WINAPI StandInProcessDpiAwareness(UINT* awareness);

__declspec(dllexport) HRESULT WINAPI GetDpiForMonitor(HMONITOR monitor, MONITOR_DPI_TYPE type, UINT* dpiX,
                                                      UINT* dpiY) {
    if (dpiX == nullptr || dpiY == nullptr || type > MDT_RAW_DPI) {
        return E_INVALIDARG;
    }
    UINT dpi = 0;
    const HRESULT hr = StandInMonitorDpi(monitor, &dpi);
    if (FAILED(hr)) {
        return hr;
    }
    *dpiX = dpi;
    *dpiY = dpi;
    return S_OK;
}

// Asked for another process, it answers as for this one: the suites have one.
__declspec(dllexport) HRESULT WINAPI GetProcessDpiAwareness(HANDLE, PROCESS_DPI_AWARENESS* value) {
    if (value == nullptr) {
        return E_INVALIDARG;
    }
    UINT awareness = 0;
    const HRESULT hr = StandInProcessDpiAwareness(&awareness);
    if (FAILED(hr)) {
        return hr;
    }
    *value = static_cast<PROCESS_DPI_AWARENESS>(awareness);
    return S_OK;
}

}  // extern "C"

namespace {

// Wine's shcore (the system directory's), when it is another module than
// this one: loaded here if it is not yet, and kept, so that the module's own
// load finds it patched.
void RedirectSystemShcore(HINSTANCE self) {
    wchar_t path[MAX_PATH];
    const UINT length = GetSystemDirectoryW(path, MAX_PATH - 12);
    if (length == 0 || length >= MAX_PATH - 12) {
        return;
    }
    std::memcpy(path + length, L"\\shcore.dll", sizeof(L"\\shcore.dll"));
    HMODULE system = LoadLibraryW(path);
    if (system == nullptr || system == self) {
        return;
    }
    standin::JumpTo(GetProcAddress(system, "GetDpiForMonitor"), reinterpret_cast<const void*>(&GetDpiForMonitor));
    standin::JumpTo(GetProcAddress(system, "GetProcessDpiAwareness"),
           reinterpret_cast<const void*>(&GetProcessDpiAwareness));
}

}  // namespace

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        standin::PinModule(reinterpret_cast<const void*>(&GetDpiForMonitor));
        RedirectSystemShcore(self);
        standin::RedirectDisplayConfig();
    }
    return TRUE;
}
