// Output selection, device and duplication set-up, and release.

#include <cstdint>
#include <functional>
#include <iostream>

#include "capture/desktop_conditions.h"
#include "capture_fixture.h"
#include "common/scope_guard.h"
#include "test/support/test_desktop_conditions.h"

namespace {

struct AdapterLayout {
    std::wstring description;
    std::vector<RECT> outputs;
};

// Adds the adapters; every output's mode is the size of its rectangle.
void Script(const std::vector<AdapterLayout>& adapters) {
    for (const AdapterLayout& adapter : adapters) {
        int a = tp::AddAdapter(adapter.description);
        for (const RECT& r : adapter.outputs) {
            // The rectangle may lie left of or above the origin; the difference of its edges is
            // the size all the same: -80 to 0 gives 80.
            tp::AddOutput(a, r, static_cast<UINT>(r.right - r.left), static_cast<UINT>(r.bottom - r.top));
        }
    }
}

// Reads the indexes out of the recorded calls. The call that finds no further adapter is among
// them, so a search through both adapters of kDesk gives 0, 1, 2.
std::vector<UINT> EnumeratedAdapters() {
    std::vector<UINT> indices;
    for (const tp::Call& call : tp::Calls(tp::Op::EnumAdapters1)) indices.push_back(call.index);
    return indices;
}

// "adapter label/driver type" of every device creation.
std::vector<std::string> DeviceCreations() {
    std::vector<std::string> creations;
    for (const tp::Call& call : tp::Calls(tp::Op::D3D11CreateDevice)) {
        // Driver type 0 is D3D_DRIVER_TYPE_UNKNOWN and 1 is D3D_DRIVER_TYPE_HARDWARE, so
        // "adapter0/0" is a device on a chosen adapter and "null/1" one on the default adapter.
        creations.push_back((call.adapter.empty() ? "null" : call.adapter) + "/" + std::to_string(call.driverType));
    }
    return creations;
}

// Two adapters: Alpha with two outputs side by side, Beta with one output
// above and left of the origin.
const std::vector<AdapterLayout> kDesk = {
    {L"Alpha", {RECT{0, 0, 100, 50}, RECT{100, 0, 160, 40}}},
    {L"Beta", {RECT{-80, -60, 0, 0}}},
};

// What a search writes once it has looked at every output of Alpha, whether or not the last one
// holds the point.
const std::vector<std::string> kAlphaLines = {
    Line("Adapter 0: Alpha"),
    Line("Adapter 0 Output 0: (0,0) - (100,50)"),
    Line("Adapter 0 Output 1: (100,0) - (160,40)"),
};
const std::vector<std::string> kBetaLines = {
    Line("Adapter 1: Beta"),
    Line("Adapter 1 Output 0: (-80,-60) - (0,0)"),
};

std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// One search: the point, the desk it is looked up on, and what must be seen of it in the written
// lines, in the platform calls and in the capturer.
struct PositionCase {
    const char* name;
    std::vector<AdapterLayout> layout;
    int32_t x, y;
    bool result;
    std::vector<std::string> lines;
    std::vector<UINT> enumeratedAdapters;
    std::vector<std::string> devices;  // adapter/driver type of each D3D11CreateDevice
    int32_t width, height;
};

// The fall-back creates its device without naming an adapter.
const std::string kDefaultDevice = "null/1";

TEST_F(CaptureTest, InitializeAtPositionSelectsTheFirstOutputHoldingThePoint) {
    const std::string found = Line("Found matching output!");
    // An output holds its left and top edge but not its right and bottom edge. So (100, 0) lies
    // outside 0 to 100 and is found on the output from 100 to 160, while (50, 50) touches the
    // bottom edge of Alpha's first output and is on none. A match stops the enumeration at once;
    // without one it runs to the index past the last adapter, and the set-up goes on with output 0
    // of the default adapter.
    const std::vector<PositionCase> cases = {
        {"top-left corner is inside", kDesk, 0, 0, true,
         {Line("Adapter 0: Alpha"), Line("Adapter 0 Output 0: (0,0) - (100,50)"), found,
          Line("Successfully initialized: 100x50")},
         {0}, {"adapter0/0"}, 100, 50},
        {"last pixel is inside", kDesk, 99, 49, true,
         {Line("Adapter 0: Alpha"), Line("Adapter 0 Output 0: (0,0) - (100,50)"), found,
          Line("Successfully initialized: 100x50")},
         {0}, {"adapter0/0"}, 100, 50},
        {"right edge belongs to the next output", kDesk, 100, 0, true,
         Join({kAlphaLines, {found, Line("Successfully initialized: 60x40")}}), {0}, {"adapter0/0"}, 60, 40},
        {"negative coordinates on a later adapter", kDesk, -1, -1, true,
         Join({kAlphaLines, kBetaLines, {found, Line("Successfully initialized: 80x60")}}), {0, 1},
         {"adapter1/0"}, 80, 60},
        {"negative top-left corner is inside", kDesk, -80, -60, true,
         Join({kAlphaLines, kBetaLines, {found, Line("Successfully initialized: 80x60")}}), {0, 1},
         {"adapter1/0"}, 80, 60},
        {"bottom edge is outside: fall back to output 0", kDesk, 50, 50, true,
         Join({kAlphaLines, kBetaLines,
               {Line("No output found for position (50,50), using default"),
                Line("Successfully initialized: 100x50")}}),
         {0, 1, 2}, {kDefaultDevice}, 100, 50},
        {"negative right and bottom edges are outside", kDesk, 0, -1, true,
         Join({kAlphaLines, kBetaLines,
               {Line("No output found for position (0,-1), using default"),
                Line("Successfully initialized: 100x50")}}),
         {0, 1, 2}, {kDefaultDevice}, 100, 50},
        {"two adapters hold the point: the first wins, the second is never seen",
         {{L"First", {RECT{0, 0, 10, 10}}}, {L"Second", {RECT{0, 0, 20, 20}}}}, 5, 5, true,
         {Line("Adapter 0: First"), Line("Adapter 0 Output 0: (0,0) - (10,10)"), found,
          Line("Successfully initialized: 10x10")},
         {0}, {"adapter0/0"}, 10, 10},
        {"two outputs of one adapter hold the point: the first wins",
         {{L"First", {RECT{0, 0, 10, 10}, RECT{0, 0, 20, 20}}}}, 5, 5, true,
         {Line("Adapter 0: First"), Line("Adapter 0 Output 0: (0,0) - (10,10)"), found,
          Line("Successfully initialized: 10x10")},
         {0}, {"adapter0/0"}, 10, 10},
        {"an adapter without outputs writes only its adapter line",
         {{L"Empty", {}}, {L"Beta", {RECT{0, 0, 10, 10}}}}, 5, 5, true,
         {Line("Adapter 0: Empty"), Line("Adapter 1: Beta"), Line("Adapter 1 Output 0: (0,0) - (10,10)"), found,
          Line("Successfully initialized: 10x10")},
         {0, 1}, {"adapter1/0"}, 10, 10},
        {"no adapter at all: fall back, which fails", {}, 5, 5, false,
         {Line("No output found for position (5,5), using default")}, {0}, {kDefaultDevice}, 0, 0},
        {"no output on any adapter: fall back, which fails", {{L"Empty", {}}}, -5, 7, false,
         {Line("Adapter 0: Empty"), Line("No output found for position (-5,7), using default")}, {0, 1},
         {kDefaultDevice}, 0, 0},
    };

    for (const PositionCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each case afresh, because the checks below compare the recorded calls as a whole.
        Restart();
        Script(c.layout);

        EXPECT_EQ(capturer->InitializeAtPosition(c.x, c.y), c.result);
        EXPECT_EQ(TakeLines(), c.lines);
        EXPECT_EQ(EnumeratedAdapters(), c.enumeratedAdapters);
        EXPECT_EQ(DeviceCreations(), c.devices);
        EXPECT_EQ(capturer->width, c.width);
        EXPECT_EQ(capturer->height, c.height);
        DestroyAndExpectAllReleased();
    }
}

// One capturer is set up twice, first by position and then by index, and the recorded calls of
// both are compared in that order.
TEST_F(CaptureTest, DeviceCreationArgumentsOfBothForms) {
    Script(kDesk);
    ASSERT_TRUE(capturer->InitializeAtPosition(-1, -1));  // on adapter 1
    ASSERT_TRUE(capturer->Initialize(0));                  // default adapter

    const std::vector<tp::Call> calls = tp::Calls(tp::Op::D3D11CreateDevice);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].adapter, "adapter1");
    // D3D11CreateDevice refuses an adapter together with a hardware driver type, so the type has
    // to be unknown when an adapter is passed.
    EXPECT_EQ(calls[0].driverType, D3D_DRIVER_TYPE_UNKNOWN);
    EXPECT_EQ(calls[1].adapter, "");
    EXPECT_EQ(calls[1].driverType, D3D_DRIVER_TYPE_HARDWARE);
    for (const tp::Call& call : calls) {
        EXPECT_FALSE(call.software);
        EXPECT_EQ(call.flags, 0u);
        // The runtime takes the first level in the list that it can have, so their order matters:
        // 11.0 before 10.1.
        EXPECT_EQ(call.featureLevels,
                  (std::vector<D3D_FEATURE_LEVEL>{D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1}));
        EXPECT_EQ(call.sdkVersion, static_cast<UINT>(D3D11_SDK_VERSION));
    }
    // The duplication is made with the capturer's own device.
    for (const tp::Call& call : tp::Calls(tp::Op::DuplicateOutput)) {
        // Compares the first six letters because the second device is labelled "device#2".
        EXPECT_EQ(call.device.substr(0, 6), "device");
    }
    DestroyAndExpectAllReleased();
}

// The index counts the outputs of the default adapter, here Alpha; 1 is its 60 x 40 output. No
// search takes place, so no adapter lines are written.
TEST_F(CaptureTest, InitializeUsesTheOutputOfTheDefaultAdaptersIndex) {
    Script(kDesk);
    EXPECT_TRUE(capturer->Initialize(1));
    EXPECT_EQ(TakeLines(), std::vector<std::string>{Line("Successfully initialized: 60x40")});
    EXPECT_EQ(capturer->width, 60);
    EXPECT_EQ(capturer->height, 40);
    // Labels name the adapter and the output: this is output 1 of adapter 0.
    EXPECT_EQ(tp::References("duplication0.1"), 1);
    DestroyAndExpectAllReleased();
}

// A failure put into one platform call, and the way of setting up that meets it. An empty `inject`
// means that the arguments of the set-up are themselves the failure.
struct SetupFailureCase {
    const char* name;
    std::function<void()> inject;
    std::function<bool(DXGICapturer&)> setup;
    bool result;
    std::vector<std::string> lines;
    std::map<std::string, int> held;  // references the capturer holds afterwards
};

// The two ways to set up, in the common form the cases need. (0, 0) is the first corner of Alpha's
// first output, so the search matches at once.
bool AtOrigin(DXGICapturer& c) { return c.InitializeAtPosition(0, 0); }
bool Default(DXGICapturer& c) { return c.Initialize(0); }

// Once a device exists, a failed set-up keeps it and its context but no duplication; before that
// it holds nothing. Failures in the enumeration are different: they end the search, and the
// fall-back to output 0 succeeds.
TEST_F(CaptureTest, SetupFailuresWriteTheirLineAndHoldOnlyTheDevice) {
    const std::map<std::string, int> nothing;
    const std::map<std::string, int> deviceOnly = {{"context", 1}, {"device", 1}};
    const std::map<std::string, int> ready = {{"context", 1}, {"device", 1}, {"duplication0.0", 1}};
    const std::string found = Line("Found matching output!");
    const std::vector<std::string> search = {Line("Adapter 0: Alpha"), Line("Adapter 0 Output 0: (0,0) - (100,50)"),
                                             found};
    // Captures by copy, since the returned function runs long after failAt has returned.
    auto failAt = [](tp::Op op, HRESULT hr) { return [=] { tp::FailAt(op, hr); }; };

    // The third and fourth argument of FailAt pick a call by number and limit the failure to it.
    // With EnumOutputs that ends Alpha's list but leaves Beta's whole. With D3D11CreateDevice a
    // second attempt would succeed, so the false result proves that a matching adapter without a
    // device is not followed by the default one.
    const std::vector<SetupFailureCase> cases = {
        {"factory creation", failAt(tp::Op::CreateDXGIFactory1, E_FAIL), AtOrigin, false,
         {Line("Failed to create DXGI Factory")}, nothing},
        {"adapter enumeration only ends the search",
         failAt(tp::Op::EnumAdapters1, DXGI_ERROR_DEVICE_REMOVED), AtOrigin, true,
         {Line("No output found for position (0,0), using default"), Line("Successfully initialized: 100x50")},
         ready},
        {"output enumeration only ends the search", [] { tp::FailAt(tp::Op::EnumOutputs, E_FAIL, 1, true); },
         AtOrigin, true,
         {Line("Adapter 0: Alpha"), Line("Adapter 1: Beta"), Line("Adapter 1 Output 0: (-80,-60) - (0,0)"),
          Line("No output found for position (0,0), using default"), Line("Successfully initialized: 100x50")},
         ready},
        {"device creation on the matching adapter, no fall-back",
         [] { tp::FailAt(tp::Op::D3D11CreateDevice, E_FAIL, 1, true); }, AtOrigin, false, Join({search, {Line("Failed to create D3D11 device for adapter")}}), nothing},
        {"device creation on the default adapter", failAt(tp::Op::D3D11CreateDevice, E_FAIL), Default, false, {},
         nothing},
        {"query for IDXGIDevice", failAt(tp::Op::DeviceQueryInterface, E_NOINTERFACE), Default, false, {},
         deviceOnly},
        {"GetParent", failAt(tp::Op::GetParent, E_FAIL), Default, false, {}, deviceOnly},
        {"EnumOutputs(outputIndex) past the last output", nullptr,
         [](DXGICapturer& c) { return c.Initialize(2); }, false, {}, deviceOnly},
        {"EnumOutputs(-1 as unsigned)", nullptr, [](DXGICapturer& c) { return c.Initialize(UINT32_MAX); }, false,
         {}, deviceOnly},
        {"query for IDXGIOutput1 (default set-up)", failAt(tp::Op::OutputQueryInterface, E_NOINTERFACE), Default,
         false, {}, deviceOnly},
        {"query for IDXGIOutput1 (set-up by position)", failAt(tp::Op::OutputQueryInterface, E_NOINTERFACE),
         AtOrigin, false, search, deviceOnly},
        {"DuplicateOutput (default set-up)", failAt(tp::Op::DuplicateOutput, DXGI_ERROR_ACCESS_LOST), Default,
         false, {Line("DuplicateOutput failed: 0x887a0026")}, deviceOnly},
        {"DuplicateOutput (set-up by position)", failAt(tp::Op::DuplicateOutput, E_INVALIDARG), AtOrigin, false,
         Join({search, {Line("DuplicateOutput failed: 0x80070057")}}), deviceOnly},
    };

    for (const SetupFailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        Restart();
        Script(kDesk);
        // After the script has laid out the desk and before the set-up; calling an empty
        // std::function would throw.
        if (c.inject) c.inject();

        EXPECT_EQ(c.setup(*capturer), c.result);
        EXPECT_EQ(TakeLines(), c.lines);
        // The map must be equal as a whole, so a temporary reference left behind shows up as an
        // extra name or a higher count.
        EXPECT_EQ(tp::LiveReferences(), c.held);
        EXPECT_EQ(tp::OverReleases(), std::vector<std::string>{});

        // A hexadecimal code in a line leaves the console's stream decimal.
        EXPECT_EQ(std::cout.flags() & std::ios_base::basefield, std::ios_base::dec);

        if (!c.result) {
            // A capturer without a duplication never touches the platform.
            const size_t before = tp::Calls().size();
            FrameData frame;
            EXPECT_FALSE(capturer->CaptureFrame(frame, 16));
            EXPECT_EQ(tp::Calls().size(), before);
            EXPECT_EQ(capturer->width, 0);
        }
        DestroyAndExpectAllReleased();
    }
}

// A mode larger than any desktop image would size frames of gigabytes.
TEST_F(CaptureTest, AModeLargerThanAnyTextureIsRefused) {
    struct Case {
        UINT width, height;
        bool result;
    };
    // 16384 itself is accepted. One side above it is enough for a refusal, and the last case also
    // covers values that would be negative as int32_t.
    const Case cases[] = {
        {16384, 16, true},
        {16385, 16, false},
        {16, 16385, false},
        {UINT32_MAX, UINT32_MAX, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        Restart();
        SingleOutput(c.width, c.height, 16, 16);
        EXPECT_EQ(capturer->Initialize(0), c.result);
        if (c.result) {
            EXPECT_EQ(capturer->width, static_cast<int32_t>(c.width));
            EXPECT_EQ(capturer->height, static_cast<int32_t>(c.height));
        } else {
            EXPECT_EQ(TakeLines(), (std::vector<std::string>{Line("Output mode " + std::to_string(c.width) + "x" +
                                                                  std::to_string(c.height) +
                                                                  " is larger than 16384x16384")}));
            EXPECT_EQ(capturer->LastSetUp().code, DXGI_ERROR_UNSUPPORTED);
            EXPECT_EQ(capturer->width, 0);
            // The refusal comes after the device is created and before a duplication is held.
            EXPECT_EQ(tp::LiveReferences(), (std::map<std::string, int>{{"context", 1}, {"device", 1}}));
        }
        DestroyAndExpectAllReleased();
    }
}

TEST_F(CaptureTest, ReleaseResourcesReleasesTheFourReferencesInOrderAndKeepsTheSize) {
    SingleOutput(4, 2);
    ASSERT_TRUE(capturer->Initialize(0));
    tp::QueueFrame(tp::PatternPixels(4, 2, 1), 1);
    FrameData frame;
    // The texture is created by the first captured frame; without it there would be three
    // references to release.
    ASSERT_TRUE(capturer->CaptureFrame(frame, 16));
    const size_t releasedBefore = tp::ReleaseOrder().size();

    capturer->ReleaseResources();
    const std::vector<std::string> order = tp::ReleaseOrder();
    EXPECT_EQ(std::vector<std::string>(order.begin() + releasedBefore, order.end()),
              (std::vector<std::string>{"texture", "duplication0.0", "context", "device"}));
    EXPECT_EQ(capturer->width, 4);
    EXPECT_EQ(capturer->height, 2);

    // A second release, and the destructor, have nothing left to do.
    const size_t calls = tp::Calls().size();
    capturer->ReleaseResources();
    EXPECT_EQ(tp::Calls().size(), calls);
    DestroyAndExpectAllReleased();
    EXPECT_EQ(tp::Calls().size(), calls);
}

// DXGI refuses a second duplication of an output that the process is still duplicating, so the old
// one has to be gone before the new one is asked for.
TEST_F(CaptureTest, ASecondSetUpReleasesEverythingBeforeCreatingAnything) {
    const std::vector<std::pair<const char*, std::function<bool(DXGICapturer&)>>> setups = {
        {"Initialize", Default},
        {"InitializeAtPosition", AtOrigin},
    };
    for (const auto& [name, setup] : setups) {
        SCOPED_TRACE(name);
        Restart();
        Script(kDesk);
        ASSERT_TRUE(capturer->Initialize(0));
        tp::QueueFrame(tp::PatternPixels(100, 50, 1), 1);
        FrameData frame;
        ASSERT_TRUE(capturer->CaptureFrame(frame, 16));
        const size_t first = tp::Calls().size();

        ASSERT_TRUE(setup(*capturer));
        std::vector<std::string> released;
        // Takes the unbroken run of releases at the start of the new set-up. Anything created in
        // between would end the run early and leave the list short.
        for (size_t i = first; i < tp::Calls().size() && tp::Calls()[i].op == tp::Op::Release; ++i) {
            EXPECT_EQ(tp::Calls()[i].refCount, 0);
            released.push_back(tp::Calls()[i].object);
        }
        EXPECT_EQ(released, (std::vector<std::string>{"texture", "duplication0.0", "context", "device"}));
        // A suffix such as #2 marks the second object with the same label.
        EXPECT_EQ(tp::LiveReferences(),
                  (std::map<std::string, int>{{"context#2", 1}, {"device#2", 1}, {"duplication0.0#2", 1}}));
        DestroyAndExpectAllReleased();
    }
}

TEST_F(CaptureTest, TemporaryReferencesAreReleasedWhereTheNextStepNoLongerNeedsThem) {
    Script(kDesk);
    ASSERT_TRUE(capturer->InitializeAtPosition(-1, -1));
    // Factory, adapters and outputs of the search, then (after the device
    // is made on it) the matching adapter, then the output once it is queried.
    EXPECT_EQ(tp::ReleaseOrder(), (std::vector<std::string>{"output0.0", "output0.1", "adapter0", "factory",
                                                            "adapter1", "output1.0"}));
    ASSERT_TRUE(capturer->Initialize(0));
    // The second set-up first releases what the capturer held, so just the last two entries are
    // looked at: the adapter that listed the output, then the output.
    const std::vector<std::string> order = tp::ReleaseOrder();
    EXPECT_EQ(std::vector<std::string>(order.end() - 2, order.end()),
              (std::vector<std::string>{"adapter0#2", "output0.0#2"}));
    // The device's IDXGIDevice was released too: the capturer's is the only reference.
    EXPECT_EQ(tp::References("device#2"), 1);
    DestroyAndExpectAllReleased();
}

}  // namespace

// A hybrid-graphics laptop: the output is listed by the adapter of the
// process's device, but only a device of another adapter duplicates it.
struct HybridCase {
    const char* name;
    std::vector<AdapterLayout> layout;
    // -1 leaves no adapter whose device can.
    int duplicator;  // adapter whose devices duplicate output 0.0
    std::function<void()> inject;
    std::function<bool(DXGICapturer&)> setup;
    bool result;
    std::vector<std::string> lines;
    // References held afterwards, by label; the suffix tells which of the devices was kept.
    std::map<std::string, int> held;
};

// The first attempt fails with DXGI_ERROR_UNSUPPORTED, 0x887a0004. The capturer then makes a
// device on each other adapter in enumeration order and asks again for the same output until one
// works. A different error ends the set-up at once.
TEST_F(CaptureTest, AnUnsupportedDuplicationIsRetriedWithADeviceOfEachOtherAdapter) {
    const RECT panel{0, 0, 100, 50};
    const std::vector<AdapterLayout> laptop = {{L"Discrete", {panel}}, {L"Integrated", {}}};
    const std::vector<AdapterLayout> threeAdapters = {{L"Discrete", {panel}}, {L"Other", {}}, {L"Integrated", {}}};
    const std::string unsupported = Line("DuplicateOutput failed: 0x887a0004");
    const auto retry = [](const std::string& adapter, const std::string& outcome) {
        return Line("DuplicateOutput with a device on " + adapter + ": " + outcome);
    };
    const std::string done = Line("Successfully initialized: 100x50");
    // The first device was given up for the second. The duplication has no suffix because the
    // refused request created none.
    const std::map<std::string, int> onTheOther = {{"context#2", 1}, {"device#2", 1}, {"duplication0.0", 1}};
    // When no device duplicates, the first one is kept and those made for the retries are
    // released.
    const std::map<std::string, int> firstDeviceOnly = {{"context", 1}, {"device", 1}};

    // A device that cannot be created takes no label, so the passed-over adapter leaves "device#2"
    // to Integrated, where a refused one leaves "device#3". The injected failures aim at the
    // retry: in a set-up by index the first GetParent belongs to the normal path and the second to
    // the retry, and CreateDXGIFactory1 is called by the retry alone.
    const std::vector<HybridCase> cases = {
        {"the other adapter's device duplicates", laptop, 1, nullptr, Default, true,
         {unsupported, retry("Integrated", "duplicating"), done}, onTheOther},
        {"set up by position", laptop, 1, nullptr, AtOrigin, true,
         {Line("Adapter 0: Discrete"), Line("Adapter 0 Output 0: (0,0) - (100,50)"), Line("Found matching output!"),
          unsupported, retry("Integrated", "duplicating"), done},
         onTheOther},
        {"each other adapter in turn, in enumeration order", threeAdapters, 2, nullptr, Default, true,
         {unsupported, retry("Other", "failed: 0x887a0004"), retry("Integrated", "duplicating"), done},
         {{"context#3", 1}, {"device#3", 1}, {"duplication0.0", 1}}},
        {"an adapter without a device is passed over", threeAdapters, 2,
         [] { tp::FailAt(tp::Op::D3D11CreateDevice, E_FAIL, 2, true); }, Default, true,
         {unsupported, retry("Other", "no device: 0x80004005"), retry("Integrated", "duplicating"), done},
         {{"context#2", 1}, {"device#2", 1}, {"duplication0.0", 1}}},
        {"no adapter's device duplicates", threeAdapters, -1, nullptr, Default, false,
         {unsupported, retry("Other", "failed: 0x887a0004"), retry("Integrated", "failed: 0x887a0004")},
         firstDeviceOnly},
        {"another failure is not retried", laptop, 1,
         [] { tp::FailAt(tp::Op::DuplicateOutput, DXGI_ERROR_NOT_CURRENTLY_AVAILABLE); }, Default, false,
         {Line("DuplicateOutput failed: 0x887a0022")}, firstDeviceOnly},
        {"a single adapter has no other to try", {{L"Only", {panel}}}, -1, nullptr, Default, false, {unsupported},
         firstDeviceOnly},
        {"the device's adapter cannot be told: no retry", laptop, 1,
         [] { tp::FailAt(tp::Op::GetParent, E_FAIL, 2); }, Default, false, {unsupported}, firstDeviceOnly},
        {"no factory to list the others: no retry", laptop, 1,
         [] { tp::FailAt(tp::Op::CreateDXGIFactory1, E_FAIL); }, Default, false, {unsupported}, firstDeviceOnly},
    };

    for (const HybridCase& c : cases) {
        SCOPED_TRACE(c.name);
        Restart();
        Script(c.layout);
        // Names output 0 of adapter 0, so the layout has to exist by now.
        tp::SetDuplicatingAdapter(0, 0, c.duplicator);
        if (c.inject) c.inject();

        EXPECT_EQ(c.setup(*capturer), c.result);
        EXPECT_EQ(TakeLines(), c.lines);
        EXPECT_EQ(tp::LiveReferences(), c.held);
        const CaptureResult setUp = capturer->LastSetUp();
        const bool advised = setUp.advice.find("\"Power saving\"") != std::string::npos;
        // The power advice is expected just where the set-up failed, there is more than one
        // adapter, and no failure was injected. Of the cases above that leaves the one in which
        // the devices of all three adapters were refused.
        EXPECT_EQ(advised, !c.result && c.layout.size() > 1 && !c.inject) << setUp.advice;
        if (!c.result) {
            EXPECT_EQ(setUp.step, CaptureResult::Step::kDuplication);
        }
        if (c.result) {
            // The frames come through the duplicating device's own texture and context.
            const std::vector<uint8_t> pixels = tp::PatternPixels(100, 50, 7);
            tp::QueueFrame(pixels, 1);
            FrameData frame;
            ASSERT_TRUE(capturer->CaptureFrame(frame, 16));
            EXPECT_EQ(frame.pixels, pixels);
            // std::map is sorted by name, so the first entry is the context, and its suffix tells
            // which device duplicates.
            const std::string device = c.held.begin()->first == "context#3" ? "device#3" : "device#2";
            const std::string context = "context" + device.substr(6);
            // The first call of each kind is looked at: had the refused device made a texture as
            // well, its name would stand here. at() throws when there was no call.
            EXPECT_EQ(tp::Calls(tp::Op::CreateTexture2D).at(0).object, device);
            EXPECT_EQ(tp::Calls(tp::Op::CopyResource).at(0).object, context);
            EXPECT_EQ(tp::Calls(tp::Op::Map).at(0).object, context);
        }
        DestroyAndExpectAllReleased();
    }
}

TEST_F(CaptureTest, RetriesWriteNoLinesWhenTheSetUpWritesNone) {
    Script({{L"Discrete", {RECT{0, 0, 100, 50}}}, {L"Integrated", {}}});
    tp::SetDuplicatingAdapter(0, 0, 1);
    // Has to come before the set-up it silences, which would otherwise write three lines: the
    // refusal, the retry and the success.
    capturer->WriteSetUpLines(false);
    EXPECT_TRUE(capturer->Initialize(0));
    EXPECT_EQ(TakeLines(), std::vector<std::string>{});
    DestroyAndExpectAllReleased();
}

// A remote session refuses duplication whichever device asks: the reason is
// the session's, and no graphics setting is advised.
TEST_F(CaptureTest, ARemoteSessionGivesNoPowerAdvice) {
    UseDesktopConditions(&tp::Desktop());
    // Undoes the line above when the test is left, also through a failed assertion, so that later
    // tests do not see these conditions.
    ScopeGuard restore([] { UseDesktopConditions(nullptr); });
    Script({{L"Discrete", {RECT{0, 0, 100, 50}}}, {L"Integrated", {}}});
    // More than one adapter and a refusal by each device: in the hybrid cases this leads to the
    // power advice, so the remote session alone makes the difference.
    tp::SetDuplicatingAdapter(0, 0, -1);
    tp::SessionConditions remote;
    remote.remoteSession = true;
    tp::SetSessionConditions(remote);
    EXPECT_FALSE(capturer->Initialize(0));
    const CaptureResult setUp = capturer->LastSetUp();
    EXPECT_EQ(setUp.condition, CaptureResult::Condition::kRemoteSession);
    EXPECT_EQ(setUp.advice, "");
    DestroyAndExpectAllReleased();
}
