// What the stand-in's shcore.dll answers, from the scripted screen: each
// output's DPI and the process's DPI awareness. Exported by dxgi.dll, which
// owns the screen; shcore.dll forwards to these.
#include <windows.h>

#include "screen.h"

using standin::Screen;

extern "C" {

// The outputs' Monitor handles are their slot numbers plus one (Output::GetDesc).
__declspec(dllexport) HRESULT WINAPI StandInMonitorDpi(HMONITOR monitor, UINT* dpi) {
    Screen* screen = Screen::Get();
    const uintptr_t slot = reinterpret_cast<uintptr_t>(monitor) - 1;
    if (screen == nullptr || dpi == nullptr || monitor == nullptr ||
        slot >= screen->Read(screen->Layout().outputCount)) {
        return E_INVALIDARG;
    }
    const uint32_t scripted = screen->Read(screen->Layout().outputs[slot].dpi);
    *dpi = scripted != 0 ? scripted : 96;
    return S_OK;
}

__declspec(dllexport) HRESULT WINAPI StandInProcessDpiAwareness(UINT* awareness) {
    Screen* screen = Screen::Get();
    if (screen == nullptr || awareness == nullptr) {
        return E_INVALIDARG;
    }
    *awareness = screen->Read(screen->Layout().processDpiAwareness);
    return S_OK;
}

}  // extern "C"
