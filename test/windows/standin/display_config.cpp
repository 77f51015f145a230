// user32's display configuration as the module asks it, for an output's
// SDR white level: one active path per scripted output, its source named
// as the output, its target giving the output's SDRWhiteLevel. Wine's own
// knows only its real display, and no white level at all.
#include <windows.h>

#include <cstring>

#include "code_redirect.h"

extern "C" {
__declspec(dllimport) UINT WINAPI StandInOutputCount();
__declspec(dllimport) BOOL WINAPI StandInOutputDisplayConfig(UINT slot, WCHAR* name, UINT* sdrWhiteLevel);
}

namespace standin {
namespace {

// Every path carries this one adapter id, whichever scripted adapter the output is on. DeviceInfo
// goes by the id in the header alone.
constexpr LUID kAdapter{0x5153, 0};
// Keeps target ids apart from source ids: output 2 has source id 2 and target id 0x102. A source
// id below 0x100 passed as a target is refused.
constexpr UINT32 kTargetBase = 0x100;

LONG WINAPI BufferSizes(UINT32, UINT32* paths, UINT32* modes) {
    if (paths == nullptr || modes == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    *paths = StandInOutputCount();
    *modes = 0;
    return ERROR_SUCCESS;
}

LONG WINAPI Query(UINT32, UINT32* pathCount, DISPLAYCONFIG_PATH_INFO* paths, UINT32* modeCount,
                  DISPLAYCONFIG_MODE_INFO*, DISPLAYCONFIG_TOPOLOGY_ID*) {
    if (pathCount == nullptr || modeCount == nullptr || (paths == nullptr && *pathCount != 0)) {
        return ERROR_INVALID_PARAMETER;
    }
    // The count is read afresh, as the screen may have gained outputs since BufferSizes. A caller
    // with room for one path when there are now two gets ERROR_INSUFFICIENT_BUFFER and has to ask
    // for the sizes again.
    const UINT32 outputs = StandInOutputCount();
    if (*pathCount < outputs) {
        return ERROR_INSUFFICIENT_BUFFER;
    }
    for (UINT32 i = 0; i < outputs; ++i) {
        paths[i] = {};
        paths[i].sourceInfo.adapterId = kAdapter;
        paths[i].sourceInfo.id = i;
        paths[i].targetInfo.adapterId = kAdapter;
        paths[i].targetInfo.id = kTargetBase + i;
        paths[i].flags = DISPLAYCONFIG_PATH_ACTIVE;
    }
    *pathCount = outputs;
    *modeCount = 0;
    return ERROR_SUCCESS;
}

// The header is the first member of the larger structure the caller passes, and its type says
// which one. Each case therefore checks the size before casting and writing past the header.
LONG WINAPI DeviceInfo(DISPLAYCONFIG_DEVICE_INFO_HEADER* header) {
    if (header == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    // Must hold a whole device name, since StandInOutputDisplayConfig copies one without being
    // told the room. The white level query needs it too, though it ignores the name.
    WCHAR name[32];
    UINT level = 0;
    switch (header->type) {
    case DISPLAYCONFIG_DEVICE_INFO_GET_SOURCE_NAME: {
        // A source id is the output's slot number as it stands.
        if (header->size < sizeof(DISPLAYCONFIG_SOURCE_DEVICE_NAME) ||
            !StandInOutputDisplayConfig(header->id, name, &level)) {
            return ERROR_INVALID_PARAMETER;
        }
        auto* source = reinterpret_cast<DISPLAYCONFIG_SOURCE_DEVICE_NAME*>(header);
        std::memcpy(source->viewGdiDeviceName, name, sizeof(name));
        return ERROR_SUCCESS;
    }
    case DISPLAYCONFIG_DEVICE_INFO_GET_SDR_WHITE_LEVEL: {
        // Ids below the base are refused before the subtraction, which would otherwise wrap to a
        // huge slot number.
        if (header->size < sizeof(DISPLAYCONFIG_SDR_WHITE_LEVEL) || header->id < kTargetBase ||
            !StandInOutputDisplayConfig(header->id - kTargetBase, name, &level)) {
            return ERROR_INVALID_PARAMETER;
        }
        reinterpret_cast<DISPLAYCONFIG_SDR_WHITE_LEVEL*>(header)->SDRWhiteLevel = level;
        return ERROR_SUCCESS;
    }
    default:
        return ERROR_NOT_SUPPORTED;
    }
}

}  // namespace

void RedirectDisplayConfig() {
    // Finds user32 only if it is already loaded in the process; otherwise nothing is redirected.
    // JumpTo passes over a function that GetProcAddress does not find.
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    if (user32 == nullptr) {
        return;
    }
    JumpTo(GetProcAddress(user32, "GetDisplayConfigBufferSizes"), reinterpret_cast<const void*>(&BufferSizes));
    JumpTo(GetProcAddress(user32, "QueryDisplayConfig"), reinterpret_cast<const void*>(&Query));
    JumpTo(GetProcAddress(user32, "DisplayConfigGetDeviceInfo"), reinterpret_cast<const void*>(&DeviceInfo));
}

}  // namespace standin
