#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "encoder/tile_encoder.h"
#include "encoder_test_support.h"

namespace {

// How a rectangle of the frame is changed: to other pixels altogether, or
// by a few levels per byte, which the sampled test may or may not pass
// depending on how many sampled chunks the rectangle covers.
enum class Change { kRepaint, kFaint, kSlight };

struct Painter {
    std::mt19937 random{20240611};

    int32_t Between(int32_t low, int32_t high) { return std::uniform_int_distribution<int32_t>(low, high)(random); }

    // Changes one random rectangle of `frame`; returns its rows.
    RowSpan PaintRectangle(Frame& frame) {
        const int32_t w = Between(1, 70), h = Between(1, 40);
        const int32_t x = Between(0, frame.width - w), y = Between(0, frame.height - h);
        const Change change = static_cast<Change>(Between(0, 2));
        const int delta = change == Change::kFaint ? 2 : 7;
        for (int32_t j = 0; j < h; ++j) {
            uint8_t* row = frame.At(x, y + j);
            for (int32_t i = 0; i < w * 4; ++i) {
                row[i] = change == Change::kRepaint ? static_cast<uint8_t>(Between(0, 255))
                                                    : static_cast<uint8_t>(row[i] + (Between(0, 1) ? delta : -delta));
            }
        }
        return RowSpan{y, y + h};
    }

    // Zero to three rectangles; their rows in any order, at times with
    // rows that did not change, or beyond the frame.
    std::vector<RowSpan> PaintFrame(Frame& frame) {
        std::vector<RowSpan> rows;
        for (int32_t n = Between(0, 3); n > 0; --n) {
            rows.push_back(PaintRectangle(frame));
        }
        if (Between(0, 5) == 0) {
            const int32_t top = Between(-20, frame.height);
            rows.push_back(RowSpan{top, top + Between(0, 60)});
        }
        std::shuffle(rows.begin(), rows.end(), random);
        return rows;
    }
};

}  // namespace

// The encoder told where the frame changed sends, frame after frame and
// through refreshes, exactly what the one that tests every tile sends.
TEST(TileEncoderChangedRows, GiveTheTilesOfTheWholeFrameTest) {
    constexpr int32_t kWidth = 300, kHeight = 270;  // partial tiles at the right and the bottom
    Frame frame = Frame::Patterned(kWidth, kHeight);
    Painter painter;
    size_t tilesAfterBurst = 0;
    size_t framesWithChangesNotSent = 0;
    LoggedText([&] {
        TileEncoder everyTile(kWidth, kHeight, 128, 2);
        TileEncoder changedOnly(kWidth, kHeight, 128, 2);
        // Kept in step by the same refreshes as the others, each of which it
        // answers with every tile, so its record stays the same as theirs.
        TileEncoder sampledRecord(kWidth, kHeight, 128, 2);
        sampledRecord.RecordSampledRowsOnly();
        for (int f = 0; f < 1500; ++f) {
            SCOPED_TRACE("frame " + std::to_string(f));
            const std::vector<RowSpan> rows = painter.PaintFrame(frame);
            const std::vector<Tile> expected = everyTile.EncodeFrame(frame.pixels.data());
            ASSERT_EQ(TileValues(changedOnly.EncodeFrame(frame.pixels.data(), rows)), TileValues(expected));
            ASSERT_EQ(TileValues(sampledRecord.EncodeFrame(frame.pixels.data(), rows)), TileValues(expected))
                << "a record of the sampled rows only";
            tilesAfterBurst += f >= 5 ? expected.size() : 0;
            framesWithChangesNotSent += f >= 5 && !rows.empty() && expected.empty() ? 1 : 0;
            if (f % 97 == 96) {
                ASSERT_EQ(TileValues(changedOnly.EncodeRefresh(frame.pixels.data(), 90)),
                          TileValues(everyTile.EncodeRefresh(frame.pixels.data(), 90)));
                EXPECT_EQ(sampledRecord.EncodeRefresh(frame.pixels.data(), 90).size(),
                          size_t(3 * 3)) << "no exact record: every tile";
            }
        }
    });
    EXPECT_GT(tilesAfterBurst, 100u) << "the run sends changed tiles";
    EXPECT_GT(framesWithChangesNotSent, 20u) << "the run has changes the sampled test does not pass";
}
