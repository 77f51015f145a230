#pragma once

#include <cstdint>
#include <string>

#include "platform/dxgi.h"

// One display output as the platform enumerates it.
struct DisplayInfo {
    uint32_t adapter = 0;  // adapter index
    uint32_t output = 0;   // output index on that adapter
    std::string name;      // the output's device name, UTF-8
    RECT desktop{};        // desktop rectangle, virtual-desktop pixels, right and bottom exclusive
    int32_t rotation = 0;  // degrees clockwise that the picture is turned to stand upright: 0, 90, 180 or 270
    bool primary = false;  // the desktop rectangle starts at (0, 0)
    double scale = 1.0;    // the display's scale: 1.0 at 96 DPI, 1.25 at 120, ...
};

// 90, 180 or 270 for the turned rotations; 0 for identity, and for an
// output whose rotation the platform does not say.
int32_t RotationDegrees(DXGI_MODE_ROTATION rotation);

// The description of output `output` of adapter `adapter`.
DisplayInfo DescribeOutput(uint32_t adapter, uint32_t output, const DXGI_OUTPUT_DESC& desc);
