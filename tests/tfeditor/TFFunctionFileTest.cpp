// The transfer-function file: a table saved and loaded is the same table, a file made for
// another data range is laid on by value, and a broken file is refused with file, line and
// reason.
#include "tfeditor/TFFunctionFile.h"
#include "tfeditor/TFLookupTable.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <string>
#include <vector>

namespace {

using Shape = TFLookupTable::Shape;

Shape shape(std::vector<QPointF> corners, QColor color)
{
    QPolygonF polygon;
    for (const QPointF& p : corners)
        polygon << p;
    return Shape{polygon, color};
}

std::vector<unsigned char> tableOf(const std::vector<Shape>& shapes)
{
    TFLookupTable table;
    table.resize(512.0f, 512.0f);
    std::vector<unsigned char> bytes(2048, 0);
    if (!shapes.empty() && table.rasterize(shapes)) bytes.assign(table.data(), table.data() + 2048);
    table.release();
    return bytes;
}

struct RoundTrip
{
    std::string name;
    std::vector<Shape> shapes;
    double dataMin, dataMax;
};

std::ostream& operator<<(std::ostream& os, const RoundTrip& c)
{
    return os << c.name;
}

class SaveAndLoad : public ::testing::TestWithParam<RoundTrip>
{
};

// Shapes as a drag leaves them (whole and fractional pixels, the canvas's edges, a top at 0 and
// one pixel below the canvas) over ranges of different size and sign.
std::vector<RoundTrip> roundTrips()
{
    const Shape grey = shape({{102.4, 512}, {204.8, 384}, {307.2, 384}, {409.6, 512}}, QColor(230, 230, 230));
    const Shape red = shape({{10, 512}, {20, 0}, {40, 0}, {50, 512}}, QColor(255, 0, 0));
    const Shape edges = shape({{0, 512}, {0, 0}, {512, 0}, {512, 512}}, QColor(40, 230, 70));
    const Shape odd = shape({{33, 512}, {97, 513}, {201, 513}, {333, 512}}, QColor(1, 2, 3));
    const Shape thin = shape({{150, 512}, {204.8, 7}, {216.2, 7}, {260, 512}}, QColor(0, 128, 255));
    return {
        {"Default", {grey}, 0.0, 1.0},
        {"TwoAcrossAWideRange", {red, grey}, -1000.0, 65535.0},
        {"WholeCanvasSmallRange", {edges}, 0.01526, 0.45777},
        {"TopBelowTheCanvas", {odd, thin}, -3.5, 7.25},
        {"Five", {grey, red, edges, odd, thin}, 0.0, 255.0},
        {"None", {}, 0.0, 1.0},
    };
}

TEST_P(SaveAndLoad, GivesTheSameTable)
{
    const RoundTrip& c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("transfer.toml");
    const TFFunctionFile saved = TFFunctionFile::fromShapes(c.shapes, 512, 512, c.dataMin, c.dataMax);
    QString error;
    ASSERT_TRUE(saved.write(path, error)) << error.toStdString();

    TFFunctionFile loaded;
    ASSERT_TRUE(TFFunctionFile::read(path, loaded, error)) << error.toStdString();
    EXPECT_EQ(loaded.dataMin, c.dataMin);
    EXPECT_EQ(loaded.dataMax, c.dataMax);
    const std::vector<Shape> back = loaded.toShapes(512, 512, c.dataMin, c.dataMax);
    ASSERT_EQ(back.size(), c.shapes.size());
    for (size_t i = 0; i < back.size(); ++i)
        EXPECT_EQ(back[i].color.rgb(), c.shapes[i].color.rgb()) << "trapezoid " << i;
    EXPECT_EQ(tableOf(back), tableOf(c.shapes));
}

INSTANTIATE_TEST_SUITE_P(Shapes, SaveAndLoad, ::testing::ValuesIn(roundTrips()),
                         [](const ::testing::TestParamInfo<RoundTrip>& info) { return info.param.name; });

// A file made for data 0..200 on a data set of 0..100: the trapezoid over 50..150 covers the
// upper half of the canvas and reaches past its right edge, where it stays at the edge.
TEST(TFFunctionFile, LoadingOntoAnotherRangeMapsByValue)
{
    const std::string text = "data_min = 0.0\n"
                             "data_max = 200.0\n"
                             "[[trapezoid]]\n"
                             "corners = [50.0, 75, 100.0, 150.0]\n"
                             "opacity = 0.5\n"
                             "color = [10, 20, 30]\n";
    TFFunctionFile file;
    QString error;
    ASSERT_TRUE(TFFunctionFile::parse(text, "mapped.toml", file, error)) << error.toStdString();
    const std::vector<Shape> onHalf = file.toShapes(512, 512, 0.0, 100.0);
    ASSERT_EQ(onHalf.size(), 1u);
    const QPolygonF half = onHalf[0].corners;
    EXPECT_EQ(half.mid(0, 2), QPolygonF({{256, 512}, {384, 256}}));
    // Values past the maximum: in the column just beyond the canvas, which no entry has.
    EXPECT_EQ(half[2], QPointF(512, 256));
    EXPECT_TRUE(half[3].x() > 512.0 && half[3].x() < 513.0) << half[3].x();
    EXPECT_EQ(onHalf[0].color, QColor(10, 20, 30));

    // On a range that is shifted and wider: value v lands on column (v + 100) / 400 * 512.
    const std::vector<Shape> onWide = file.toShapes(512, 512, -100.0, 300.0);
    EXPECT_EQ(onWide[0].corners, QPolygonF({{192, 512}, {224, 256}, {256, 256}, {320, 512}}));

    // A range that the trapezoid lies wholly below: all corners just left of the canvas; only
    // the first entry, the value at the minimum, gets its colour.
    const std::vector<Shape> below = file.toShapes(512, 512, 500.0, 600.0);
    for (const QPointF& p : below[0].corners)
        EXPECT_TRUE(p.x() > -1.0 && p.x() < 0.0) << p.x();
    const std::vector<unsigned char> bytes = tableOf(below);
    EXPECT_EQ(std::vector<unsigned char>(bytes.begin(), bytes.begin() + 4),
              std::vector<unsigned char>({10, 20, 30, 127}));
    EXPECT_EQ(std::vector<unsigned char>(bytes.begin() + 4, bytes.end()),
              std::vector<unsigned char>(2044, 0));
}

struct Broken
{
    std::string name;
    std::string text;
    int line;
    std::string reason;
};

std::ostream& operator<<(std::ostream& os, const Broken& c)
{
    return os << c.name;
}

class BrokenFile : public ::testing::TestWithParam<Broken>
{
};

const char* kHead = "data_min = 0.0\ndata_max = 1.0\n[[trapezoid]]\n";

std::vector<Broken> brokenFiles()
{
    const std::string head = kHead;
    return {
        {"NotToml", "data_min = 0.0\ndata_max = = 1\n", 2, ""},
        {"NoRange", "[[trapezoid]]\ncorners = [0.1, 0.2, 0.3, 0.4]\n", 1, "\"data_min\" is missing"},
        {"RangeAsText", "data_min = \"low\"\ndata_max = 1.0\n", 1, "\"data_min\" must be a number"},
        {"ReversedRange", "data_min = 2.0\ndata_max = 1.0\n", 2,
         "\"data_max\" must be greater than \"data_min\""},
        {"ThreeCorners", head + "corners = [0.1, 0.2, 0.3]\nopacity = 0.5\ncolor = [1, 2, 3]\n", 4,
         "\"corners\" must hold four data values"},
        {"CornersOutOfOrder", head + "corners = [0.1, 0.5, 0.3, 0.4]\nopacity = 0.5\ncolor = [1, 2, 3]\n", 4,
         "\"corners\" must rise"},
        {"NaNCorner", head + "corners = [0.1, nan, 0.3, 0.4]\nopacity = 0.5\ncolor = [1, 2, 3]\n", 4,
         "\"corners\" must hold four data values"},
        {"OpacityAboveOne", head + "corners = [0.1, 0.2, 0.3, 0.4]\nopacity = 1.5\ncolor = [1, 2, 3]\n", 5,
         "\"opacity\" must be a number from 0 to 1"},
        {"NoOpacity", head + "corners = [0.1, 0.2, 0.3, 0.4]\ncolor = [1, 2, 3]\n", 3,
         "\"opacity\" is missing"},
        {"ColourOutOfRange", head + "corners = [0.1, 0.2, 0.3, 0.4]\nopacity = 0.5\ncolor = [1, 256, 3]\n", 6,
         "\"color\" must hold three whole numbers from 0 to 255"},
        {"ColourAsFloats", head + "corners = [0.1, 0.2, 0.3, 0.4]\nopacity = 0.5\ncolor = [0.1, 0.2, 0.3]\n",
         6, "\"color\" must hold three whole numbers"},
        {"TrapezoidNotATable", "data_min = 0.0\ndata_max = 1.0\ntrapezoid = 3\n", 3,
         "\"trapezoid\" must be a list"},
    };
}

TEST_P(BrokenFile, IsRefusedWithFileLineAndReason)
{
    const Broken& c = GetParam();
    TFFunctionFile file;
    file.dataMin = -7.0;
    QString error;
    EXPECT_FALSE(TFFunctionFile::parse(c.text, "broken.toml", file, error));
    const std::string message = error.toStdString();
    EXPECT_EQ(message.rfind("broken.toml:" + std::to_string(c.line) + ": ", 0), 0u) << message;
    EXPECT_NE(message.find(c.reason), std::string::npos) << message;
    EXPECT_EQ(file.dataMin, -7.0) << "the target was changed";
}

INSTANTIATE_TEST_SUITE_P(Files, BrokenFile, ::testing::ValuesIn(brokenFiles()),
                         [](const ::testing::TestParamInfo<Broken>& info) { return info.param.name; });

// What is not a readable regular file is refused by name, without reading (a FIFO would block).
TEST(TFFunctionFile, RefusesWhatIsNoFile)
{
    QTemporaryDir dir;
    TFFunctionFile file;
    QString error;
    EXPECT_FALSE(TFFunctionFile::read(dir.filePath("missing.toml"), file, error));
    EXPECT_NE(error.indexOf("missing.toml: no such file"), -1) << error.toStdString();
    EXPECT_FALSE(TFFunctionFile::read(dir.path(), file, error));
    EXPECT_NE(error.indexOf("not a regular file"), -1) << error.toStdString();
    // A loop of links is there but out of reach: the system's reason.
    ASSERT_TRUE(QFile::link(dir.filePath("loop2.toml"), dir.filePath("loop.toml")));
    ASSERT_TRUE(QFile::link(dir.filePath("loop.toml"), dir.filePath("loop2.toml")));
    EXPECT_FALSE(TFFunctionFile::read(dir.filePath("loop.toml"), file, error));
    EXPECT_EQ(error, dir.filePath("loop.toml") + ": Too many levels of symbolic links");

    // A failed write leaves the file that was there.
    const QString path = dir.filePath("keep.toml");
    ASSERT_TRUE(TFFunctionFile().write(path, error));
    const QByteArray before = [&] {
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    EXPECT_FALSE(TFFunctionFile().write(dir.filePath("no/such/dir/x.toml"), error));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), before);
}

} // namespace
