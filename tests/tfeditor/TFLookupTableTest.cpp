/*
 * Checks how trapezoids on a canvas become a table of RGBA bytes, one four-byte entry per column
 * of canvas width. The order of calls is resize, which provides the buffer, then rasterize, which
 * clears and refills it, then reads through data, then release. With n shapes, each one
 * contributes its colour and opacity at a weight of 1/n, cut to whole bytes before the
 * contributions are added, and the expected numbers below depend on that order. Fixed cases pin
 * exact bytes, while the later tests cover refused sizes, buffer lifetime and extreme corners.
 */
#include "tfeditor/TFLookupTable.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QPointF>
#include <QPolygonF>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using Shape = TFLookupTable::Shape;

// Corners run left foot, left top, right top, right foot. Canvas y grows downward, so on a canvas
// 512 high y = 512 means no opacity and y = 0 means full opacity.
Shape shape(std::vector<QPointF> corners, QColor color)
{
    QPolygonF polygon;
    for (const QPointF& p : corners)
        polygon << p;
    return Shape{polygon, color};
}

const QColor kRed(255, 0, 0);
const QColor kBlue(0, 0, 255);
const QColor kWhite(255, 255, 255);
const QColor kGrey(230, 230, 230);

// The top at 384 gives a peak of (512 - 384) / 512 = 0.25, which is 63 once 63.75 is cut to a
// byte.
Shape defaultShape()
{
    return shape({{102.4, 512}, {204.8, 384}, {307.2, 384}, {409.6, 512}}, kGrey);
}
// Full opacity on columns 20 to 40 with ramps ten columns wide, so column 15 sits exactly halfway
// up.
Shape redTall()
{
    return shape({{10, 512}, {20, 0}, {40, 0}, {50, 512}}, kRed);
}

// Entries first..last must hold these bytes; a component of -1 is not checked.
struct Expect
{
    // Both ends are inclusive, so a single entry is written with first equal to last.
    int first;
    int last;
    int r, g, b, a;
};

struct RasterCase
{
    // Becomes part of the test's name, so it must be unique in the list and hold only characters
    // that GoogleTest accepts there.
    std::string name;
    std::vector<Shape> shapes;
    std::vector<Expect> expects;
};

// GoogleTest finds this overload through the type's namespace and prints the case name in place of
// a dump of the object's bytes.
std::ostream& operator<<(std::ostream& os, const RasterCase& c)
{
    return os << c.name;
}

std::vector<RasterCase> rasterCases()
{
    // Ramps run between whole columns and start from the already truncated peak. In
    // DefaultTrapezoid the feet count as 102 and 410 and the tops as 205 and 307, so entry 204
    // gets 102 / 103 * 63 = 62.4, stored as 62. In TopCornersOnOneColumn both tops land on 205,
    // and entries 204 and 206 get 54 / 55 * 255 = 250.4, stored as 250. In TwoOverlapping each
    // shape adds int(127.5) = 127, hence 254 and not 255.
    return {
        {"DefaultTrapezoid",
         {defaultShape()},
         {{0, 101, 0, 0, 0, 0},
          {411, 511, 0, 0, 0, 0},
          {102, 410, 230, 230, 230, -1},
          {102, 103, -1, -1, -1, 0},
          {150, 150, -1, -1, -1, 29},
          {153, 153, -1, -1, -1, 31},
          {204, 204, -1, -1, -1, 62},
          {205, 307, -1, -1, -1, 63},
          {308, 308, -1, -1, -1, 62},
          {350, 350, -1, -1, -1, 36},
          {409, 410, -1, -1, -1, 0}}},
        {"TwoApart",
         {redTall(), shape({{100, 512}, {110, 0}, {130, 0}, {140, 512}}, kBlue)},
         {{20, 40, 127, 0, 0, 127},
          {15, 15, 127, 0, 0, 63},
          {10, 10, 127, 0, 0, 0},
          {50, 50, 127, 0, 0, 0},
          {51, 99, 0, 0, 0, 0},
          {120, 120, 0, 0, 127, 127},
          {0, 9, 0, 0, 0, 0}}},
        {"TwoOverlapping",
         {redTall(), shape({{10, 512}, {20, 0}, {40, 0}, {50, 512}}, kBlue)},
         {{30, 30, 127, 0, 127, 254}, {15, 15, 127, 0, 127, 126}}},
        // Three thirds of full colour and opacity add up to 255, not 252.
        {"ThreeOpaqueWhite",
         {shape({{10, 512}, {20, 0}, {40, 0}, {50, 512}}, kWhite),
          shape({{0, 512}, {25, 0}, {45, 0}, {60, 512}}, kWhite),
          shape({{28, 512}, {29, 0}, {31, 0}, {300, 512}}, kWhite)},
         {{30, 30, 255, 255, 255, 255}}},
        // Top corners on one column: rising ramp up to it, falling after, no flat part.
        {"TopCornersOnOneColumn",
         {shape({{150, 512}, {204.8, 0}, {205.2, 0}, {260, 512}}, kWhite)},
         {{204, 204, 255, 255, 255, 250},
          {205, 205, 255, 255, 255, 255},
          {206, 206, 255, 255, 255, 250},
          {150, 150, 255, 255, 255, 0},
          {260, 260, 255, 255, 255, 0},
          {261, 511, 0, 0, 0, 0}}},
        // Feet past both ends of the table: only the table's own entries are written.
        {"PastBothEnds",
         {shape({{-100, 512}, {-50, 256}, {600, 256}, {700, 512}}, kWhite)},
         {{0, 511, 255, 255, 255, 127}}},
        // A feet-only sliver: both ramps are vertical (d = 0 gives the full peak).
        {"VerticalEdges",
         {shape({{300, 512}, {300, 0}, {320, 0}, {320, 512}}, kWhite)},
         {{300, 320, 255, 255, 255, 255}, {299, 299, 0, 0, 0, 0}, {321, 321, 0, 0, 0, 0}}},
    };
}

class Rasterize : public ::testing::TestWithParam<RasterCase>
{
};

TEST_P(Rasterize, GivesTheExpectedEntries)
{
    const RasterCase& c = GetParam();
    TFLookupTable table;
    table.resize(512.0f, 512.0f);
    ASSERT_TRUE(table.rasterize(c.shapes));
    const unsigned char* data = table.data();
    for (const Expect& e : c.expects) {
        for (int i = e.first; i <= e.last; ++i) {
            // Same order as the bytes of an entry, so k indexes both. Ints are needed because -1
            // marks a component to skip.
            const int want[4] = {e.r, e.g, e.b, e.a};
            for (int k = 0; k < 4; ++k) {
                if (want[k] < 0) continue;
                // The cast makes a failure print a number; an unsigned char would be shown as a
                // character.
                EXPECT_EQ(int(data[4 * i + k]), want[k]) << "entry " << i << " byte " << k;
            }
        }
    }
    table.release();
}

INSTANTIATE_TEST_SUITE_P(Cases, Rasterize, ::testing::ValuesIn(rasterCases()),
                         [](const ::testing::TestParamInfo<RasterCase>& info) { return info.param.name; });

TEST(TFLookupTable, UnsizedTableRefusesToRasterize)
{
    TFLookupTable table;
    EXPECT_EQ(table.data(), nullptr);
    // A drawable shape is passed, so the refusal can only come from the absent buffer.
    EXPECT_FALSE(table.rasterize(std::vector<Shape>{defaultShape()}));
    EXPECT_EQ(table.data(), nullptr);
    EXPECT_EQ(table.numBytes(), 0);
}

TEST(TFLookupTable, InvalidSizesLeaveTheTableAsItWas)
{
    TFLookupTable table;
    table.resize(256.0f, 128.0f);
    unsigned char* buffer = table.data();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Each pair has exactly one bad value, so width and height are checked separately. The last
    // width is finite and positive but far too large for an int entry count.
    const std::pair<float, float> refused[] = {{0.0f, 512.0f},   {512.0f, -1.0f}, {nan, 512.0f},
                                               {512.0f, nan},    {inf, 512.0f},   {512.0f, inf},
                                               {1.0e30f, 512.0f}};
    for (const auto& size : refused) {
        table.resize(size.first, size.second);
        EXPECT_EQ(table.data(), buffer) << size.first << " x " << size.second;
        EXPECT_EQ(table.numEntries(), 256);
        // 256 entries of four bytes; the height has no part in the buffer size.
        EXPECT_EQ(table.numBytes(), 1024);
        EXPECT_EQ(table.width(), 256.0f);
        EXPECT_EQ(table.height(), 128.0f);
    }
    table.release();
}

TEST(TFLookupTable, WidthIsTruncatedToWholeEntries)
{
    TFLookupTable table;
    table.resize(512.9f, 512.0f);
    EXPECT_EQ(table.numEntries(), 512);
    EXPECT_EQ(table.numBytes(), 2048);
    ASSERT_NE(table.data(), nullptr);
    for (int i = 0; i < 2048; ++i)
        ASSERT_EQ(table.data()[i], 0) << i;
    table.release();
}

// The texture refers to the buffer without copying it, so it must not move.
TEST(TFLookupTable, BufferStaysInPlaceAndIsClearedEachTime)
{
    TFLookupTable table;
    table.resize(512.0f, 512.0f);
    unsigned char* buffer = table.data();
    ASSERT_TRUE(table.rasterize(std::vector<Shape>{redTall()}));
    // A lone shape has weight 1, so red is the full 255 here, where TwoApart gets 127.
    EXPECT_EQ(table.data()[4 * 30], 255);
    ASSERT_TRUE(
        table.rasterize(std::vector<Shape>{shape({{100, 512}, {110, 0}, {130, 0}, {140, 512}}, kBlue)}));
    EXPECT_EQ(table.data(), buffer);
    EXPECT_EQ(table.data()[4 * 30], 0) << "the previous function must be gone";
    EXPECT_EQ(table.data()[4 * 120 + 2], 255);

    table.release();
    EXPECT_EQ(table.data(), nullptr);
    EXPECT_EQ(table.numEntries(), 512) << "release keeps the sizes";
    // The entry count is still 512 at this point, so a nonzero size alone does not permit
    // rasterizing; a buffer must exist too.
    EXPECT_FALSE(table.rasterize(std::vector<Shape>{redTall()}));
}

TEST(TFLookupTable, TopAboveOrBelowTheCanvasIsHeldToTheOpacityScale)
{
    TFLookupTable table;
    table.resize(512.0f, 512.0f);
    // The top one pixel below the canvas truncates to no opacity, far above it to full.
    ASSERT_TRUE(
        table.rasterize(std::vector<Shape>{shape({{10, 512}, {20, 513}, {40, 513}, {50, 512}}, kWhite)}));
    // (512 - 513) / 512 * 255 is about -0.5, which truncates toward zero. The colour is still
    // written, because coverage depends on the columns and not on the opacity.
    EXPECT_EQ(table.data()[4 * 30 + 3], 0);
    EXPECT_EQ(table.data()[4 * 30], 255);
    ASSERT_TRUE(table.rasterize(
        std::vector<Shape>{shape({{10, 512}, {20, -1.0e6}, {40, -1.0e6}, {50, 512}}, kWhite)}));
    // Without a limit the peak would be near 1954 times full scale and would not fit a byte.
    EXPECT_EQ(table.data()[4 * 30 + 3], 255);
    ASSERT_TRUE(
        table.rasterize(std::vector<Shape>{shape({{10, 512}, {20, 1.0e9}, {40, 1.0e9}, {50, 512}}, kWhite)}));
    EXPECT_EQ(table.data()[4 * 30 + 3], 0);
    table.release();
}

TEST(TFLookupTable, ShapesThatCoverNothingWriteNothing)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<Shape> empty[] = {
        {shape({{nan, 512}, {20, 0}, {40, 0}, {50, 512}}, kWhite)},
        {shape({{10, 512}, {20, nan}, {40, 0}, {50, 512}}, kWhite)},
        {shape({{10, 512}, {20, 0}, {40, 0}, {nan, 512}}, kWhite)},
        {shape({{400, 512}, {300, 0}, {200, 0}, {100, 512}}, kWhite)}, // reversed
        {shape({{600, 512}, {700, 0}, {800, 0}, {900, 512}}, kWhite)}, // right of the table
        {shape({{-inf, 512}, {-inf, 0}, {-inf, 0}, {-1.5, 512}}, kWhite)},
        {shape({{10, 512}, {20, 0}}, kWhite)}, // not a trapezoid
    };
    TFLookupTable table;
    table.resize(512.0f, 512.0f);
    for (const auto& shapes : empty) {
        // True is expected even though nothing is drawn: a shape that covers no entry is not an
        // error.
        ASSERT_TRUE(table.rasterize(shapes));
        int nonZero = 0;
        for (int i = 0; i < table.numBytes(); ++i)
            nonZero += table.data()[i] != 0;
        EXPECT_EQ(nonZero, 0) << shapes[0].corners[0].x() << " " << shapes[0].corners[3].x();
    }
    table.release();
}

// Arbitrary corners (huge, infinite, NaN, reversed, in any order) never push a byte past the
// weighted sums: with white shapes every entry's colour is a whole number of contributions,
// and its opacity never exceeds its colour.
TEST(TFLookupTable, ArbitraryCornersStayWithinTheWeightedSums)
{
    // The fixed seed repeats the same shapes on each run of a build, so the round number in a
    // failure message identifies the input.
    std::mt19937 rng(20261218u);
    const double specials[] = {std::numeric_limits<double>::quiet_NaN(),
                               std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity(),
                               1.0e300,
                               -1.0e300,
                               3.0e9,
                               -3.0e9,
                               0.0,
                               511.5,
                               512.0,
                               513.0};
    auto value = [&]() -> double {
        // About a quarter of the coordinates are special values; the rest spread past both canvas
        // edges.
        const int pick = int(rng() % 4u);
        if (pick == 0) return specials[rng() % (sizeof(specials) / sizeof(specials[0]))];
        return std::uniform_real_distribution<double>(-200.0, 720.0)(rng);
    };
    TFLookupTable table;
    table.resize(512.0f, 512.0f);
    for (int round = 0; round < 400; ++round) {
        const int n = 1 + int(rng() % 5u);
        std::vector<Shape> shapes;
        for (int k = 0; k < n; ++k) {
            // Braced lists are evaluated left to right, which keeps the order of the random draws
            // fixed.
            shapes.push_back(shape(
                {{value(), value()}, {value(), value()}, {value(), value()}, {value(), value()}}, kWhite));
        }
        ASSERT_TRUE(table.rasterize(shapes));
        // One shape's colour byte at weight 1/n: 255, 127, 85, 63 or 51 for one to five shapes.
        // The step through float matters, since it has to repeat the table's own rounding for the
        // remainder check below to hold.
        const int unit = int(255 * double(float(1.0 / n)));
        for (int i = 0; i < table.numEntries(); ++i) {
            const unsigned char* e = table.data() + 4 * i;
            ASSERT_EQ(e[0], e[1]);
            ASSERT_EQ(e[0], e[2]);
            // A remainder would mean that a contribution was written partly, or that a sum wrapped
            // past 255.
            ASSERT_EQ(e[0] % unit, 0) << "round " << round << " entry " << i;
            ASSERT_LE(e[0], n * unit);
            // Holds per shape, as a white shape adds its whole unit of colour but at most that
            // much opacity, and therefore holds for the sum.
            ASSERT_LE(e[3], e[0]) << "round " << round << " entry " << i;
        }
    }
    table.release();
}

} // namespace
