#pragma once

// The name of the platform provider that the latest set-up went to, for
// getCaptureState and listDisplays: "wayland" or "x11" for the module on
// Linux, "dxgi" on Windows, "test" for the scriptable test platform; empty
// before any set-up succeeded. Safe to call from any thread.
#ifdef _WIN32
inline const char* PlatformProviderName() { return "dxgi"; }
#else
const char* PlatformProviderName();
#endif
