#pragma once

#include "common/capture_result.h"
#include "platform/dxgi.h"

// What the capture code asks the system about the session and the desktop
// it runs in: the answers that tell a refused or lost duplication apart
// (a service, a remote session, the secure desktop), and the one change it
// makes, putting a thread on the desktop that takes input.
//
// On Windows these are kernel32 and user32 calls, which wine answers for a
// plain console session whatever the test wants; so the calls sit behind
// this interface, and a platform that models sessions answers instead: a
// dxgi.dll that exports QuillmereDesktopConditions (the test stand-in), or
// whatever UseDesktopConditions installed (the Linux test platform).
// Every method may be called from any thread.
class DesktopConditions {
public:
    // The process runs in session 0, where services run and no desktop is
    // shown.
    virtual bool InServiceSession() = 0;
    // The process's session is shown through a remote-desktop connection.
    virtual bool InRemoteSession() = 0;
    // The desktop taking input is the user's ("Default"): false while the
    // secure desktop (a UAC prompt, the lock screen, Ctrl+Alt+Del) shows,
    // and when the input desktop cannot even be opened.
    virtual bool InputDesktopIsDefault() = 0;
    // Puts the calling thread on the desktop taking input, where the process
    // may open it (SYSTEM in the console session may open the secure one);
    // true when the thread is on it now.
    virtual bool FollowInputDesktop() = 0;

protected:
    ~DesktopConditions() = default;
};

// The conditions the capture code consults: those installed by
// UseDesktopConditions, else the stand-in's, else the system's (on Linux:
// a console session whose desktop always takes input).
DesktopConditions& CurrentDesktopConditions();
// Answers from `conditions` from now on; null goes back to the platform's.
// `conditions` must outlive its use.
void UseDesktopConditions(DesktopConditions* conditions);

// What the session and the desktop say about a set-up that failed at `step`
// with `code`, or a loss (kNone) with `code`: asked only for the codes that
// they can explain.
CaptureResult::Condition ExplainFailure(DesktopConditions& conditions, HRESULT code, CaptureResult::Step step);
