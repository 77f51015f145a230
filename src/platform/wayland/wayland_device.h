#pragma once

#include "platform/common/provider_device.h"
#include "platform/wayland/wayland_adapter.h"
#include "platform/wayland/wayland_staging_texture.h"

// A Direct3D 11 device: the compositor connection that capture runs on.
// Textures it creates live in client memory.
using WaylandDevice = ProviderDevice<WaylandAdapter, WaylandStagingTexture>;
