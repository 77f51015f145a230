// The list of displays, and the description of the output a set-up chose.

#include <functional>
#include <tuple>

#include "capture_fixture.h"

namespace {

// "adapter.output name (left,top)-(right,bottom) rotation [primary]"
std::string Text(const DisplayInfo& d) {
    return std::to_string(d.adapter) + "." + std::to_string(d.output) + " " + d.name + " (" +
           std::to_string(d.desktop.left) + "," + std::to_string(d.desktop.top) + ")-(" +
           std::to_string(d.desktop.right) + "," + std::to_string(d.desktop.bottom) + ") " +
           std::to_string(d.rotation) + (d.primary ? " primary" : "");
}

// Keeps the order of the list, so comparing with kDesk checks the order of the displays as well as
// their fields.
std::vector<std::string> Texts(const std::vector<DisplayInfo>& displays) {
    std::vector<std::string> texts;
    for (const DisplayInfo& d : displays) texts.push_back(Text(d));
    return texts;
}

// Adapter 0: a landscape primary and a portrait output left of it, turned
// by 90 degrees (its mode is landscape). Adapter 1: none. Adapter 2: one
// output above the primary, turned upside down.
void ScriptDesk() {
    const int a = tp::AddAdapter(L"Alpha");
    tp::AddOutput(a, RECT{0, 0, 1920, 1080}, 1920, 1080);
    tp::SetDeviceName(a, 0, L"\\\\.\\DISPLAY1");
    // 1080 wide and 1920 high on the desktop, from -1080 to 0 and from -200 to 1720, while the
    // mode stays 1920 by 1080: the quarter turn swaps the sides.
    tp::AddOutput(a, RECT{-1080, -200, 0, 1720}, 1920, 1080);
    tp::SetDeviceName(a, 1, L"\\\\.\\DISPLAY2");
    tp::SetRotation(a, 1, DXGI_MODE_ROTATION_ROTATE90);
    // Takes index 1 without giving an output, so the next adapter's display must be listed as 2.0,
    // not 1.0.
    tp::AddAdapter(L"Empty");
    const int c = tp::AddAdapter(L"Gamma");
    tp::AddOutput(c, RECT{0, -768, 1024, 0}, 1024, 768);
    // Characters outside ASCII show that the wide name arrives as UTF-8: two bytes for the e with
    // its accent, three for the euro sign.
    tp::SetDeviceName(c, 0, L"Caf\u00e9 \u20ac");
    tp::SetRotation(c, 0, DXGI_MODE_ROTATION_ROTATE180);
}

const std::vector<std::string> kDesk = {
    "0.0 \\\\.\\DISPLAY1 (0,0)-(1920,1080) 0 primary",
    "0.1 \\\\.\\DISPLAY2 (-1080,-200)-(0,1720) 90",
    "2.0 Caf\xC3\xA9 \xE2\x82\xAC (0,-768)-(1024,0) 180",
};

TEST_F(CaptureTest, ListDisplaysNamesEveryOutputOfEveryAdapterSilently) {
    ScriptDesk();
    EXPECT_EQ(Texts(DXGICapturer::ListDisplays()), kDesk);
    EXPECT_EQ(TakeLines(), std::vector<std::string>{});
    EXPECT_TRUE(tp::Calls(tp::Op::D3D11CreateDevice).empty());
    EXPECT_TRUE(tp::AllReleased());

    // With a session running, beside it, and still silent.
    ASSERT_TRUE(capturer->Initialize(0));
    // Drops whatever the set-up logged, so the check after the second listing sees only lines the
    // listing itself wrote.
    TakeLines();
    EXPECT_EQ(Texts(DXGICapturer::ListDisplays()), kDesk);
    EXPECT_EQ(TakeLines(), std::vector<std::string>{});
    DestroyAndExpectAllReleased();
}

TEST_F(CaptureTest, ListDisplaysKeepsWhatItFoundWhenThePlatformFails) {
    // Kept as functions because a failure has to be armed after Restart and ScriptDesk have
    // prepared the platform for that case.
    const std::vector<std::pair<const char*, std::function<void()>>> failures = {
        {"no factory", [] { tp::FailAt(tp::Op::CreateDXGIFactory1, E_FAIL); }},
        {"no adapter", [] { tp::FailAt(tp::Op::EnumAdapters1, E_FAIL); }},
        {"an output's description", [] { tp::FailAt(tp::Op::OutputGetDesc, E_FAIL, 2, true); }},
    };
    // Matched to failures by index. In the last case only the second description fails, so 0.1 is
    // missing while 2.0, on a later adapter, is still listed.
    const std::vector<std::vector<std::string>> expected = {{}, {}, {kDesk[0], kDesk[2]}};
    for (size_t i = 0; i < failures.size(); ++i) {
        SCOPED_TRACE(failures[i].first);
        Restart();
        ScriptDesk();
        failures[i].second();
        EXPECT_EQ(Texts(DXGICapturer::ListDisplays()), expected[i]);
        EXPECT_TRUE(tp::AllReleased());
    }
}

TEST_F(CaptureTest, OutputDescribesTheOutputEachSetUpChose) {
    // The points are desktop coordinates: (10,-1) lies in the output spanning (0,-768)-(1024,0),
    // (-1,0) in the one left of the primary, and (5000,0) in none, which gives output 0.
    const std::vector<std::tuple<const char*, std::function<bool(DXGICapturer&)>, std::string>> setups = {
        {"by position, on a later adapter", [](DXGICapturer& c) { return c.InitializeAtPosition(10, -1); }, kDesk[2]},
        {"by position, turned", [](DXGICapturer& c) { return c.InitializeAtPosition(-1, 0); }, kDesk[1]},
        {"by index", [](DXGICapturer& c) { return c.Initialize(1); }, kDesk[1]},
        {"by position, falling back to output 0", [](DXGICapturer& c) { return c.InitializeAtPosition(5000, 0); },
         kDesk[0]},
    };
    for (const auto& [name, setup, description] : setups) {
        SCOPED_TRACE(name);
        Restart();
        ScriptDesk();
        // Stops here if the set-up fails, since Output() would then have no chosen output to
        // describe.
        ASSERT_TRUE(setup(*capturer));
        EXPECT_EQ(Text(capturer->Output()), description);
        DestroyAndExpectAllReleased();
    }
}

}  // namespace
