#pragma once

#include "platform/common/provider_device.h"
#include "platform/portal/portal_adapter.h"
#include "platform/portal/portal_staging_texture.h"

// A Direct3D 11 device: the portal session that capture runs on. Textures
// it creates live in client memory.
using PortalDevice = ProviderDevice<PortalAdapter, PortalStagingTexture>;
