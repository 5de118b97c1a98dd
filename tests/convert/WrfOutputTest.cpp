// WRF output files: staggered winds averaged onto the mass grid, DX/DY spacing, the levels'
// heights from the base-state geopotential, Times as the steps' times, and a run's files as one
// series. The files are small WRF-like ones written here with the netCDF library.
#include "ToolProcess.h"

#include "convert/NetCdfVolumeSource.h"
#include "convert/VolumeConverter.h"
#include "convert/WrfLayout.h"

#include <gtest/gtest.h>
#include <netcdf.h>
#include <osgDB/ReadFile>

#include <array>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

using ozmTools::NetCdfVolumeSource;
using ozmTools::VolumeConverter;
using ozmTools::WrfLayout;
using velktest::TempDir;

namespace {

// The mass grid: x, y, z points.
const int Nx = 4, Ny = 3, Nz = 3;
const double Gravity = 9.81;

// Staggered values whose means are exact in float: quadratic along the staggered axis.
double uAt(int i, int j, int k, int t)
{
    return i * i + 10.0 * j + 100.0 * k + 1000.0 * t;
}
double vAt(int i, int j, int k, int t)
{
    return 2.0 * j * j + i + 100.0 * k - 1000.0 * t;
}
double wAt(int i, int j, int k, int t)
{
    return 3.0 * k * k + i - 10.0 * j + 500.0 * t;
}
double tAt(int i, int j, int k, int t)
{
    return 300.0 + i + 10.0 * j + 100.0 * k + 0.5 * t;
}

void check(int status, const char* what)
{
    if (status != NC_NOERR) throw std::runtime_error(std::string(what) + ": " + nc_strerror(status));
}

struct Wrf
{
    std::vector<std::string> times{"2027-01-05_06:00:00", "2027-01-05_06:30:00"};
    int firstStep = 0; // the time index of the file's first step in its run
    // Heights of the geopotential's levels (bottom_top_stag), the same everywhere but for a
    // hill of `hill` metres at x = 0, y = 0 balanced by a dip at x = 1, y = 0.
    std::vector<double> stagHeights{0.0, 100.0, 200.0, 300.0};
    double hill = 10.0;
    bool withPhb = true;
};

// A file laid out as WRF writes one: dimensions, global attributes, Times, U, V, W, T, PHB, T2.
void writeWrf(const std::string& path, const Wrf& w)
{
    int ncid = -1;
    check(nc_create(path.c_str(), NC_CLOBBER | NC_NETCDF4, &ncid), "nc_create");
    int time, strLen, we, sn, bt, weS, snS, btS;
    check(nc_def_dim(ncid, "Time", NC_UNLIMITED, &time), "Time");
    check(nc_def_dim(ncid, "DateStrLen", 19, &strLen), "DateStrLen");
    check(nc_def_dim(ncid, "west_east", Nx, &we), "west_east");
    check(nc_def_dim(ncid, "south_north", Ny, &sn), "south_north");
    check(nc_def_dim(ncid, "bottom_top", Nz, &bt), "bottom_top");
    check(nc_def_dim(ncid, "bottom_top_stag", Nz + 1, &btS), "bottom_top_stag");
    check(nc_def_dim(ncid, "west_east_stag", Nx + 1, &weS), "west_east_stag");
    check(nc_def_dim(ncid, "south_north_stag", Ny + 1, &snS), "south_north_stag");
    const char title[] = " OUTPUT FROM WRF V4.4 MODEL";
    check(nc_put_att_text(ncid, NC_GLOBAL, "TITLE", sizeof title - 1, title), "TITLE");
    const float dx = 3000.f, dy = 2000.f;
    check(nc_put_att_float(ncid, NC_GLOBAL, "DX", NC_FLOAT, 1, &dx), "DX");
    check(nc_put_att_float(ncid, NC_GLOBAL, "DY", NC_FLOAT, 1, &dy), "DY");

    int timesVar = -1;
    const int timesDims[2] = {time, strLen};
    check(nc_def_var(ncid, "Times", NC_CHAR, 2, timesDims, &timesVar), "Times");
    struct Field
    {
        const char* name;
        std::array<int, 3> dims; // z, y, x
        std::array<int, 3> size; // x, y, z
        std::function<double(int, int, int, int)> value;
        int varid = -1;
    };
    std::vector<Field> fields = {
        {"U", {{bt, sn, weS}}, {{Nx + 1, Ny, Nz}}, uAt},
        {"V", {{bt, snS, we}}, {{Nx, Ny + 1, Nz}}, vAt},
        {"W", {{btS, sn, we}}, {{Nx, Ny, Nz + 1}}, wAt},
        {"T", {{bt, sn, we}}, {{Nx, Ny, Nz}}, tAt},
    };
    if (w.withPhb) {
        fields.push_back(
            {"PHB", {{btS, sn, we}}, {{Nx, Ny, Nz + 1}}, [&w](int i, int j, int k, int) {
                 const double bump = j == 0 && i == 0 ? w.hill : j == 0 && i == 1 ? -w.hill : 0.0;
                 return (w.stagHeights[static_cast<std::size_t>(k)] + bump) * Gravity;
             }});
    }
    for (Field& f : fields) {
        const int dims[4] = {time, f.dims[0], f.dims[1], f.dims[2]};
        check(nc_def_var(ncid, f.name, NC_FLOAT, 4, dims, &f.varid), f.name);
        const char units[] = "m s-1";
        check(nc_put_att_text(ncid, f.varid, "units", sizeof units - 1, units), "units");
    }
    int t2 = -1;
    const int surface[3] = {time, sn, we};
    check(nc_def_var(ncid, "T2", NC_FLOAT, 3, surface, &t2), "T2");
    check(nc_enddef(ncid), "nc_enddef");

    for (std::size_t s = 0; s < w.times.size(); ++s) {
        const std::size_t start[2] = {s, 0}, count[2] = {1, 19};
        check(nc_put_vara_text(ncid, timesVar, start, count, w.times[s].c_str()), "Times values");
        const int step = w.firstStep + static_cast<int>(s);
        for (const Field& f : fields) {
            std::vector<float> values;
            for (int k = 0; k < f.size[2]; ++k)
                for (int j = 0; j < f.size[1]; ++j)
                    for (int i = 0; i < f.size[0]; ++i)
                        values.push_back(static_cast<float>(f.value(i, j, k, step)));
            const std::size_t at[4] = {s, 0, 0, 0};
            const std::size_t edges[4] = {1, static_cast<std::size_t>(f.size[2]),
                                          static_cast<std::size_t>(f.size[1]),
                                          static_cast<std::size_t>(f.size[0])};
            check(nc_put_vara_float(ncid, f.varid, at, edges, values.data()), f.name);
        }
        const std::vector<float> plane(Nx * Ny, 280.f);
        const std::size_t at[3] = {s, 0, 0}, edges[3] = {1, Ny, Nx};
        check(nc_put_vara_float(ncid, t2, at, edges, plane.data()), "T2 values");
    }
    check(nc_close(ncid), "nc_close");
}

// The mean of the two staggered neighbours of mass point (i, j, k) along `axis`.
double massMean(const std::function<double(int, int, int, int)>& f, int axis, int i, int j, int k, int t)
{
    const int di = axis == 0, dj = axis == 1, dk = axis == 2;
    return 0.5 * (f(i, j, k, t) + f(i + di, j + dj, k + dk, t));
}

std::string readText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool contains(const std::vector<std::string>& lines, const std::string& part)
{
    for (const std::string& line : lines) {
        if (line.find(part) != std::string::npos) return true;
    }
    return false;
}

} // namespace

TEST(WrfOutput, StaggeredWindsAreAveragedOntoTheMassGrid)
{
    TempDir dir;
    const std::string file = dir / "wrfout_d01_2027-01-05_06:00:00";
    writeWrf(file, Wrf());
    struct Case
    {
        const char* variable;
        int staggered; // axis, -1 for a mass-grid variable
        std::function<double(int, int, int, int)> value;
    };
    const Case cases[] = {{"U", 0, uAt}, {"V", 1, vAt}, {"W", 2, wAt}, {"T", -1, tAt}};
    for (const Case& c : cases) {
        NetCdfVolumeSource source;
        std::string error;
        ASSERT_TRUE(source.open(file, c.variable, error)) << c.variable << ": " << error;
        EXPECT_TRUE(source.isWrf());
        EXPECT_EQ(source.dimensions(), (std::array<int, 3>{{Nx, Ny, Nz}})) << c.variable;
        ASSERT_EQ(source.stepCount(), 2u);
        for (unsigned int step = 0; step < 2; ++step) {
            unsigned long long masked = 0;
            osg::ref_ptr<osg::Image> volume = source.readStep(step, masked, error);
            ASSERT_TRUE(volume.valid()) << error;
            ASSERT_EQ(volume->s(), Nx);
            ASSERT_EQ(volume->t(), Ny);
            ASSERT_EQ(volume->r(), Nz);
            const auto* v = reinterpret_cast<const float*>(volume->data());
            for (int k = 0; k < Nz; ++k)
                for (int j = 0; j < Ny; ++j)
                    for (int i = 0; i < Nx; ++i) {
                        const int t = static_cast<int>(step);
                        const double expected = c.staggered < 0 ? c.value(i, j, k, t)
                                                                : massMean(c.value, c.staggered, i, j, k, t);
                        ASSERT_EQ(v[(k * Ny + j) * Nx + i], static_cast<float>(expected))
                            << c.variable << " at " << i << "," << j << "," << k << " step " << step;
                    }
        }
        EXPECT_EQ(contains(source.notes(), "averaged from the staggered"), c.staggered >= 0) << c.variable;
    }
}

TEST(WrfOutput, TheGridIsSpacedByDxDyAndTheLevelsMeanHeights)
{
    TempDir dir;
    const std::string file = dir / "wrfout_d01_2027-01-05_06:00:00";
    writeWrf(file, Wrf());
    NetCdfVolumeSource source;
    std::string error;
    ASSERT_TRUE(source.open(file, "W", error)) << error;
    EXPECT_EQ(source.axis(0).values, (std::vector<double>{0.0, 3000.0, 6000.0, 9000.0}));
    EXPECT_EQ(source.axis(1).values, (std::vector<double>{0.0, 2000.0, 4000.0}));
    ASSERT_EQ(source.axis(2).values.size(), 3u);
    // Halfway between the geopotential's levels 0, 100, 200, 300 m; the hill and dip cancel.
    for (std::size_t k = 0; k < 3; ++k)
        EXPECT_NEAR(source.axis(2).values[k], 50.0 + 100.0 * static_cast<double>(k), 1e-5);
    EXPECT_EQ(source.axis(2).units, "m");
    EXPECT_TRUE(contains(source.notes(), "up to 10 m from these heights")) << source.notes().size();

    // Only the variables on the grid are volumes; a surface field is refused with the reason.
    std::vector<NetCdfVolumeSource::VolumeVariable> variables;
    ASSERT_TRUE(NetCdfVolumeSource::listVolumeVariables(file, variables, error)) << error;
    std::vector<std::string> names;
    for (const auto& v : variables)
        names.push_back(v.name);
    EXPECT_EQ(names, (std::vector<std::string>{"U", "V", "W", "T", "PHB"}));
    EXPECT_FALSE(source.open(file, "T2", error));
    EXPECT_EQ(error,
              "variable \"T2\" of this WRF file lies on (Time, south_north, west_east), not on its grid "
              "of (bottom_top, south_north, west_east), staggered or not");

    // The converter's tree has that spacing; uneven levels are resampled onto even ones, and
    // without PHB z is the level index.
    struct Case
    {
        std::vector<double> stagHeights;
        bool withPhb;
        double zSpacing;
        int nz;
        std::string note;
    };
    const Case cases[] = {
        {{0.0, 100.0, 200.0, 300.0}, true, 100.0, 3, "z: the height of each level averaged over the domain"},
        {{0.0, 100.0, 200.0, 500.0}, true, 100.0, 4, "resampled z (\"bottom_top\") from 3 uneven points"},
        {{0.0, 100.0, 200.0, 300.0}, false, 1.0, 3, "no base-state geopotential PHB"},
        {{0.0, 200.0, 100.0, 50.0}, true, 1.0, 3, "mean heights from PHB do not rise"},
    };
    for (const Case& c : cases) {
        Wrf w;
        w.stagHeights = c.stagHeights;
        w.withPhb = c.withPhb;
        const std::string levels =
            dir / ("wrfout_d0" + std::to_string(&c - cases + 2) + "_2027-01-05_06:00:00");
        writeWrf(levels, w);
        VolumeConverter converter(dir / "tree");
        converter.setVariable("T");
        ASSERT_TRUE(converter.convert({levels}, error)) << error;
        const osg::Vec3d spacing = converter.writer().spacing();
        EXPECT_DOUBLE_EQ(spacing.x(), 3000.0);
        EXPECT_DOUBLE_EQ(spacing.y(), 2000.0);
        EXPECT_NEAR(spacing.z(), c.zSpacing, 1e-6) << c.note;
        EXPECT_EQ(converter.writer().dimensions()[2], c.nz) << c.note;
        EXPECT_TRUE(contains(converter.notes(), c.note)) << c.note;
    }
}

TEST(WrfOutput, TimesAreDecodedAsDates)
{
    struct Case
    {
        const char* text;
        bool valid;
        long long seconds;
    };
    const Case cases[] = {
        {"1970-01-01_00:00:00", true, 0},          {"2027-01-05_06:30:15", true, 1799130615},
        {"2028-02-29 12:00:00", true, 1835438400}, {"2027-02-29_00:00:00", false, 0},
        {"2027-13-01_00:00:00", false, 0},         {"2027-01-05_06:30", false, 0},
        {"2027/01/05_06:30:15", false, 0},
    };
    for (const Case& c : cases) {
        long long seconds = -1;
        EXPECT_EQ(WrfLayout::parseDate(c.text, seconds), c.valid) << c.text;
        if (c.valid) {
            EXPECT_EQ(seconds, c.seconds) << c.text;
        }
    }

    TempDir dir;
    const std::string file = dir / "wrfout_d01_2027-01-05_06:00:00";
    Wrf w;
    w.times = {"2027-01-05_06:00:00", "2027-01-06_06:00:00"};
    writeWrf(file, w);
    NetCdfVolumeSource source;
    std::string error;
    ASSERT_TRUE(source.open(file, "T", error)) << error;
    EXPECT_EQ(source.stepAxis().values, (std::vector<double>{0.0, 86400.0}));
    EXPECT_EQ(source.stepAxis().units, "seconds since 2027-01-05 06:00:00");

    // A date that is none leaves the steps without times, with a note naming it.
    w.times = {"2027-01-05_06:00:00", "0000-00-00_00:00:00"};
    const std::string undated = dir / "wrfout_d02_2027-01-05_06:00:00";
    writeWrf(undated, w);
    VolumeConverter converter(dir / "tree");
    converter.setVariable("T");
    ASSERT_TRUE(converter.convert({undated}, error)) << error;
    EXPECT_TRUE(converter.stepTimes().empty());
    EXPECT_TRUE(contains(converter.notes(), "holds \"0000-00-00_00:00:00\" at step 2, not a date"));
}

TEST(WrfOutput, FilesOfOneRunAreOneSeriesAlongTime)
{
    TempDir dir;
    const std::string first = dir / "wrfout_d01_2027-01-05_06:00:00";
    const std::string second = dir / "wrfout_d01_2027-01-05_07:00:00";
    writeWrf(first, Wrf());
    Wrf later;
    later.times = {"2027-01-05_07:00:00"};
    later.firstStep = 2;
    writeWrf(second, later);

    TempDir out;
    const velktest::ToolProcess::Result run =
        velktest::ToolProcess::run("velk-convert", {out / "tree", first, second, "--var", "U"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find(": 3 steps of 4x3x3 voxels of 3000 x 2000 x 100, data range"),
              std::string::npos)
        << run.output;
    const std::string config = readText(out / "tree/osgVelk/config/velk.ozmConf");
    EXPECT_NE(config.find("\nFLOWFIELD_STEP_TIMES = \"0 1800 3600\"\n"), std::string::npos) << config;
    EXPECT_NE(config.find("\nFLOWFIELD_STEP_TIME_UNITS = \"seconds since 2027-01-05 06:00:00\"\n"),
              std::string::npos)
        << config;
    for (int step = 0; step < 3; ++step) {
        char name[64];
        std::snprintf(name, sizeof name, "tree/osgVelk/osgQuillOut/flow_%04d.osgb", step);
        osg::ref_ptr<osg::Image> image = osgDB::readRefImageFile(out / name);
        ASSERT_TRUE(image.valid()) << name;
        ASSERT_EQ(image->s(), Nx);
        const auto* v = reinterpret_cast<const float*>(image->data());
        for (int k = 0; k < Nz; ++k)
            for (int j = 0; j < Ny; ++j)
                for (int i = 0; i < Nx; ++i)
                    ASSERT_EQ(v[(k * Ny + j) * Nx + i], static_cast<float>(massMean(uAt, 0, i, j, k, step)))
                        << name << " " << i << "," << j << "," << k;
    }

    // The winds as a velocity field: the w component on the mass grid, with the same times.
    VolumeConverter converter(out / "w");
    converter.setVectorVariables({"U", "V", "W"});
    converter.setDerived({ozmFlow::FlowQuantity::W});
    std::string error;
    ASSERT_TRUE(converter.convert({first, second}, error)) << error;
    EXPECT_EQ(converter.stepTimes(), (std::vector<double>{0.0, 1800.0, 3600.0}));
    EXPECT_EQ(converter.stepTimeUnits(), "seconds since 2027-01-05 06:00:00");
    EXPECT_EQ(converter.writer().dimensions(), (std::array<int, 3>{{Nx, Ny, Nz}}));
    osg::ref_ptr<osg::Image> image = osgDB::readRefImageFile(out / "w/osgVelk/osgQuillOut/flow_0002.osgb");
    ASSERT_TRUE(image.valid());
    const auto* v = reinterpret_cast<const float*>(image->data());
    EXPECT_EQ(v[(1 * Ny + 2) * Nx + 3], static_cast<float>(massMean(wAt, 2, 3, 2, 1, 2)));
}
