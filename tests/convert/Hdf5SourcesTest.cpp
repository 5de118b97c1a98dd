// HDF5 datasets, XDMF descriptions over them and bare raw arrays: each kind and element type
// converts to the values written with the spacing it gives; a dataset or attribute that is not
// there is refused naming what is; a file shorter than it says is refused; an XDMF series keeps
// its steps' times.
#include "Hdf5Fixture.h"
#include "ToolProcess.h"

#include "convert/Hdf5VolumeSource.h"
#include "convert/VolumeConverter.h"

#include <osgDB/ReadFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace fs = std::filesystem;
using ozmTools::Hdf5VolumeSource;
using ozmTools::VolumeConverter;
using velktest::Hdf5Fixture;
using velktest::TempDir;
using velktest::ToolProcess;
using Type = Hdf5Fixture::Type;

namespace {

const std::size_t Count = 3 * 4 * 5;

std::vector<double> values(Type type, int step = 0)
{
    std::vector<double> v(Count);
    for (std::size_t i = 0; i < Count; ++i)
        v[i] = Hdf5Fixture::value(type, i, step);
    return v;
}

Hdf5Fixture::Dataset dataset(const std::string& path, Type type, int step = 0)
{
    Hdf5Fixture::Dataset d;
    d.path = path;
    d.type = type;
    d.values = values(type, step);
    return d;
}

void writeHdf5(const std::string& path, const std::vector<Hdf5Fixture::Dataset>& datasets)
{
    std::string error;
    ASSERT_TRUE(Hdf5Fixture::write(path, datasets, error)) << error;
}

void writeText(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

std::string readText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One uniform grid of 3 x 4 x 5 points (x, y, z) over `reference`, as an XDMF grid element.
std::string xdmfGrid(const std::string& reference, const std::string& name, const std::string& center,
                     const std::string& time = "")
{
    const bool cells = center == "Cell";
    std::ostringstream grid;
    grid << "<Grid Name=\"g\" GridType=\"Uniform\">\n";
    if (!time.empty()) grid << "  <Time Value=\"" << time << "\"/>\n";
    grid << "  <Topology TopologyType=\"3DCoRectMesh\" Dimensions=\"" << (cells ? "6 5 4" : "5 4 3")
         << "\"/>\n"
         << "  <Geometry GeometryType=\"ORIGIN_DXDYDZ\">\n"
         << "    <DataItem Format=\"XML\" Dimensions=\"3\">10 20 30</DataItem>\n"
         << "    <DataItem Format=\"XML\" Dimensions=\"3\">3.0 0.5 2.0</DataItem>\n"
         << "  </Geometry>\n"
         << "  <Attribute Name=\"" << name << "\" AttributeType=\"Scalar\" Center=\"" << center << "\">\n"
         << "    <DataItem Format=\"HDF\" NumberType=\"Float\" Precision=\"4\" Dimensions=\"5 4 3\">\n      "
         << reference << "\n    </DataItem>\n"
         << "  </Attribute>\n"
         << "</Grid>\n";
    return grid.str();
}

std::string xdmf(const std::string& grids)
{
    return "<?xml version=\"1.0\" ?>\n<Xdmf Version=\"3.0\">\n<Domain>\n" + grids + "</Domain>\n</Xdmf>\n";
}

template <typename T>
void put(std::vector<unsigned char>& bytes, double v, bool big)
{
    const T t = static_cast<T>(v);
    unsigned char b[sizeof(T)];
    std::memcpy(b, &t, sizeof(T));
    if (big) std::reverse(b, b + sizeof(T));
    bytes.insert(bytes.end(), b, b + sizeof(T));
}

// The raw layout's name of a type and the bytes of the test volume in it.
std::string rawBytes(Type type, bool big, std::vector<unsigned char>& bytes)
{
    for (double v : values(type)) {
        switch (type) {
        case Type::Int8: put<std::int8_t>(bytes, v, big); break;
        case Type::UInt8: put<std::uint8_t>(bytes, v, big); break;
        case Type::Int16: put<std::int16_t>(bytes, v, big); break;
        case Type::UInt16: put<std::uint16_t>(bytes, v, big); break;
        case Type::Int32: put<std::int32_t>(bytes, v, big); break;
        case Type::UInt32: put<std::uint32_t>(bytes, v, big); break;
        case Type::Float32: put<float>(bytes, v, big); break;
        default: put<double>(bytes, v, big); break;
        }
    }
    const std::string name = Hdf5Fixture::typeName(type);
    return name == "float" ? "float32" : name == "double" ? "float64" : name;
}

enum class Source {
    Hdf5Named,
    Hdf5GroupAttribute,
    Hdf5Alone,
    Hdf5Chunked,
    XdmfNodes,
    XdmfCells,
    Raw,
    RawSkipped
};

struct RoundTripCase
{
    const char* name;
    Source source;
    Type type;
    bool bigEndian;
    std::array<double, 3> spacing; // x, y, z
    const char* note;              // a part of the geometry note
};

class FormatRoundTrip : public ::testing::TestWithParam<RoundTripCase>
{
};

} // namespace

TEST_P(FormatRoundTrip, ReadsTheWrittenValuesWithTheirSpacing)
{
    const RoundTripCase& c = GetParam();
    TempDir dir;
    std::string input;
    VolumeConverter converter(dir / "tree");
    Hdf5Fixture::Dataset d = dataset("/fields/density", c.type);
    switch (c.source) {
    case Source::Hdf5Named:
        d.attributes = {{"spacing", {c.spacing[2], c.spacing[1], c.spacing[0]}}, {"origin", {1, 2, 3}}};
        writeHdf5(dir / "run.h5", {d, dataset("/fields/other", Type::Float32)});
        input = dir / "run.h5:/fields/density";
        break;
    case Source::Hdf5GroupAttribute:
        d.groupAttributes = {{"element_size_um", {c.spacing[2], c.spacing[1], c.spacing[0]}}};
        writeHdf5(dir / "run.hdf5", {d, dataset("/other", Type::Float32)});
        input = dir / "run.hdf5";
        converter.setVariable("fields/density");
        break;
    case Source::Hdf5Alone:
    case Source::Hdf5Chunked:
        d.chunked = c.source == Source::Hdf5Chunked;
        writeHdf5(dir / "alone.h5", {d});
        input = dir / "alone.h5";
        break;
    case Source::XdmfNodes:
    case Source::XdmfCells:
        writeHdf5(dir / "data.h5", {d});
        writeText(dir / "run.xmf", xdmf(xdmfGrid("data.h5:/fields/density", "density",
                                                 c.source == Source::XdmfCells ? "Cell" : "Node")));
        input = dir / "run.xmf";
        break;
    default: {
        std::vector<unsigned char> bytes;
        if (c.source == Source::RawSkipped) bytes.assign(17, 0xAB);
        const std::string type = rawBytes(c.type, c.bigEndian, bytes);
        std::ofstream(dir / "bare.dat", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        ozmIO::RawLayout layout;
        std::string error;
        ASSERT_TRUE(layout.parse("3x4x5:" + type + (c.bigEndian ? ":big" : ":little"), error)) << error;
        if (c.source == Source::RawSkipped) {
            ASSERT_TRUE(layout.parseSkip("17", error)) << error;
        }
        std::ostringstream spacing;
        spacing << c.spacing[0] << "," << c.spacing[1] << "," << c.spacing[2];
        if (c.spacing != std::array<double, 3>{{1, 1, 1}}) {
            ASSERT_TRUE(layout.parseSpacing(spacing.str(), error)) << error;
        }
        converter.setRawLayout(layout);
        input = dir / "bare.dat";
    }
    }

    std::string error;
    ASSERT_TRUE(converter.convert({input}, error)) << error;
    const ozmTools::DataTreeWriter& tree = converter.writer();
    EXPECT_EQ(tree.dimensions(), (std::array<int, 3>{{3, 4, 5}}));
    for (int i = 0; i < 3; ++i)
        EXPECT_DOUBLE_EQ(tree.spacing()[i], c.spacing[static_cast<std::size_t>(i)]) << "axis " << i;
    const std::vector<std::string>& notes = converter.notes();
    if (*c.note != '\0') {
        EXPECT_TRUE(std::any_of(notes.begin(), notes.end(),
                                [&](const std::string& n) { return n.find(c.note) != std::string::npos; }))
            << "no note with \"" << c.note << "\" among " << ::testing::PrintToString(notes);
    }

    osg::ref_ptr<osg::Image> image = osgDB::readRefImageFile(tree.volumePath(0));
    ASSERT_TRUE(image.valid());
    ASSERT_EQ(image->getDataType(), static_cast<GLenum>(GL_FLOAT));
    const auto* v = reinterpret_cast<const float*>(image->data());
    for (std::size_t i = 0; i < Count; ++i)
        ASSERT_EQ(v[i], static_cast<float>(Hdf5Fixture::value(c.type, i))) << "voxel " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, FormatRoundTrip,
    ::testing::Values(
        RoundTripCase{"Hdf5PathInt16",
                      Source::Hdf5Named,
                      Type::Int16,
                      false,
                      {0.5, 2, 3},
                      "from the attribute spacing of dataset \"/fields/density\""},
        RoundTripCase{"Hdf5PathFloat64",
                      Source::Hdf5Named,
                      Type::Float64,
                      false,
                      {1, 1, 4},
                      "origin (3, 2, 1) from the attribute origin"},
        RoundTripCase{"Hdf5GroupElementSizeUInt8",
                      Source::Hdf5GroupAttribute,
                      Type::UInt8,
                      false,
                      {2, 2, 5},
                      "element_size_um of group \"/fields\""},
        RoundTripCase{"Hdf5AloneInt64", Source::Hdf5Alone, Type::Int64, false, {1, 1, 1}, "voxels are cubes"},
        RoundTripCase{
            "Hdf5ChunkedUInt32", Source::Hdf5Chunked, Type::UInt32, false, {1, 1, 1}, "voxels are cubes"},
        RoundTripCase{"XdmfNodesFloat",
                      Source::XdmfNodes,
                      Type::Float32,
                      false,
                      {2, 0.5, 3},
                      "origin (30, 20, 10) from the XDMF geometry"},
        RoundTripCase{"XdmfCellsInt32",
                      Source::XdmfCells,
                      Type::Int32,
                      false,
                      {2, 0.5, 3},
                      "origin (31, 20.25, 11.5) from the XDMF geometry"},
        RoundTripCase{"RawInt8", Source::Raw, Type::Int8, false, {1, 1, 1}, ""},
        RoundTripCase{"RawUInt16Big", Source::Raw, Type::UInt16, true, {0.25, 0.25, 1}, "from --raw-spacing"},
        RoundTripCase{"RawFloat32Little", Source::Raw, Type::Float32, false, {1, 2, 3}, "from --raw-spacing"},
        RoundTripCase{"RawFloat64BigSkipped", Source::RawSkipped, Type::Float64, true, {1, 1, 1}, ""},
        RoundTripCase{
            "RawInt32Skipped", Source::RawSkipped, Type::Int32, false, {3, 1, 1}, "from --raw-spacing"}),
    [](const ::testing::TestParamInfo<RoundTripCase>& info) { return std::string(info.param.name); });

TEST(Hdf5VolumeSource, ADatasetThatIsNotThereIsRefusedNamingTheOnesThatAre)
{
    TempDir dir;
    Hdf5Fixture::Dataset flat = dataset("/fields/flat", Type::Float32);
    flat.zyx = {{1, 60, 1}};
    writeHdf5(dir / "run.h5", {dataset("/fields/u", Type::Float32), dataset("/v", Type::Int16), flat});
    Hdf5VolumeSource source;
    std::string error;
    for (const std::string missing : {"/fields/w", "/nogroup/u", "fields/w"}) {
        EXPECT_FALSE(source.open(dir / "run.h5", missing, error));
        const std::string name = missing[0] == '/' ? missing : "/" + missing;
        EXPECT_EQ(error, "no dataset \"" + name +
                             "\"; its datasets of three dimensions are: /fields/flat, /fields/u, /v");
    }
    // A group is no dataset; several volumes need a name.
    EXPECT_FALSE(source.open(dir / "run.h5", "/fields", error));
    EXPECT_EQ(error.find("\"/fields\" is not a dataset"), 0u) << error;
    EXPECT_FALSE(source.open(dir / "run.h5", "", error));
    EXPECT_EQ(error.find("several datasets of three dimensions (/fields/flat, /fields/u, /v)"), 0u) << error;

    // The program says the same on one line, with the file.
    TempDir out;
    const ToolProcess::Result run =
        ToolProcess::run("velk-convert", {out / "tree", dir / "run.h5:/fields/w"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.output,
              "velk-convert: " + (dir / "run.h5") +
                  ": no dataset \"/fields/w\"; its datasets of three dimensions are: /fields/flat, "
                  "/fields/u, /v\n");
}

TEST(Hdf5VolumeSource, ListsTheVolumesForTheChooser)
{
    TempDir dir;
    Hdf5Fixture::Dataset u = dataset("/fields/u", Type::Float32);
    u.textAttributes = {{"units", "m/s"}, {"long_name", "eastward velocity"}};
    writeHdf5(dir / "run.h5", {u, dataset("/p", Type::Int32)});
    std::vector<ozmTools::NetCdfVolumeSource::VolumeVariable> listed;
    std::string error;
    ASSERT_TRUE(Hdf5VolumeSource::listDatasets(dir / "run.h5", listed, error)) << error;
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].name, "/fields/u");
    using Dimensions = std::vector<std::pair<std::string, std::size_t>>;
    EXPECT_EQ(listed[0].dimensions, (Dimensions{{"z", 5}, {"y", 4}, {"x", 3}}));
    EXPECT_EQ(listed[0].units, "m/s");
    EXPECT_EQ(listed[0].longName, "eastward velocity");
    EXPECT_EQ(listed[1].name, "/p");
    EXPECT_TRUE(Hdf5VolumeSource::isPlainHdf5(dir / "run.h5"));

    std::string file, name;
    EXPECT_TRUE(Hdf5VolumeSource::splitDatasetPath(dir / "run.h5:/fields/u", file, name));
    EXPECT_EQ(file, dir / "run.h5");
    EXPECT_EQ(name, "/fields/u");
    EXPECT_FALSE(Hdf5VolumeSource::splitDatasetPath(dir / "run.h5", file, name));
    EXPECT_FALSE(Hdf5VolumeSource::splitDatasetPath(dir / "gone.h5:/fields/u", file, name));
}

TEST(Hdf5VolumeSource, AFileCutShortIsRefused)
{
    TempDir dir;
    writeHdf5(dir / "run.h5", {dataset("/u", Type::Float64)});
    const auto size = fs::file_size(dir / "run.h5");
    // Cut into the data (the last bytes of the file) and into the header.
    for (const std::uintmax_t keep : {size - 8, std::uintmax_t(400)}) {
        fs::copy_file(dir / "run.h5", dir / "cut.h5", fs::copy_options::overwrite_existing);
        fs::resize_file(dir / "cut.h5", keep);
        Hdf5VolumeSource source;
        std::string error;
        EXPECT_FALSE(source.open(dir / "cut.h5", "/u", error)) << keep;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        EXPECT_EQ(error.find("cannot open as HDF5: the file is cut short (truncated file: eof = " +
                             std::to_string(keep)),
                  0u)
            << error;
    }
}

TEST(RawLayout, AFileShorterThanItsLayoutIsRefused)
{
    TempDir dir;
    std::vector<unsigned char> bytes;
    rawBytes(Type::Float32, false, bytes);
    bytes.resize(bytes.size() - 1);
    std::ofstream(dir / "bare.raw", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));

    TempDir out;
    ToolProcess::Result run =
        ToolProcess::run("velk-convert", {out / "tree", dir / "bare.raw", "--raw", "3x4x5:float32"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.output,
              "velk-convert: " + (dir / "bare.raw") +
                  ": the file holds 239 bytes, fewer than the 240 of the raw layout 3x4x5 float32 "
                  "little endian\n");
    run = ToolProcess::run("velk-convert",
                           {out / "tree", dir / "bare.raw", "--raw", "3x4x4:float32", "--raw-skip", "100"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.output,
              "velk-convert: " + (dir / "bare.raw") +
                  ": the file holds 239 bytes, fewer than the 192 of the raw layout 3x4x4 float32 "
                  "little endian after a skip of 100\n");
    // Longer than the layout: read, with a warning that names the bytes left.
    run = ToolProcess::run("velk-convert", {out / "tree", dir / "bare.raw", "--raw", "3x4x4:float32"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("warning: " + (dir / "bare.raw") + ": 47 bytes after the 192"),
              std::string::npos)
        << run.output;
}

TEST(RawLayout, TheOptionsAreCheckedAsTheyAreRead)
{
    struct Case
    {
        std::vector<std::string> options;
        std::string message;
    };
    const Case cases[] = {
        {{"--raw", "3x4:float32"}, "--raw: a raw layout is WxHxD:TYPE[:little|big]"},
        {{"--raw", "3x4x0:float32"}, "--raw: the raw layout's size \"3x4x0\" must be three whole numbers"},
        {{"--raw", "3x4x5:half"}, "--raw: the raw layout's type \"half\" is none of int8, uint8"},
        {{"--raw", "3x4x5:int16:middle"}, "--raw: the raw layout's byte order \"middle\" is neither"},
        {{"--raw", "100000x100000x100000:uint8"}, "--raw: the raw layout 100000x100000x100000: "},
        {{"--raw", "3x4x5:int16", "--raw-skip", "-1"}, "--raw-skip: the raw skip must be a whole number"},
        {{"--raw", "3x4x5:int16", "--raw-spacing", "1,0,1"}, "--raw-spacing: the raw spacing must be three"},
        {{"--raw-skip", "4"}, "--raw-skip and --raw-spacing need --raw WxHxD:TYPE"},
    };
    TempDir dir;
    writeText(dir / "bare.raw", std::string(240, '\0'));
    for (const Case& c : cases) {
        std::vector<std::string> args{dir / "tree", dir / "bare.raw"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const ToolProcess::Result run = ToolProcess::run("velk-convert", args);
        EXPECT_EQ(run.exitCode, 2) << run.output;
        EXPECT_EQ(run.output.find("velk-convert: " + c.message), 0u) << run.output;
    }
}

TEST(XdmfDescription, ATemporalCollectionOfThreeStepsIsASeriesWithItsTimes)
{
    TempDir dir;
    fs::create_directory(dir / "data");
    std::string grids;
    const char* const times[] = {"0", "0.5", "1.25"};
    for (int step = 0; step < 3; ++step) {
        const std::string name = "step" + std::to_string(step) + ".h5";
        writeHdf5(dir / "data/" + name, {dataset("/p", Type::Float32, step)});
        grids += xdmfGrid("data/" + name + ":/p", "pressure", "Node", times[step]);
    }
    writeText(dir / "run.xdmf",
              xdmf("<Grid Name=\"run\" GridType=\"Collection\" CollectionType=\"Temporal\">\n" + grids +
                   "</Grid>\n"));

    TempDir out;
    const ToolProcess::Result run = ToolProcess::run("velk-convert", {out / "tree", dir / "run.xdmf"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("velk-convert: series tree in " + (out / "tree") +
                              ": 3 steps of 3x4x5 voxels of 2 x 0.5 x 3, data range [-3.5, 41.25]\n"),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("velk-convert: times of the steps: 0 0.5 1.25 ("), std::string::npos)
        << run.output;
    const std::string config = readText(out / "tree/osgVelk/config/velk.ozmConf");
    EXPECT_NE(config.find("\nFLOWFIELD_STEP_TIMES = \"0 0.5 1.25\"\n"), std::string::npos) << config;
    for (int step = 0; step < 3; ++step) {
        char name[64];
        std::snprintf(name, sizeof name, "tree/osgVelk/osgQuillOut/flow_%04d.osgb", step);
        osg::ref_ptr<osg::Image> image = osgDB::readRefImageFile(out / name);
        ASSERT_TRUE(image.valid()) << name;
        const auto* v = reinterpret_cast<const float*>(image->data());
        for (std::size_t i = 0; i < Count; i += 7)
            ASSERT_EQ(v[i], static_cast<float>(Hdf5Fixture::value(Type::Float32, i, step)))
                << name << " " << i;
    }

    // The converter keeps them for whoever shows them.
    VolumeConverter converter(out / "again");
    std::string error;
    ASSERT_TRUE(converter.convert({dir / "run.xdmf"}, error)) << error;
    EXPECT_EQ(converter.stepTimes(), (std::vector<double>{0.0, 0.5, 1.25}));

    // The times may be the collection's list instead of each grid's own.
    grids.clear();
    for (int step = 0; step < 3; ++step)
        grids += xdmfGrid("data/step" + std::to_string(step) + ".h5:/p", "pressure", "Node");
    writeText(dir / "list.xdmf", xdmf("<Grid GridType=\"Collection\" CollectionType=\"Temporal\">\n"
                                      "<Time TimeType=\"List\"><DataItem Format=\"XML\" Dimensions=\"3\">"
                                      "1 2 4</DataItem></Time>\n" +
                                      grids + "</Grid>\n"));
    VolumeConverter listed(out / "listed");
    ASSERT_TRUE(listed.convert({dir / "list.xdmf"}, error)) << error;
    EXPECT_EQ(listed.stepTimes(), (std::vector<double>{1.0, 2.0, 4.0}));
}

TEST(XdmfDescription, WhatTheGridDoesNotHoldIsRefusedOnOneLine)
{
    TempDir dir;
    writeHdf5(dir / "data.h5", {dataset("/p", Type::Float32)});
    Hdf5Fixture::Dataset small = dataset("/small", Type::Float32);
    small.zyx = {{5, 3, 4}};
    writeHdf5(dir / "other.h5", {small});
    struct Case
    {
        const char* name;
        std::string text;
        std::string variable;
        std::string message;
    };
    const std::string file = dir / "run.xmf";
    const Case cases[] = {
        {"NoSuchAttribute", xdmf(xdmfGrid("data.h5:/p", "pressure", "Node")), "speed",
         file + ": the grid: no attribute \"speed\"; its attributes are: pressure"},
        {"NoSuchDataset", xdmf(xdmfGrid("data.h5:/q", "pressure", "Node")), "",
         file + " (" + (dir / "data.h5") +
             ":/q): no dataset \"/q\"; its datasets of three dimensions are: /p"},
        {"OtherSize", xdmf(xdmfGrid("other.h5:/small", "pressure", "Node")), "",
         file + " (" + (dir / "other.h5") + ":/small): the dataset is 4x3x5, the grid 3x4x5"},
        {"NotXml", "<Xdmf><Domain>", "", file + ": not valid XML: no element found at line 1"},
        {"ShortTimeList",
         xdmf("<Grid GridType=\"Collection\" CollectionType=\"Temporal\"><Time TimeType=\"List\">"
              "<DataItem>1 2</DataItem></Time>" +
              xdmfGrid("data.h5:/p", "pressure", "Node") + "</Grid>"),
         "", file + ": the collection's time list must hold one number per grid (1) in the file"},
        {"Curvilinear", xdmf("<Grid><Topology TopologyType=\"3DSMesh\" Dimensions=\"5 4 3\"/></Grid>"), "",
         file + ": the grid: topology 3DSMESH is not read; a uniform grid (3DCoRectMesh) is"},
    };
    for (const Case& c : cases) {
        writeText(file, c.text);
        VolumeConverter converter(dir / "tree");
        converter.setVariable(c.variable);
        std::string error;
        EXPECT_FALSE(converter.convert({file}, error)) << c.name;
        EXPECT_EQ(error, c.message) << c.name;
    }
}
