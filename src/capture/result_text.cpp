/*
 * Formats a result code as hexadecimal text and puts the symbolic name in front for a handful of
 * DXGI errors.
 */
#include "capture/result_text.h"

#include <cstdio>

std::string ResultText(HRESULT result) {
    char code[16];
    // The cast prints a negative HRESULT as its bit pattern; ten characters and the terminator fit
    // the buffer.
    std::snprintf(code, sizeof(code), "0x%08X", static_cast<unsigned>(result));
    const char* name = nullptr;
    switch (result) {
    case DXGI_ERROR_ACCESS_LOST: name = "DXGI_ERROR_ACCESS_LOST"; break;
    case DXGI_ERROR_DEVICE_REMOVED: name = "DXGI_ERROR_DEVICE_REMOVED"; break;
    case DXGI_ERROR_INVALID_CALL: name = "DXGI_ERROR_INVALID_CALL"; break;
    case DXGI_ERROR_UNSUPPORTED: name = "DXGI_ERROR_UNSUPPORTED"; break;
    case DXGI_ERROR_SESSION_DISCONNECTED: name = "DXGI_ERROR_SESSION_DISCONNECTED"; break;
    default: break;
    }
    return name != nullptr ? std::string(name) + " (" + code + ")" : std::string(code);
}
