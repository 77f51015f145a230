#ifdef _WIN32

#include "capture/windows_desktop_conditions.h"

#include <windows.h>

#include <cwchar>

namespace {

// The desktop a thread was put on, and the one it came from: handed back
// when the thread ends, so that the handle can be closed (a desktop some
// thread is on cannot be).
class FollowedDesktop {
public:
    ~FollowedDesktop() { Clear(); }

    bool Take(HDESK desktop) {
        if (original == nullptr) {
            original = GetThreadDesktop(GetCurrentThreadId());
        }
        if (!SetThreadDesktop(desktop)) {
            CloseDesktop(desktop);
            return false;
        }
        if (followed != nullptr) {
            CloseDesktop(followed);
        }
        followed = desktop;
        return true;
    }

private:
    void Clear() {
        if (followed != nullptr && original != nullptr && SetThreadDesktop(original)) {
            CloseDesktop(followed);
        }
        followed = nullptr;
    }

    HDESK original = nullptr;
    HDESK followed = nullptr;
};

thread_local FollowedDesktop followedDesktop;

}  // namespace

bool WindowsDesktopConditions::InServiceSession() {
    DWORD session = 0;
    return ProcessIdToSessionId(GetCurrentProcessId(), &session) && session == 0;
}

bool WindowsDesktopConditions::InRemoteSession() { return GetSystemMetrics(SM_REMOTESESSION) != 0; }

bool WindowsDesktopConditions::InputDesktopIsDefault() {
    // Without the right to open it, the input desktop is the secure one.
    HDESK desktop = OpenInputDesktop(0, FALSE, DESKTOP_READOBJECTS);
    if (desktop == nullptr) {
        return false;
    }
    wchar_t name[64] = {};
    DWORD needed = 0;
    const bool named = GetUserObjectInformationW(desktop, UOI_NAME, name, sizeof(name) - sizeof(name[0]), &needed);
    CloseDesktop(desktop);
    return named && _wcsicmp(name, L"Default") == 0;
}

bool WindowsDesktopConditions::FollowInputDesktop() {
    HDESK desktop = OpenInputDesktop(0, FALSE, GENERIC_ALL);
    return desktop != nullptr && followedDesktop.Take(desktop);
}

DesktopConditions* StandInDesktopConditions() {
    HMODULE dxgi = GetModuleHandleW(L"dxgi.dll");
    if (dxgi == nullptr) {
        return nullptr;
    }
    using Export = DesktopConditions* (*)();
    const FARPROC found = GetProcAddress(dxgi, "QuillmereDesktopConditions");
    return found != nullptr ? reinterpret_cast<Export>(reinterpret_cast<void*>(found))() : nullptr;
}

#endif
