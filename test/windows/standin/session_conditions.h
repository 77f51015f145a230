#pragma once

// The session and the desktop the stand-in's process runs in, scripted by
// the test (test/windows/wine/session-conditions.js writes the same block).
// Wine answers the system's own questions (the session id,
// SM_REMOTESESSION, the input desktop) for a plain console session, so the
// module asks them through its DesktopConditions seam, which the stand-in
// answers from here (the export QuillmereDesktopConditions). The secure
// desktop itself is the screen's `secureDesktop` field.
//
// What the stand-in makes of them:
// - DuplicateOutput answers DXGI_ERROR_SESSION_DISCONNECTED in a
//   disconnected session, E_ACCESSDENIED in session 0,
//   DXGI_ERROR_UNSUPPORTED in a remote session, E_ACCESSDENIED to a thread
//   that is not on the desktop taking input, and
//   DXGI_ERROR_NOT_CURRENTLY_AVAILABLE while four other applications
//   duplicate.
// - Every thread starts on the user's desktop; FollowInputDesktop puts it
//   on the secure one only where the process may open it (mayFollow).
// - A duplication is lost when the desktop taking input switches, and when
//   the session disconnects.
// - Frames with a desktop update say whether protected content was masked.

#include <cstddef>
#include <cstdint>

#include "screen.h"

namespace standin {

// Below the desktop image, beyond the header and the pointer shape, where
// no other write of the test reaches.
constexpr size_t kConditionsOffset = kImageOffset - 4096;

struct ConditionsSlot {
    uint32_t serviceSession;
    uint32_t remoteSession;
    uint32_t sessionDisconnected;
    // The process may open the secure desktop (SYSTEM in the console session).
    uint32_t mayFollow;
    // Applications duplicating outputs besides this process.
    uint32_t otherDuplicators;
    uint32_t protectedContent;
    uint32_t reserved[10];
    // Written by the stand-in: FollowInputDesktop calls that put a thread
    // on the secure desktop.
    uint32_t secureFollows;
};

static_assert(offsetof(ConditionsSlot, secureFollows) == 64, "layout");

// What DuplicateOutput answers in the scripted session, S_OK to go ahead.
HRESULT SessionRefusal(Screen& screen);
// The desktop taking input now: 0 the user's, 1 the secure one.
uint32_t InputDesktop(Screen& screen);
// Whether a duplication made while `inputDesktop` took input is lost now.
bool SessionLosesDuplication(Screen& screen, uint32_t inputDesktop);
// ProtectedContentMaskedOut for a frame with a desktop update.
BOOL ProtectedContentMasked(Screen& screen);

}  // namespace standin
