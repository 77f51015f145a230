#pragma once

#include <windows.h>

#include <cstdint>

#include "screen_layout.h"

namespace standin {

// The scripted screen file named by QM_STANDIN_SCREEN, mapped for the life
// of the process. Every stand-in object reads the script through it.
class Screen {
public:
    // The mapped screen, or null when the variable is unset or the file
    // cannot be mapped (every entry point then fails).
    static Screen* Get();

    ScreenLayout& Layout() { return *layout; }
    Topology& Topo() { return *reinterpret_cast<Topology*>(base + kTopologyOffset); }
    OutputStream& Stream(uint32_t slot) { return Topo().outputs[slot]; }
    // The desktop image of output `slot`, when `bytes` of it fit in the file.
    const uint8_t* Image(uint32_t slot, size_t bytes);
    const uint8_t* Shape() const { return base + kShapeOffset; }

    // The failure the script asks for on this call of `op`, else S_OK.
    HRESULT Injected(Op op);
    // Reads a field that the test may be rewriting.
    uint32_t Read(const volatile uint32_t& field) const;
    void Count(uint32_t& counter);
    // Counts the process's handles if the test asked for it.
    void CountHandlesIfAsked();

private:
    Screen(uint8_t* base, size_t size);

    uint8_t* base;
    size_t size;
    ScreenLayout* layout;
};

}  // namespace standin
