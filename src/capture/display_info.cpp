/*
 * Turns one enumerated output's DXGI description into a DisplayInfo, adding the scale that
 * MonitorScale looks up through its monitor handle.
 */
#include "capture/display_info.h"

#include "capture/display_settings.h"
#include "common/wide_text.h"

int32_t RotationDegrees(DXGI_MODE_ROTATION rotation) {
    switch (rotation) {
        case DXGI_MODE_ROTATION_ROTATE90: return 90;
        case DXGI_MODE_ROTATION_ROTATE180: return 180;
        case DXGI_MODE_ROTATION_ROTATE270: return 270;
        default: return 0;
    }
}

DisplayInfo DescribeOutput(uint32_t adapter, uint32_t output, const DXGI_OUTPUT_DESC& desc) {
    DisplayInfo info;
    info.adapter = adapter;
    info.output = output;
    // The bound passed is in characters, not bytes.
    info.name = WideToUtf8(FieldText(desc.DeviceName, sizeof(desc.DeviceName) / sizeof(desc.DeviceName[0])));
    info.desktop = desc.DesktopCoordinates;
    info.rotation = RotationDegrees(desc.Rotation);
    // Windows places the primary monitor's top left corner at the virtual desktop's origin.
    info.primary = desc.DesktopCoordinates.left == 0 && desc.DesktopCoordinates.top == 0;
    info.scale = MonitorScale(desc.Monitor);
    return info;
}
