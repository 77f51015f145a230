#pragma once

#ifdef _WIN32

#include "capture/desktop_conditions.h"

// The system's answers: the session id, SM_REMOTESESSION, the input
// desktop's name, and OpenInputDesktop with SetThreadDesktop.
class WindowsDesktopConditions final : public DesktopConditions {
public:
    bool InServiceSession() override;
    bool InRemoteSession() override;
    bool InputDesktopIsDefault() override;
    bool FollowInputDesktop() override;
};

// The answers of a loaded dxgi.dll that models sessions (the test stand-in
// under wine, which answers the system calls for a plain console session
// whatever the test wants): its export QuillmereDesktopConditions. Null
// with the system's dxgi.dll, which has no such export.
DesktopConditions* StandInDesktopConditions();

#endif
