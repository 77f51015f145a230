// Binds the module's Node-API imports to the executable that loaded it.
//
// On Windows the module imports the Node-API functions from "node.exe",
// delay-loaded, so that each is bound at its first call rather than when the
// module is mapped. This hook answers the loader's request for "node.exe"
// with the process's own main executable. Without it, a host whose
// executable has another name (a copied or renamed node.exe, an embedding
// application) would make the loader search for a separate node.exe: the
// load would fail, or worse, bind the module to a second runtime that is not
// the one running the script. Every other library goes the normal way.
//
// Linked into the Windows module only: by MinGW's delay-load helper
// (libmingwex) and by MSVC's (delayimp.lib), both of which call
// __pfnDliNotifyHook2 before they load a library.
#include <windows.h>

#include <delayimp.h>
#include <string.h>

namespace {

FARPROC WINAPI LoadHostExecutable(unsigned notification, PDelayLoadInfo info) {
    if (notification != dliNotePreLoadLibrary) return nullptr;
    if (info == nullptr || info->szDll == nullptr) return nullptr;
    if (_stricmp(info->szDll, "node.exe") != 0) return nullptr;
    return reinterpret_cast<FARPROC>(GetModuleHandle(nullptr));
}

}  // namespace

// The SDK declares the hook const (MSVC) or writable (MinGW); decltype takes
// whichever the headers declare.
extern "C" {
decltype(__pfnDliNotifyHook2) __pfnDliNotifyHook2 = LoadHostExecutable;
}
