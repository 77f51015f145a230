// Which failures the session and the desktop explain, and which they leave
// to the code.
#include <gtest/gtest.h>

#include "capture/desktop_conditions.h"
#include "test/support/test_desktop_conditions.h"

namespace {

namespace tp = test_platform;
using Condition = CaptureResult::Condition;
using Step = CaptureResult::Step;

// Each row fakes a set of session conditions, has ExplainFailure read them through tp::Desktop(),
// and compares the one Condition it returns. Rows with kNone matter as much as the others: a
// condition that holds must not be blamed for a code it does not cause.
TEST(ExplainFailure, TheSessionAndTheDesktopExplainOnlyTheCodesTheyCause) {
    tp::SessionConditions service;
    service.serviceSession = true;
    tp::SessionConditions remote;
    remote.remoteSession = true;
    tp::SessionConditions secure;
    secure.secureDesktop = true;
    // Filled by position, so reordering the members of SessionConditions would change what the
    // rows using this set mean.
    tp::SessionConditions everything{true, true, true, false};
    struct Case {
        const char* name;
        tp::SessionConditions conditions;
        HRESULT code;
        Step step;
        Condition expected;
    };
    // The rows also fix precedence: with every cause present, E_ACCESSDENIED is put down to the
    // service session, although a remote session alone explains even DXGI_ERROR_UNSUPPORTED.
    const Case cases[] = {
        {"a plain session", {}, E_ACCESSDENIED, Step::kDuplication, Condition::kNone},
        {"session 0 refuses", service, E_ACCESSDENIED, Step::kDuplication, Condition::kServiceSession},
        {"session 0, another code", service, DXGI_ERROR_UNSUPPORTED, Step::kDuplication, Condition::kNone},
        {"a remote session, any code", remote, DXGI_ERROR_UNSUPPORTED, Step::kDuplication,
         Condition::kRemoteSession},
        {"a remote session, a loss", remote, DXGI_ERROR_ACCESS_LOST, Step::kNone, Condition::kRemoteSession},
        {"the secure desktop refuses", secure, E_ACCESSDENIED, Step::kDuplication, Condition::kSecureDesktop},
        {"the secure desktop takes the capture", secure, DXGI_ERROR_ACCESS_LOST, Step::kNone,
         Condition::kSecureDesktop},
        {"the secure desktop, another code", secure, E_FAIL, Step::kPlatform, Condition::kNone},
        {"a service before all else", everything, E_ACCESSDENIED, Step::kDuplication, Condition::kServiceSession},
        {"a disconnected session says so itself", everything, DXGI_ERROR_SESSION_DISCONNECTED, Step::kDuplication,
         Condition::kNone},
        {"no such output, whatever the session", everything, DXGI_ERROR_NOT_FOUND, Step::kOutput, Condition::kNone},
        {"out of memory, whatever the session", everything, E_OUTOFMEMORY, Step::kPlatform, Condition::kNone},
    };
    for (const Case& c : cases) {
        tp::SetSessionConditions(c.conditions);
        // An EXPECT rather than an ASSERT, so a failing row neither hides the later ones nor skips
        // the reset below.
        EXPECT_EQ(ExplainFailure(tp::Desktop(), c.code, c.step), c.expected) << c.name;
    }
    // The conditions outlive this test's locals; without the reset, later tests would start from
    // the last row's.
    tp::ResetSessionConditions();
}

}  // namespace
