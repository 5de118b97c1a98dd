// velk-convert with a velocity field: three netCDF variables, a file of three channels or three
// files make one field; each derived quantity becomes a tree whose volumes hold its values.
#include "NetCdfFixture.h"
#include "ToolProcess.h"
#include "VolumeFixture.h"

#include <osgDB/ReadFile>

#include <gtest/gtest.h>
#include <netcdf.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;
using velktest::NetCdfFixture;
using velktest::TempDir;
using velktest::ToolProcess;
using velktest::VolumeFixture;

namespace {

const double Rate = 0.5; // of the solid-body rotation

std::vector<float> readVolume(const std::string& path)
{
    osg::ref_ptr<osg::Image> image = osgDB::readRefImageFile(path);
    if (!image || image->getDataType() != GL_FLOAT) return {};
    const float* v = reinterpret_cast<const float*>(image->data());
    return std::vector<float>(v, v + static_cast<std::size_t>(image->s()) * image->t() * image->r());
}

// Every value of a volume is `expected` (to float rounding), but the masked points.
void expectAll(const std::vector<float>& volume, double expected, std::size_t masked, const std::string& what)
{
    ASSERT_FALSE(volume.empty()) << what;
    std::size_t nan = 0;
    for (std::size_t i = 0; i < volume.size(); ++i) {
        if (std::isnan(volume[i])) {
            ++nan;
            continue;
        }
        ASSERT_NEAR(volume[i], expected, 1e-5) << what << " at " << i;
    }
    EXPECT_EQ(nan, masked) << what;
}

template <typename T>
void append(std::vector<unsigned char>& bytes, T v)
{
    const std::size_t at = bytes.size();
    bytes.resize(at + sizeof v);
    std::memcpy(bytes.data() + at, &v, sizeof v);
}

} // namespace

TEST(ConvertFlow, NetCdfVelocityMakesOneTreePerQuantity)
{
    // Solid-body rotation about z on a grid of spacing 0.5 x 0.25 x 2 m, two steps, one masked
    // point inside the second: its neighbours differentiate away from it.
    TempDir dir;
    const int steps = 2, nz = 3, ny = 5, nx = 5, n = nz * ny * nx;
    const double hx = 0.5, hy = 0.25, hz = 2.0;
    NetCdfFixture::Variable u{"u", true, NC_FLOAT, {}}, v{"v", true, NC_FLOAT, {}},
        w{"w", true, NC_FLOAT, {}};
    for (NetCdfFixture::Variable* c : {&u, &v, &w}) {
        c->units = "m s-1";
        c->hasFillValue = true;
        c->fillValue = -999.0;
    }
    for (int s = 0; s < steps; ++s) {
        for (int i = 0; i < n; ++i) {
            const double x = hx * (i % nx), y = hy * (i / nx % ny);
            u.values.push_back(-Rate * y);
            v.values.push_back(s == 1 && i == 37 ? -999.0 : Rate * x);
            w.values.push_back(0.0);
        }
    }
    auto axis = [](const char* name, int count, double h) {
        NetCdfFixture::Coordinate c{name, {}, "m"};
        for (int i = 0; i < count; ++i)
            c.values.push_back(h * i);
        return c;
    };
    NetCdfFixture::write(dir / "flow.nc", steps, nz, ny, nx, {u, v, w},
                         {axis("x", nx, hx), axis("y", ny, hy), axis("z", nz, hz)});

    const std::string out = dir / "tree";
    const auto run = ToolProcess::run("velk-convert", {out, dir / "flow.nc", "--vector", "u,v,w", "--derive",
                                                       "q-criterion,vorticity,divergence"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("series tree in " + out +
                              "/q-criterion: 2 steps of 5x5x3 voxels of 0.5 x 0.25 x 2, "
                              "q-criterion, data range [0.25, 1.25] s-2, 1 masked points\n"),
              std::string::npos)
        << run.output;
    // A constant quantity gets the range [v, v + 1].
    EXPECT_NE(run.output.find(
                  "/vorticity: 2 steps of 5x5x3 voxels of 0.5 x 0.25 x 2, vorticity, data range [1, 2] s-1"),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("divergence, data range [0, 1] s-1, 1 masked points"), std::string::npos)
        << run.output;

    struct Tree
    {
        const char* name;
        double value;
    };
    for (const Tree& t :
         {Tree{"q-criterion", Rate * Rate}, Tree{"vorticity", 2 * Rate}, Tree{"divergence", 0.0}}) {
        const std::string root = out + "/" + t.name + "/osgVelk";
        expectAll(readVolume(root + "/osgQuillOut/flow_0000.osgb"), t.value, 0,
                  std::string(t.name) + " step 0");
        expectAll(readVolume(root + "/osgQuillOut/flow_0001.osgb"), t.value, 1,
                  std::string(t.name) + " step 1");
    }
    EXPECT_FALSE(fs::exists(out + "/osgVelk"));
}

TEST(ConvertFlow, FileOfThreeChannelsIsOneField)
{
    // u = -j, v = i on spacing (hx, hy): Q = 1 / (hx hy), lambda2 = -Q; as NRRD floats (read
    // where they lie), MetaImage shorts (a float copy) and a NIfTI vector (components stored
    // one volume after another).
    TempDir dir;
    const int nx = 4, ny = 5, nz = 3;
    const double hx = 0.5, hy = 2.0;
    std::vector<unsigned char> floats, shorts;
    std::array<std::vector<unsigned char>, 3> planes;
    for (int k = 0; k < nz; ++k) {
        for (int j = 0; j < ny; ++j) {
            for (int i = 0; i < nx; ++i) {
                append<float>(floats, static_cast<float>(-j));
                append<float>(floats, static_cast<float>(i));
                append<float>(floats, 0.f);
                append<std::int16_t>(shorts, static_cast<std::int16_t>(-j));
                append<std::int16_t>(shorts, static_cast<std::int16_t>(i));
                append<std::int16_t>(shorts, 0);
                append<float>(planes[0], static_cast<float>(-j));
                append<float>(planes[1], static_cast<float>(i));
                append<float>(planes[2], 0.f);
            }
        }
    }
    VolumeFixture::writeFile(dir / "v.nrrd",
                             "NRRD0004\ntype: float\ndimension: 4\nsizes: 3 4 5 3\n"
                             "kinds: 3-vector domain domain domain\nspacings: nan 0.5 2 1\n"
                             "endian: little\nencoding: raw\n\n",
                             floats);
    VolumeFixture::writeFile(dir / "v.mhd",
                             "ObjectType = Image\nNDims = 3\nDimSize = 4 5 3\nElementSpacing = 0.5 2 1\n"
                             "ElementType = MET_SHORT\nElementNumberOfChannels = 3\n"
                             "ElementByteOrderMSB = False\nElementDataFile = v.raw\n");
    VolumeFixture::writeFile(dir / "v.raw", "", shorts);
    VolumeFixture::Nifti nifti;
    nifti.dims[0] = nx;
    nifti.dims[1] = ny;
    nifti.dims[2] = nz;
    nifti.pixdim[0] = hx;
    nifti.pixdim[1] = hy;
    nifti.vector = 3;
    std::vector<unsigned char> niftiBytes = VolumeFixture::niftiHeader(nifti);
    for (const auto& plane : planes)
        niftiBytes.insert(niftiBytes.end(), plane.begin(), plane.end());
    VolumeFixture::writeFile(dir / "v.nii", "", niftiBytes);
    const double q = 1.0 / (hx * hy);
    for (const char* file : {"v.nrrd", "v.mhd", "v.nii"}) {
        const std::string out = dir / (std::string("tree-") + file);
        const auto run =
            ToolProcess::run("velk-convert", {out, dir / file, "--derive", "lambda2,q-criterion"});
        ASSERT_EQ(run.exitCode, 0) << file << "\n" << run.output;
        EXPECT_EQ(run.output.find("converted to their magnitude"), std::string::npos) << run.output;
        expectAll(readVolume(out + "/q-criterion/osgVelk/images/flow.osgb"), q, 0, file);
        expectAll(readVolume(out + "/lambda2/osgVelk/images/flow.osgb"), -q, 0, file);
        // The tree names its quantity for the viewer.
        std::ifstream config(out + "/q-criterion/osgVelk/config/velk.ozmConf");
        const std::string text((std::istreambuf_iterator<char>(config)), std::istreambuf_iterator<char>());
        EXPECT_NE(text.find("\nFLOWFIELD_DATA_QUANTITY = \"q-criterion\"\n"), std::string::npos) << text;
        // One quantity: the tree is OUT_TREE itself.
        const std::string single = out + "-u";
        const auto one = ToolProcess::run("velk-convert", {single, dir / file, "--derive", "v"});
        ASSERT_EQ(one.exitCode, 0) << one.output;
        const std::vector<float> component = readVolume(single + "/osgVelk/images/flow.osgb");
        ASSERT_EQ(component.size(), static_cast<std::size_t>(nx * ny * nz));
        EXPECT_EQ(component[3], 3.f);
    }
}

TEST(ConvertFlow, ThreeFilesAreTheComponentsOfAStep)
{
    // u = 2 x, v = -y, w = 0.5 z: divergence 1.5 everywhere, speed at the far corner.
    TempDir dir;
    const int n = 4;
    const double h[3] = {0.5, 1.5, 3.0};
    const double rate[3] = {2.0, -1.0, 0.5};
    for (int c = 0; c < 3; ++c) {
        std::vector<unsigned char> bytes;
        for (int k = 0; k < n; ++k)
            for (int j = 0; j < n; ++j)
                for (int i = 0; i < n; ++i)
                    append<float>(bytes, static_cast<float>(rate[c] * h[c] * (c == 0 ? i : c == 1 ? j : k)));
        VolumeFixture::writeFile(dir / ("c" + std::to_string(c) + ".nrrd"),
                                 "NRRD0004\ntype: float\ndimension: 3\nsizes: 4 4 4\nspacings: 0.5 1.5 3\n"
                                 "endian: little\nencoding: raw\n\n",
                                 bytes);
    }
    const std::string out = dir / "tree";
    const auto run = ToolProcess::run("velk-convert", {out, dir / "c0.nrrd", dir / "c1.nrrd", dir / "c2.nrrd",
                                                       "--vector-files", "--derive", "divergence"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("static tree in " + out + ": 1 step of 4x4x4 voxels"), std::string::npos)
        << run.output;
    expectAll(readVolume(out + "/osgVelk/images/flow.osgb"), 1.5, 0, "divergence");
}

TEST(ConvertFlow, VelocityGivenWronglyIsRefused)
{
    TempDir dir;
    VolumeFixture::writeFile(
        dir / "s.nrrd",
        "NRRD0004\ntype: float\ndimension: 3\nsizes: 2 2 2\nencoding: raw\nendian: little\n\n",
        std::vector<unsigned char>(32, 0));
    struct Case
    {
        std::vector<std::string> args;
        int exitCode;
        const char* message;
    };
    const Case cases[] = {
        {{"--derive", "speed"}, 1, "s.nrrd: 2x2x2 float: a velocity field needs three channels"},
        {{"--vector", "u,v,w"}, 1, "s.nrrd: is not netCDF; --vector names netCDF variables"},
        {{"--vector-files"}, 1, "1 files do not make steps of three components"},
        {{"--derive", "speed,vortex"}, 2, "--derive: unknown quantity \"vortex\""},
        {{"--vector", "u,v"}, 2, "--vector needs three variable names, U,V,W, not \"u,v\""},
        {{"--vector", "u,v,w", "--var", "u"}, 2, "--var picks one variable"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{dir / "out", dir / "s.nrrd"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto run = ToolProcess::run("velk-convert", args);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
        EXPECT_FALSE(fs::exists(dir / "out/osgVelk")) << run.output;
    }
}
