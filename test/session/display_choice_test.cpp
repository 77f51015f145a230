/*
 * Checks ChooseDisplays on small desktop layouts by using its answers: each point is looked up in
 * the list in order, first match wins, and must lead back to the output it was given for. An
 * output with no point of its own must get none.
 */
#include <gtest/gtest.h>

#include "session/display_choice.h"

namespace {

DisplayInfo Display(uint32_t adapter, uint32_t output, RECT desktop) {
    DisplayInfo info;
    info.adapter = adapter;
    info.output = output;
    info.desktop = desktop;
    return info;
}

// Right and bottom edges are outside, so neighbours share no point: with outputs at 0 to 1920 and
// 1920 to 3840, x = 1920 is in the second only.
bool Holds(const RECT& r, const POINT& p) { return r.left <= p.x && p.x < r.right && r.top <= p.y && p.y < r.bottom; }

}  // namespace

// Every point given must land on its own output under "the first output
// that holds the point", and only adapter 0's outputs have an index.
TEST(DisplayChoice, EachOutputGetsAPointThatSelectsItAndIndexesOnAdapterZero) {
    struct Case {
        const char* name;
        std::vector<DisplayInfo> displays;
        // One entry per display, in the same order; false where an earlier output covers the whole
        // of this one.
        std::vector<bool> hasPoint;
    };
    const std::vector<Case> cases = {
        {"side by side, one at negative coordinates",
         {Display(0, 0, {0, 0, 1920, 1080}), Display(0, 1, {-1280, 0, 0, 1024}), Display(1, 0, {1920, -200, 3840, 880})},
         {true, true, true}},
        {"a second output overlapping the first's lower right",
         {Display(0, 0, {0, 0, 1920, 1080}), Display(0, 1, {1000, 500, 2920, 1580})},
         {true, true}},
        {"a mirror wholly covered by the first",
         {Display(0, 0, {0, 0, 1920, 1080}), Display(1, 0, {0, 0, 1920, 1080})},
         {true, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<DisplayChoice> choices = ChooseDisplays(c.displays);
        ASSERT_EQ(choices.size(), c.displays.size());
        for (size_t i = 0; i < choices.size(); ++i) {
            const DisplayInfo& d = c.displays[i];
            EXPECT_EQ(choices[i].index.has_value(), d.adapter == 0);
            if (choices[i].index) {
                EXPECT_EQ(*choices[i].index, static_cast<int32_t>(d.output));
            }
            ASSERT_EQ(choices[i].point.has_value(), c.hasPoint[i]) << "output " << i;
            // No point was expected either, as just checked, so there is nothing to look up.
            if (!choices[i].point) continue;
            size_t first = 0;
            while (!Holds(c.displays[first].desktop, *choices[i].point)) ++first;
            EXPECT_EQ(first, i) << "the point selects output " << i;
        }
    }
}
