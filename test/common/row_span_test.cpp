/*
 * Checks that MergeRows and AddRows reduce row spans to a sorted list without empty, overlapping
 * or touching entries. MergeRows runs on a table of separate inputs, while AddRows runs repeatedly
 * on one list, each step starting from the result before. A span stops just short of its bottom
 * row, which is why 0 to 4 and 4 to 8 join without sharing a row.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "common/row_span.h"

// Beside RowSpan, where GoogleTest looks for it.
void PrintTo(const RowSpan& span, std::ostream* os) { *os << "[" << span.top << "," << span.bottom << ")"; }

namespace {

using Rows = std::vector<RowSpan>;

struct MergeCase {
    std::string name;
    Rows spans;
    Rows merged;
};

TEST(RowSpan, MergeRowsSortsDropsEmptySpansAndJoinsOverlappingOrTouchingOnes) {
    const MergeCase cases[] = {
        {"nothing", {}, {}},
        {"one", {{3, 5}}, {{3, 5}}},
        {"apart, out of order", {{10, 12}, {0, 2}, {5, 6}}, {{0, 2}, {5, 6}, {10, 12}}},
        {"touching", {{4, 8}, {0, 4}}, {{0, 8}}},
        {"overlapping", {{0, 5}, {3, 9}}, {{0, 9}}},
        {"one inside another", {{0, 10}, {2, 3}}, {{0, 10}}},
        {"the same twice", {{1, 2}, {1, 2}}, {{1, 2}}},
        {"a chain joined by its last link", {{0, 2}, {6, 8}, {3, 5}, {2, 3}}, {{0, 5}, {6, 8}}},
        {"empty and reversed spans", {{4, 4}, {7, 2}, {1, 3}}, {{1, 3}}},
        {"an empty span between two does not join them", {{0, 2}, {3, 3}, {3, 5}}, {{0, 2}, {3, 5}}},
        {"only empty spans", {{0, 0}, {5, 1}}, {}},
    };
    for (const MergeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // MergeRows works in place, so it gets a copy and the table stays const.
        Rows spans = c.spans;
        MergeRows(spans);
        EXPECT_EQ(spans, c.merged);
    }
}

TEST(RowSpan, AddRowsKeepsTheListMerged) {
    Rows merged;
    AddRows(merged, {});
    EXPECT_EQ(merged, Rows{});
    AddRows(merged, {{10, 20}});
    AddRows(merged, {{0, 4}, {30, 31}});
    EXPECT_EQ(merged, (Rows{{0, 4}, {10, 20}, {30, 31}}));
    // Fills the gap exactly, touching 0 to 4 on one side and 10 to 20 on the other, so three spans
    // become two.
    AddRows(merged, {{4, 10}});
    EXPECT_EQ(merged, (Rows{{0, 20}, {30, 31}}));
    AddRows(merged, {{25, 26}, {19, 40}});
    EXPECT_EQ(merged, (Rows{{0, 40}}));
}

}  // namespace
