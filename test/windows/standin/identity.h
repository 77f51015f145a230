#pragma once

#include <windows.h>

namespace standin {

// Private interface ids: QueryInterface for one of them answers with the
// stand-in's own object, so that an object handed back to the stand-in
// (a device to DuplicateOutput, an adapter to D3D11CreateDevice, textures to
// CopyResource) is known to be one of its own and not someone else's.
constexpr IID kAdapterId = {0x51a3e2c0, 0x7d41, 0x4c5e, {0x9a, 0x10, 0x2f, 0x6b, 0x11, 0x40, 0x01, 0x01}};
constexpr IID kDeviceId = {0x51a3e2c0, 0x7d41, 0x4c5e, {0x9a, 0x10, 0x2f, 0x6b, 0x11, 0x40, 0x01, 0x02}};
constexpr IID kTextureId = {0x51a3e2c0, 0x7d41, 0x4c5e, {0x9a, 0x10, 0x2f, 0x6b, 0x11, 0x40, 0x01, 0x03}};

// The stand-in object behind `object`, with one reference that the caller
// releases; null for a foreign or null object.
template <typename Own>
Own* OwnObject(IUnknown* object, const IID& id) {
    void* own = nullptr;
    if (object == nullptr || FAILED(object->QueryInterface(id, &own))) {
        return nullptr;
    }
    return static_cast<Own*>(own);
}

}  // namespace standin
