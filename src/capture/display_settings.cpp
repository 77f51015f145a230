/*
 * Answers what a display's scale and SDR white level are, and whether the process is per-monitor
 * DPI aware. On Windows each call asks the system afresh, through shcore functions resolved at run
 * time for scale and awareness; elsewhere only the scale is queried. No failure reaches the
 * caller: it becomes 1.0, false or scRGB's white, which looks like a real answer.
 */
#include "capture/display_settings.h"

#include "capture/hdr_tone_map.h"

#ifdef _WIN32
#include <windows.h>

#include <cwchar>
#include <vector>
#endif

namespace {

constexpr double kDefaultDpi = 96.0;

#ifdef _WIN32

// shcore.dll is looked up when first needed, not imported: the module still
// loads where it is missing (Windows 7), and its functions are then absent.
FARPROC ShcoreFunction(const char* name) {
    // The handle is never freed, so pointers from GetProcAddress stay valid; a failed load is kept
    // as null and not retried.
    static const HMODULE shcore = LoadLibraryW(L"shcore.dll");
    return shcore != nullptr ? GetProcAddress(shcore, name) : nullptr;
}

template <typename Function>
Function* Shcore(const char* name) {
    return reinterpret_cast<Function*>(reinterpret_cast<void*>(ShcoreFunction(name)));
}

// SDRWhiteLevel is in thousandths of scRGB's 80 nits.
constexpr float kWhiteLevelUnitsPerNit = 1000.0f / HdrToneMap::kScRgbNits;

bool SameName(const WCHAR* a, const WCHAR* b) { return std::wcsncmp(a, b, 32) == 0; }

#endif

}  // namespace

#ifdef _WIN32

double MonitorScale(HMONITOR monitor) {
    using GetDpi = HRESULT WINAPI(HMONITOR, MONITOR_DPI_TYPE, UINT*, UINT*);
    GetDpi* getDpi = Shcore<GetDpi>("GetDpiForMonitor");
    UINT dpiX = 0;
    UINT dpiY = 0;
    if (getDpi == nullptr || monitor == nullptr || FAILED(getDpi(monitor, MDT_EFFECTIVE_DPI, &dpiX, &dpiY)) ||
        dpiX == 0) {
        return 1.0;
    }
    return dpiX / kDefaultDpi;
}

bool ProcessIsPerMonitorDpiAware() {
    using GetAwareness = HRESULT WINAPI(HANDLE, PROCESS_DPI_AWARENESS*);
    GetAwareness* getAwareness = Shcore<GetAwareness>("GetProcessDpiAwareness");
    PROCESS_DPI_AWARENESS awareness = PROCESS_DPI_UNAWARE;
    // A null handle means the current process; system-wide awareness counts as false.
    return getAwareness != nullptr && SUCCEEDED(getAwareness(nullptr, &awareness)) &&
           awareness == PROCESS_PER_MONITOR_DPI_AWARE;
}

float SdrWhiteNits(const WCHAR* deviceName) {
    UINT32 pathCount = 0;
    UINT32 modeCount = 0;
    if (GetDisplayConfigBufferSizes(QDC_ONLY_ACTIVE_PATHS, &pathCount, &modeCount) != ERROR_SUCCESS) {
        return HdrToneMap::kScRgbNits;
    }
    std::vector<DISPLAYCONFIG_PATH_INFO> paths(pathCount);
    std::vector<DISPLAYCONFIG_MODE_INFO> modes(modeCount);
    if (QueryDisplayConfig(QDC_ONLY_ACTIVE_PATHS, &pathCount, paths.data(), &modeCount, modes.data(), nullptr) !=
        ERROR_SUCCESS) {
        return HdrToneMap::kScRgbNits;
    }
    // The query may fill fewer entries than were sized for; the blank ones must go before the
    // loop.
    paths.resize(pathCount);
    for (const DISPLAYCONFIG_PATH_INFO& path : paths) {
        DISPLAYCONFIG_SOURCE_DEVICE_NAME source{};
        source.header.type = DISPLAYCONFIG_DEVICE_INFO_GET_SOURCE_NAME;
        source.header.size = sizeof(source);
        source.header.adapterId = path.sourceInfo.adapterId;
        source.header.id = path.sourceInfo.id;
        if (DisplayConfigGetDeviceInfo(&source.header) != ERROR_SUCCESS ||
            !SameName(source.viewGdiDeviceName, deviceName)) {
            continue;
        }
        // The name belongs to the path's source, the white level to its target, hence the other
        // adapter and id.
        DISPLAYCONFIG_SDR_WHITE_LEVEL white{};
        white.header.type = DISPLAYCONFIG_DEVICE_INFO_GET_SDR_WHITE_LEVEL;
        white.header.size = sizeof(white);
        white.header.adapterId = path.targetInfo.adapterId;
        white.header.id = path.targetInfo.id;
        // A matching path without a level does not end the search, as a cloned source has one path
        // per target. A level of 2500 gives 2500 / 12.5 = 200 nits.
        if (DisplayConfigGetDeviceInfo(&white.header) == ERROR_SUCCESS && white.SDRWhiteLevel > 0) {
            return static_cast<float>(white.SDRWhiteLevel) / kWhiteLevelUnitsPerNit;
        }
    }
    return HdrToneMap::kScRgbNits;
}

#else

double MonitorScale(HMONITOR monitor) {
    UINT dpiX = 0;
    UINT dpiY = 0;
    // A zero DPI counts as no answer, or the scale would be 0.
    if (monitor == nullptr || FAILED(GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &dpiX, &dpiY)) || dpiX == 0) {
        return 1.0;
    }
    return dpiX / kDefaultDpi;
}

bool ProcessIsPerMonitorDpiAware() { return true; }

float SdrWhiteNits(const WCHAR*) { return HdrToneMap::kScRgbNits; }

#endif
