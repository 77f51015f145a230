#pragma once

#include <windows.h>

namespace standin {

// The tests load the stand-in by its path before the module, so that the
// module's imports of d3d11.dll and dxgi.dll bind to it (a loaded DLL of the
// same name is used before any search). Node.js frees a DLL it loaded that
// is no Node.js module: pinned, the stand-in stays.
inline void PinModule(const void* address) {
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                       static_cast<LPCWSTR>(address), &module);
}

}  // namespace standin
