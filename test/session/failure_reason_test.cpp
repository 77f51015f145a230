// The token and code a failed set-up or a loss shows the script.
#include <gtest/gtest.h>

#include "session/failure_reason.h"

namespace {

using Step = CaptureResult::Step;

// Every failure built here has the same kind and message, so differences in the token come from
// the code, the step or a condition set afterwards. The step is assigned separately because Of is
// not given one.
CaptureResult Failure(HRESULT code, Step step) {
    CaptureResult result = CaptureResult::Of(CaptureResult::Kind::kPermanent, code, "set-up failed");
    result.step = step;
    return result;
}

TEST(FailureReason, EachCodeAndStepHasItsToken) {
    struct Case {
        const char* name;
        HRESULT code;
        Step step;
        const char* token;
        const char* codeText;
    };
    // The first two rows share a code and differ only in the step:
    // DXGI_ERROR_NOT_CURRENTLY_AVAILABLE is "no-display" from kPlatform but "busy" from
    // kDuplication. The code text is the number in hexadecimal, preceded by the constant's name
    // for some codes only, so the rows hold both forms.
    const Case cases[] = {
        {"the X server cannot be reached", DXGI_ERROR_NOT_CURRENTLY_AVAILABLE, Step::kPlatform, "no-display",
         "0x887A0022"},
        {"duplication taken by other applications", DXGI_ERROR_NOT_CURRENTLY_AVAILABLE, Step::kDuplication, "busy",
         "0x887A0022"},
        {"the session disconnected", DXGI_ERROR_SESSION_DISCONNECTED, Step::kDuplication, "session-disconnected",
         "DXGI_ERROR_SESSION_DISCONNECTED (0x887A0028)"},
        {"no such output", DXGI_ERROR_NOT_FOUND, Step::kOutput, "no-output", "0x887A0002"},
        {"no duplication (wine)", E_NOTIMPL, Step::kDuplication, "unsupported", "0x80004001"},
        {"duplication unsupported", DXGI_ERROR_UNSUPPORTED, Step::kDuplication, "unsupported",
         "DXGI_ERROR_UNSUPPORTED (0x887A0004)"},
        {"access denied (secure desktop)", E_ACCESSDENIED, Step::kDuplication, "access-denied", "0x80070005"},
        {"the provider library is missing", kProviderMissing, Step::kPlatform, "not-available", "0x8007007E"},
        {"out of memory", E_OUTOFMEMORY, Step::kPlatform, "out-of-memory", "0x8007000E"},
        {"any other code", E_FAIL, Step::kPlatform, "platform-error", "0x80004005"},
        {"a loss", DXGI_ERROR_ACCESS_LOST, Step::kNone, "platform-error", "DXGI_ERROR_ACCESS_LOST (0x887A0026)"},
    };
    for (const Case& c : cases) {
        const FailureReason reason = FailureReason::Of(Failure(c.code, c.step));
        EXPECT_EQ(reason.token, c.token) << c.name;
        EXPECT_EQ(reason.code, c.codeText) << c.name;
    }
}

// The session or the desktop explains a code better than the code does; the
// code is still shown as the platform gave it.
TEST(FailureReason, AConditionNamesTheFailureAndOnlyAServiceIsPermanent) {
    using Condition = CaptureResult::Condition;
    // `permanent` is what IsPermanent must answer, which is not the same as the result's kind:
    // Failure makes each of these kPermanent, yet one row alone expects true.
    struct Case {
        Condition condition;
        const char* token;
        bool permanent;
    };
    // The first row is the measure for the others: with no condition the same code and step give
    // "access-denied", so any other token is the condition's doing.
    const Case cases[] = {
        {Condition::kNone, "access-denied", false},
        {Condition::kServiceSession, "service-session", true},
        {Condition::kRemoteSession, "remote-session", false},
        {Condition::kSecureDesktop, "secure-desktop", false},
    };
    for (const Case& c : cases) {
        // Code and step stay fixed through the loop; only the condition changes.
        CaptureResult result = Failure(E_ACCESSDENIED, Step::kDuplication);
        result.condition = c.condition;
        const FailureReason reason = FailureReason::Of(result);
        EXPECT_EQ(reason.token, c.token);
        EXPECT_EQ(reason.code, "0x80070005") << c.token;
        EXPECT_EQ(FailureReason::IsPermanent(result), c.permanent) << c.token;
    }
}

// A code of 0 means there is no platform code to show, so the message takes its place in `code`,
// while the token falls back to the general "platform-error".
TEST(FailureReason, AFailureOfTheModulesOwnIsNamedInWords) {
    const FailureReason reason =
        FailureReason::Of(CaptureResult::Of(CaptureResult::Kind::kPermanent, 0, "display too large to encode"));
    EXPECT_EQ(reason.token, "platform-error");
    EXPECT_EQ(reason.code, "display too large to encode");
}

}  // namespace
