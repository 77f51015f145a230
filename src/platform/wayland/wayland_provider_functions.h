#pragma once

#include "platform/provider_functions.h"

// The Wayland provider's shared object and its table
// (platform/provider_functions.h).
inline constexpr uint32_t kWaylandProviderVersion = 2;
inline constexpr const char kWaylandProviderFile[] = "quillmere-wayland.so";
inline constexpr const char kWaylandProviderEntry[] = "quillmere_wayland_provider";

// Answered by the Wayland provider's adapters only: tells the module which
// provider an adapter it is handed back belongs to.
inline constexpr IID kIID_QuillmereWaylandAdapter = {
    0x6B1D7F0C, 0x2E44, 0x4C1B, {0x9A, 0x31, 0x57, 0x0E, 0x8D, 0x44, 0xA2, 0x19}};

extern "C" {
// Defined by the provider's shared object.
const ProviderFunctions* quillmere_wayland_provider();
}
