/*
 * Encodes pictures with a separate encoder and compares a session's tiles with the result by place
 * and bytes.
 */
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "encoder/tile_encoder.h"
#include "test/session/session_fixture.h"

// What an encoder of its own makes of `pictures` of the fixture's size,
// one frame each.
inline std::vector<std::vector<Tile>> ReferenceTiles(const std::vector<std::vector<uint8_t>>& pictures) {
    // One encoder takes the pictures in order, so a frame's tiles depend on those before it and a
    // repeated picture can give none.
    TileEncoder encoder(SessionTest::kWidth, SessionTest::kHeight, 128, 1);
    std::vector<std::vector<Tile>> frames;
    for (const std::vector<uint8_t>& picture : pictures) frames.push_back(encoder.EncodeFrame(picture.data()));
    return frames;
}

inline void ExpectSameTiles(const std::vector<Tile>& got, const std::vector<Tile>& want, const std::string& what) {
    // A mismatch leaves this helper, not the calling test, and keeps the loop from indexing past
    // want.
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].x, want[i].x) << what << ", tile " << i;
        EXPECT_EQ(got[i].y, want[i].y) << what << ", tile " << i;
        EXPECT_TRUE(got[i].data == want[i].data) << what << ", tile " << i << ": other bytes";
    }
}
