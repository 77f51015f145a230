// The token and code a failed set-up or a loss shows the script.
#include <gtest/gtest.h>

#include "session/failure_reason.h"

namespace {

using Step = CaptureResult::Step;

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
    const Case cases[] = {
        {"the X server cannot be reached", DXGI_ERROR_NOT_CURRENTLY_AVAILABLE, Step::kPlatform, "no-display",
         "0x887A0022"},
        {"duplication taken by other applications", DXGI_ERROR_NOT_CURRENTLY_AVAILABLE, Step::kDuplication,
         "not-available", "0x887A0022"},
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

TEST(FailureReason, AFailureOfTheModulesOwnIsNamedInWords) {
    const FailureReason reason =
        FailureReason::Of(CaptureResult::Of(CaptureResult::Kind::kPermanent, 0, "display too large to encode"));
    EXPECT_EQ(reason.token, "platform-error");
    EXPECT_EQ(reason.code, "display too large to encode");
}

}  // namespace
