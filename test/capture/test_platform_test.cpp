// The accounting of the test platform itself: the capture tests rely on it
// to see leaks, double releases and late calls.

#include <gtest/gtest.h>

#include "test/support/test_platform.h"

namespace {

namespace tp = test_platform;

TEST(TestPlatform, RecordsReleasesTooManyAndCallsAfterTheLastRelease) {
    tp::Reset();
    IDXGIFactory1* factory = nullptr;
    ASSERT_EQ(CreateDXGIFactory1(IID_IDXGIFactory1, reinterpret_cast<void**>(&factory)), S_OK);
    EXPECT_EQ(tp::LiveReferences(), (std::map<std::string, int>{{"factory", 1}}));
    EXPECT_FALSE(tp::AllReleased());

    factory->Release();
    EXPECT_TRUE(tp::AllReleased());
    IDXGIAdapter1* adapter = nullptr;
    EXPECT_EQ(factory->EnumAdapters1(0, &adapter), DXGI_ERROR_NOT_FOUND);  // a use after release
    factory->Release();                                                    // one too many
    EXPECT_EQ(tp::OverReleases(), std::vector<std::string>{"factory"});
    EXPECT_EQ(tp::UsesAfterRelease(), std::vector<std::string>{"factory"});
    EXPECT_EQ(tp::ReleaseOrder(), std::vector<std::string>{"factory"});
    EXPECT_FALSE(tp::AllReleased());
}

TEST(TestPlatform, FailuresApplyOnceOrFromTheirCallOn) {
    tp::Reset();
    tp::FailAt(tp::Op::CreateDXGIFactory1, E_FAIL, 2, true);
    tp::FailAt(tp::Op::CreateDXGIFactory1, E_OUTOFMEMORY, 4);
    const HRESULT expected[] = {S_OK, E_FAIL, S_OK, E_OUTOFMEMORY, E_OUTOFMEMORY};
    for (HRESULT hr : expected) {
        IDXGIFactory1* factory = nullptr;
        EXPECT_EQ(CreateDXGIFactory1(IID_IDXGIFactory1, reinterpret_cast<void**>(&factory)), hr);
        if (SUCCEEDED(hr)) {
            factory->Release();
        } else {
            EXPECT_EQ(factory, nullptr);
        }
    }
    EXPECT_TRUE(tp::AllReleased());
}

TEST(TestPlatform, ResetKeepsObjectsStillReferencedOutOfTheNewRecord) {
    tp::Reset();
    IDXGIFactory1* factory = nullptr;
    ASSERT_EQ(CreateDXGIFactory1(IID_IDXGIFactory1, reinterpret_cast<void**>(&factory)), S_OK);
    tp::Reset();
    factory->Release();  // safe, and not counted against the new script
    EXPECT_TRUE(tp::Calls().empty());
    EXPECT_TRUE(tp::AllReleased());
}

}  // namespace
