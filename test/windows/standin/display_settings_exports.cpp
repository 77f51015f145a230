// What the stand-in's shcore.dll answers, from the scripted screen: each
// output's DPI, name and SDR white level, and the process's DPI awareness. Exported by dxgi.dll, which
// owns the screen; shcore.dll forwards to these.
#include <windows.h>

#include <cstring>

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

__declspec(dllexport) UINT WINAPI StandInOutputCount() {
    Screen* screen = Screen::Get();
    return screen != nullptr ? screen->Read(screen->Layout().outputCount) : 0;
}

// The output's device name (32 characters) and SDRWhiteLevel; false for a
// slot past the last.
__declspec(dllexport) BOOL WINAPI StandInOutputDisplayConfig(UINT slot, WCHAR* name, UINT* sdrWhiteLevel) {
    Screen* screen = Screen::Get();
    if (screen == nullptr || slot >= screen->Read(screen->Layout().outputCount)) {
        return FALSE;
    }
    const standin::OutputSlot& output = screen->Layout().outputs[slot];
    std::memcpy(name, output.deviceName, sizeof(output.deviceName));
    const uint32_t level = screen->Read(output.sdrWhiteLevel);
    *sdrWhiteLevel = level != 0 ? level : 1000;
    return TRUE;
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
