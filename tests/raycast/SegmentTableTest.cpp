// The transfer function integrated over ray segments.

#include "raycast/SegmentTable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using RayCaster::SegmentTable;

namespace {

const int kEntries = 512;

struct Segment
{
    int front, back;
};

const float* entry(const std::vector<float>& table, Segment s)
{
    return table.data() + 4 * (s.back * kEntries + s.front);
}

std::vector<float> build(const std::vector<unsigned char>& rgba, double length)
{
    std::vector<float> table(4 * kEntries * kEntries, -1.f);
    SegmentTable::build(rgba.data(), kEntries, length, table.data());
    return table;
}

} // namespace

// A segment of one value is one entry crossed for the whole length: the opacity the step table
// gives it, 1 - (1 - a)^length, and its own colour.
TEST(SegmentTable, EvenSegmentIsTheEntryCorrectedForTheLength)
{
    std::vector<unsigned char> rgba(4 * kEntries, 0);
    for (int i = 0; i < kEntries; ++i) {
        rgba[4 * i] = static_cast<unsigned char>(i / 2);
        rgba[4 * i + 1] = 200;
        rgba[4 * i + 3] = static_cast<unsigned char>(i % 255);
    }
    for (double length : {0.5, 1.0, 3.0, 16.0}) {
        const std::vector<float> table = build(rgba, length);
        for (int i : {0, 1, 100, 254, 300, 511}) {
            const float* e = entry(table, {i, i});
            const double a = rgba[4 * i + 3] / 255.0;
            EXPECT_NEAR(e[3], 1.0 - std::pow(1.0 - a, length), 1e-6) << i << " over " << length;
            EXPECT_FLOAT_EQ(e[0], rgba[4 * i] / 255.f) << i;
            EXPECT_FLOAT_EQ(e[1], 200.f / 255.f) << i;
            EXPECT_FLOAT_EQ(e[2], 0.f) << i;
        }
    }
}

// One translucent entry between clear ones: whichever segment crosses it takes up the share of
// its length that the entry takes of the values crossed, wherever its ends fall, front to back
// or back to front; a segment that does not reach it stays clear.
TEST(SegmentTable, NarrowBandBetweenTheEndsCountsByTheShareItTakes)
{
    std::vector<unsigned char> rgba(4 * kEntries, 0);
    const int band = 200;
    rgba[4 * band] = 255;
    rgba[4 * band + 3] = 204; // 0.8 of a reference length
    const double length = 6.0;
    const std::vector<float> table = build(rgba, length);
    // The entry's extinction, spread over the values linearly between its neighbours, integrates
    // to one entry's width of it.
    const double tau = -std::log(1.0 - 0.8);
    for (Segment s : {Segment{150, 250}, {250, 150}, {199, 201}, {100, 400}, {200, 232}}) {
        const double span = std::abs(s.back - s.front);
        const double share = s.front == band || s.back == band ? 0.5 : 1.0;
        const double expected = 1.0 - std::exp(-length * tau * share / span);
        const float* e = entry(table, s);
        EXPECT_NEAR(e[3], expected, 1e-6) << s.front << " to " << s.back;
        EXPECT_FLOAT_EQ(e[0], 1.f) << "the band's colour";
    }
    for (Segment s : {Segment{0, 150}, {300, 511}, {201, 260}}) {
        EXPECT_EQ(entry(table, s)[3], 0.f) << s.front << " to " << s.back;
    }
}

// Colours mix by how much each part of the segment hides: a faint red entry beside a dense
// blue one gives a mostly blue segment, and the opacity grows with the length.
TEST(SegmentTable, ColourIsWeightedByOpacityAndOpacityGrowsWithLength)
{
    std::vector<unsigned char> rgba(4 * kEntries, 0);
    for (int i = 0; i < kEntries; ++i) {
        const bool red = i < 256;
        rgba[4 * i] = red ? 255 : 0;
        rgba[4 * i + 2] = red ? 0 : 255;
        rgba[4 * i + 3] = red ? 5 : 150;
    }
    const std::vector<float> shortTable = build(rgba, 1.0);
    const std::vector<float> longTable = build(rgba, 4.0);
    const float* e = entry(shortTable, {0, 511});
    EXPECT_GT(e[2], 0.9f);
    EXPECT_GT(e[0], 0.f);
    EXPECT_NEAR(e[0] + e[2], 1.f, 1e-5f);
    EXPECT_GT(entry(longTable, {0, 511})[3], e[3]);
    EXPECT_LT(entry(longTable, {0, 511})[3], 1.f);
}

TEST(SegmentTable, FindsOpaqueEntries)
{
    std::vector<unsigned char> rgba(4 * kEntries, 254);
    EXPECT_FALSE(SegmentTable::hasOpaqueEntry(rgba.data(), kEntries, 254.5f / 255.f));
    rgba[4 * 511 + 3] = 255;
    EXPECT_TRUE(SegmentTable::hasOpaqueEntry(rgba.data(), kEntries, 254.5f / 255.f));
    EXPECT_FALSE(SegmentTable::hasOpaqueEntry(rgba.data(), kEntries - 1, 254.5f / 255.f));
}
