/*
 * Normalises row lists in place: once sorted by top, a single pass needs to compare each span only
 * with the last one kept.
 */
#include "common/row_span.h"

#include <algorithm>

void MergeRows(std::vector<RowSpan>& spans) {
    std::sort(spans.begin(), spans.end(), [](const RowSpan& a, const RowSpan& b) { return a.top < b.top; });
    size_t kept = 0;
    for (const RowSpan& span : spans) {
        if (span.top >= span.bottom) {
            continue;
        }
        // Touching spans join too: [0, 4) and [4, 6) give [0, 6).
        if (kept > 0 && span.top <= spans[kept - 1].bottom) {
            spans[kept - 1].bottom = std::max(spans[kept - 1].bottom, span.bottom);
        } else {
            spans[kept++] = span;
        }
    }
    spans.resize(kept);
}

void AddRows(std::vector<RowSpan>& merged, const std::vector<RowSpan>& rows) {
    if (rows.empty()) {
        return;
    }
    merged.insert(merged.end(), rows.begin(), rows.end());
    MergeRows(merged);
}
