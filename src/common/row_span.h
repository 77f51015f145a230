#pragma once

#include <cstdint>
#include <vector>

// Rows [top, bottom) of a frame.
struct RowSpan {
    int32_t top = 0;
    int32_t bottom = 0;
};

inline bool operator==(const RowSpan& a, const RowSpan& b) { return a.top == b.top && a.bottom == b.bottom; }
inline bool operator!=(const RowSpan& a, const RowSpan& b) { return !(a == b); }

// Sorts `spans` by their top row, drops the empty ones and merges those that
// overlap or touch, so that what is left is sorted and disjoint with a gap
// between any two.
void MergeRows(std::vector<RowSpan>& spans);

// Adds `rows` to `merged`, which is and stays as MergeRows leaves it.
void AddRows(std::vector<RowSpan>& merged, const std::vector<RowSpan>& rows);
