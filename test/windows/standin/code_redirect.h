#pragma once

#include <windows.h>

#include <cstdint>
#include <cstring>

namespace standin {

// Overwrites the start of `function` (a function of a system DLL of wine's)
// with "mov rax, target; jmp rax", so that every call of it, whoever makes
// it and however it was looked up, runs `target` instead.
inline void JumpTo(FARPROC function, const void* target) {
    if (function == nullptr || reinterpret_cast<const void*>(function) == target) {
        return;
    }
    uint8_t code[12] = {0x48, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xE0};
    const uint64_t address = reinterpret_cast<uint64_t>(target);
    std::memcpy(code + 2, &address, sizeof(address));
    void* start = reinterpret_cast<void*>(function);
    DWORD old = 0;
    if (VirtualProtect(start, sizeof(code), PAGE_EXECUTE_READWRITE, &old)) {
        std::memcpy(start, code, sizeof(code));
        VirtualProtect(start, sizeof(code), old, &old);
        FlushInstructionCache(GetCurrentProcess(), start, sizeof(code));
    }
}

// Set up by display_config.cpp: wine's DisplayConfig functions of user32
// answer from the scripted screen.
void RedirectDisplayConfig();

}  // namespace standin
