#pragma once

#include "platform/common/provider_device.h"
#include "platform/x11/x11_adapter.h"
#include "platform/x11/x11_staging_texture.h"

// A Direct3D 11 device: the connection and X screen that capture runs on.
// Textures it creates live in client memory, shared with the server when
// MIT-SHM allows.
using X11Device = ProviderDevice<X11Adapter, X11StagingTexture>;
