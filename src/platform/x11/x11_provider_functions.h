#pragma once

#include "platform/provider_functions.h"

// The X11 provider's shared object and its table (platform/provider_functions.h).
inline constexpr uint32_t kX11ProviderVersion = 3;
inline constexpr const char kX11ProviderFile[] = "quillmere-x11.so";
inline constexpr const char kX11ProviderEntry[] = "quillmere_x11_provider";

extern "C" {
// Defined by the provider's shared object.
const ProviderFunctions* quillmere_x11_provider();
}
