#pragma once

// What the provider needs of SPA's buffer metadata that older libspa
// (Debian 11's 0.3.19, which the prebuilt binaries build against) lacks,
// in the same layout as newer headers have it, so that one build reads the
// metadata wherever the running PipeWire sends it.
#include <spa/buffer/meta.h>
#include <spa/utils/defs.h>

#include <cstddef>
#include <cstdint>

#ifndef SPA_PTROFF
#define SPA_PTROFF(ptr, offset, type) \
    (reinterpret_cast<type*>(reinterpret_cast<uintptr_t>(ptr) + static_cast<ptrdiff_t>(offset)))
#endif

// SPA_META_VideoTransform, and its struct spa_meta_videotransform: the
// transform (wl_output's numbering) of the producer's output.
inline constexpr uint32_t kPortalMetaVideoTransform = 8;
struct PortalMetaVideoTransform {
    uint32_t transform;
};

// SPA_POD_PROP_FLAG_MANDATORY: a property the other side's format must
// have too, so that a format with a modifier (a DMA-BUF one) matches only
// another with one.
#ifndef SPA_POD_PROP_FLAG_MANDATORY
#define SPA_POD_PROP_FLAG_MANDATORY (1u << 3)
#endif

// DRM_FORMAT_MOD_LINEAR (drm_fourcc.h): rows one after another, the only
// DMA-BUF layout a mapping reads as a picture.
inline constexpr int64_t kPortalModifierLinear = 0;
