#pragma once

// The session and desktop of the test platform (test_platform.h): what its
// DesktopConditions answer once installed with
//   UseDesktopConditions(&test_platform::Desktop());
// and the one rule of the platform that they drive: while the secure
// desktop shows, DuplicateOutput answers E_ACCESSDENIED to a thread that is
// not on it. A thread gets on it with FollowInputDesktop where the process
// may (mayFollow); every thread starts on the user's desktop. Losses are
// scripted as ever (FailAt AcquireNextFrame DXGI_ERROR_ACCESS_LOST).
//
// Unlike the rest of the platform, these may be called from any thread.

#include "capture/desktop_conditions.h"

namespace test_platform {

struct SessionConditions {
    bool serviceSession = false;
    bool remoteSession = false;
    bool secureDesktop = false;
    // The process may open the secure desktop (SYSTEM in the console session).
    bool mayFollow = false;
};

DesktopConditions& Desktop();
// Replaces the conditions; Reset puts back the defaults (a console session
// on the user's desktop).
void SetSessionConditions(const SessionConditions& conditions);
SessionConditions CurrentSessionConditions();
// The defaults, and no follows counted (test_platform::Reset calls it).
void ResetSessionConditions();
// Whether the calling thread is kept off the desktop that takes input: the
// secure desktop shows and the thread did not follow it.
bool ThreadOffInputDesktop();
// FollowInputDesktop calls that put a thread on the secure desktop.
int SecureDesktopFollows();

}  // namespace test_platform
