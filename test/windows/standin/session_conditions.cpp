/*
 * Answers the module's questions about its session and desktop, and decides when duplication is
 * refused or lost, from one block of the mapped screen file read afresh at each call. The desktop
 * a thread is on is kept per thread, while the desktop taking input comes from the script;
 * FollowInputDesktop brings the first in line with the second, and SessionRefusal compares them.
 */
#include "session_conditions.h"

#include "capture/desktop_conditions.h"

namespace standin {
namespace {

// The secure desktop shows no windows of its own here, so a thread's only
// state is which of the two desktops it is on.
thread_local uint32_t threadDesktop = 0;

constexpr uint32_t kMaxDuplicators = 4;

// The offset counts from the start of the file, so this holds only while the header lies there.
ConditionsSlot& Slot(Screen& screen) {
    return *reinterpret_cast<ConditionsSlot*>(reinterpret_cast<uint8_t*>(&screen.Layout()) + kConditionsOffset);
}

bool Flag(Screen& screen, const uint32_t& field) { return screen.Read(field) != 0; }

class StandInConditions final : public DesktopConditions {
public:
    bool InServiceSession() override { return Has(&ConditionsSlot::serviceSession); }
    bool InRemoteSession() override { return Has(&ConditionsSlot::remoteSession); }
    bool InputDesktopIsDefault() override {
        Screen* screen = Screen::Get();
        return screen == nullptr || InputDesktop(*screen) == 0;
    }
    // Going back to the user's desktop needs no permission. Without mayFollow, a thread already on
    // the secure desktop still succeeds, and one on the user's stays there and gets false.
    bool FollowInputDesktop() override {
        Screen* screen = Screen::Get();
        if (screen == nullptr) {
            return false;
        }
        const uint32_t input = InputDesktop(*screen);
        if (input != 0 && !Flag(*screen, Slot(*screen).mayFollow)) {
            return threadDesktop == input;
        }
        // Only a real switch counts, so repeated calls on the secure desktop add nothing.
        if (input != 0 && threadDesktop != input) {
            screen->Count(Slot(*screen).secureFollows);
        }
        threadDesktop = input;
        return true;
    }

private:
    static bool Has(uint32_t ConditionsSlot::*field) {
        Screen* screen = Screen::Get();
        return screen != nullptr && Flag(*screen, Slot(*screen).*field);
    }
};

}  // namespace

uint32_t InputDesktop(Screen& screen) { return Flag(screen, screen.Layout().secureDesktop) ? 1 : 0; }

// The first match wins, so a disconnected session hides every other refusal. A thread left on
// desktop 1 after input returns to 0 is refused too, until it follows.
HRESULT SessionRefusal(Screen& screen) {
    ConditionsSlot& slot = Slot(screen);
    if (Flag(screen, slot.sessionDisconnected)) return DXGI_ERROR_SESSION_DISCONNECTED;
    if (Flag(screen, slot.serviceSession)) return E_ACCESSDENIED;
    if (Flag(screen, slot.remoteSession)) return DXGI_ERROR_UNSUPPORTED;
    if (threadDesktop != InputDesktop(screen)) return E_ACCESSDENIED;
    if (screen.Read(slot.otherDuplicators) >= kMaxDuplicators) return DXGI_ERROR_NOT_CURRENTLY_AVAILABLE;
    return S_OK;
}

bool SessionLosesDuplication(Screen& screen, uint32_t inputDesktop) {
    return InputDesktop(screen) != inputDesktop || Flag(screen, Slot(screen).sessionDisconnected);
}

BOOL ProtectedContentMasked(Screen& screen) { return Flag(screen, Slot(screen).protectedContent) ? TRUE : FALSE; }

}  // namespace standin

// The module's DesktopConditions seam, answered from the scripted session.
extern "C" __declspec(dllexport) DesktopConditions* QuillmereDesktopConditions() {
    static standin::StandInConditions conditions;
    return &conditions;
}
