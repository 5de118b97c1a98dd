// Files that would block a read or never let it end: refused promptly, with the file named.
#include "VolumeFixture.h"

#include "NotifyCapture.h"
#include "TestTree.h"
#include "ToolProcess.h"
#include "readers/ImageFileGuard.h"
#include "readers/RegisterReaders.h"

#include <osgDB/ReadFile>
#include <osgDB/WriteFile>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <tuple>

namespace fs = std::filesystem;
using velktest::NotifyCapture;
using velktest::TempDir;
using velktest::VolumeFixture;

namespace {

float ramp(int x, int y, int z)
{
    return static_cast<float>(x + 10 * y + 100 * z);
}

std::string bytesOf(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

class SpecialFiles : public ::testing::Test
{
protected:
    void SetUp() override { ozmIO::registerReaders(); }

    // Reads `path`: no image, and a WARN line that names the file and contains `reason`.
    void expectRefused(const std::string& path, const std::string& reason)
    {
        NotifyCapture log(osg::WARN);
        osg::ref_ptr<osg::Image> image = osgDB::readRefImageFile(path);
        EXPECT_FALSE(image.valid()) << path;
        int naming = 0;
        for (const auto& line : log.lines()) {
            if (line.severity <= osg::WARN && line.text.find(path) != std::string::npos &&
                line.text.find(reason) != std::string::npos) {
                ++naming;
            }
        }
        EXPECT_GE(naming, 1) << log.dump();
    }

    // A 6 x 5 x 4 float volume as .osgb, written by the library, with the given options.
    std::string writeVolume(const std::string& name, const char* options = nullptr)
    {
        const std::string path = dir / name;
        osg::ref_ptr<osgDB::Options> opts = options ? new osgDB::Options(options) : nullptr;
        EXPECT_TRUE(osgDB::writeImageFile(*velktest::makeFloatVolume(6, 5, 4, ramp), path, opts.get()));
        return path;
    }

    TempDir dir;
};

TEST_F(SpecialFiles, AFifoIsRefusedWithoutWaitingForAWriter)
{
    const std::string path = dir / "pipe.osgb";
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0) << std::strerror(errno);
    expectRefused(path, "not a regular file");
}

TEST_F(SpecialFiles, ADirectoryIsRefused)
{
    const std::string path = dir / "volume.osgb";
    fs::create_directory(path);
    expectRefused(path, "not a regular file");
}

TEST_F(SpecialFiles, ADeviceIsRefused)
{
    if (!fs::exists("/dev/zero")) GTEST_SKIP() << "no /dev/zero";
    expectRefused("/dev/zero", "not a regular file");
}

// Cut at every part of the file: the header, the image's fields, its pixel data. Before the
// guard, a cut in the fields before the data made the library's reader loop for minutes.
class TruncatedOsgb : public SpecialFiles, public ::testing::WithParamInterface<double>
{
};

TEST_P(TruncatedOsgb, IsRefusedAsTruncated)
{
    const std::string whole = bytesOf(writeVolume("whole.osgb"));
    ASSERT_GT(whole.size(), 480u);
    const std::string path = dir / "cut.osgb";
    writeBytes(path, whole.substr(0, static_cast<std::size_t>(GetParam() * double(whole.size()))));
    // Too short to show the header: the library's reader sees it alone and refuses it.
    if (GetParam() < 0.01) {
        EXPECT_FALSE(osgDB::readRefImageFile(path).valid());
        return;
    }
    expectRefused(path, "truncated");
}

INSTANTIATE_TEST_SUITE_P(Cuts, TruncatedOsgb, ::testing::Values(0.005, 0.05, 0.1, 0.2, 0.5, 0.9, 0.995));

TEST_F(SpecialFiles, WholeOsgbFilesStillRead)
{
    for (const char* options : {static_cast<const char*>(nullptr), "Compressor=zlib"}) {
        const std::string path = writeVolume(options ? "zlib.osgb" : "plain.osgb", options);
        EXPECT_EQ(ozmIO::ImageFileGuard::isPlainBinaryOsg(path), options == nullptr) << path;
        NotifyCapture log(osg::WARN);
        osg::ref_ptr<osg::Image> image = osgDB::readRefImageFile(path);
        ASSERT_TRUE(image.valid()) << path << "\n" << log.dump();
        EXPECT_EQ(image->s(), 6);
        EXPECT_EQ(image->t(), 5);
        EXPECT_EQ(image->r(), 4);
        const float* v = reinterpret_cast<const float*>(image->data(5, 4, 3));
        EXPECT_FLOAT_EQ(*v, ramp(5, 4, 3));
        EXPECT_EQ(log.countAtOrAbove(osg::WARN), 0) << log.dump();
    }
}

// A header may name any path as its detached data file.
class DetachedDataFile : public SpecialFiles, public ::testing::WithParamInterface<const char*>
{
};

TEST_P(DetachedDataFile, ThatIsNotAFileIsRefused)
{
    std::string data = GetParam();
    if (data == "fifo") {
        data = dir / "pipe.raw";
        ASSERT_EQ(mkfifo(data.c_str(), 0600), 0) << std::strerror(errno);
    } else if (!fs::exists(data)) {
        GTEST_SKIP() << "no " << data;
    }
    const std::string path = dir / "v.nhdr";
    VolumeFixture::writeFile(path, "NRRD0004\ntype: float\ndimension: 3\nsizes: 2 2 2\nendian: "
                                   "little\nencoding: raw\ndata file: " +
                                       data + "\n");
    // Outside the header's folder (a FIFO next to it is inside): allowed, but said.
    const std::string where = GetParam() == std::string("fifo") ? "" : " outside the header's folder";
    expectRefused(path, "missing data file " + data + where + " (" + data + " is not a regular file)");
}

INSTANTIATE_TEST_SUITE_P(Kinds, DetachedDataFile, ::testing::Values("fifo", "/dev/zero"),
                         [](const auto& info) {
                             return std::string(info.param) == "fifo" ? std::string("Fifo")
                                                                      : std::string("DevZero");
                         });

// Detached data are read by range: a header of 2 x 2 x 2 floats that names a large (sparse)
// file reads 32 bytes of it, not the whole file.
TEST_F(SpecialFiles, ALargeDataFileIsReadOnlyWhereTheDataAre)
{
    const std::string raw = dir / "big.raw";
    {
        std::ofstream out(raw, std::ios::binary);
        out.write("\0\0\x80\x3f", 4); // 1.0f, then zeros
    }
    fs::resize_file(raw, std::uint64_t(3) << 30);
    struct Case
    {
        const char* skip;
        float first;
    } cases[] = {{"byte skip: 0\n", 1.f}, {"byte skip: -1\n", 0.f}};
    for (const Case& c : cases) {
        const std::string path = dir / "v.nhdr";
        VolumeFixture::writeFile(path,
                                 std::string("NRRD0004\ntype: float\ndimension: 3\nsizes: 2 2 2\nendian: "
                                             "little\nencoding: raw\n") +
                                     c.skip + "data file: big.raw\n");
        osg::ref_ptr<osg::Image> image = osgDB::readRefImageFile(path);
        ASSERT_TRUE(image.valid()) << c.skip;
        EXPECT_EQ(*reinterpret_cast<const float*>(image->data()), c.first) << c.skip;
    }
    // Attached data at the start of a large file: the same.
    const std::string attached = dir / "big.nrrd";
    {
        std::ofstream out(attached, std::ios::binary);
        out << "NRRD0004\ntype: float\ndimension: 3\nsizes: 2 2 2\nendian: little\nencoding: raw\n\n";
        out.write("\0\0\x00\x40", 4); // 2.0f
    }
    fs::resize_file(attached, std::uint64_t(3) << 30);
    osg::ref_ptr<osg::Image> image = osgDB::readRefImageFile(attached);
    ASSERT_TRUE(image.valid());
    EXPECT_EQ(*reinterpret_cast<const float*>(image->data()), 2.f);
}

TEST_F(SpecialFiles, AHeaderThatIsItsOwnDataFileIsRefused)
{
    for (const char* name : {"self.nhdr", "self.mhd"}) {
        const std::string path = dir / name;
        const bool nrrd = std::string(name).find("nhdr") != std::string::npos;
        VolumeFixture::writeFile(path, nrrd ? "NRRD0004\ntype: uchar\ndimension: 3\nsizes: 2 2 2\nencoding: "
                                              "raw\ndata file: self.nhdr\n"
                                            : "NDims = 3\nDimSize = 2 2 2\nElementType = MET_UCHAR\n"
                                              "ElementDataFile = ./self.mhd\n");
        expectRefused(path, "names itself");
    }
}

TEST_F(SpecialFiles, ADataFileOutsideTheHeadersFolderIsReadAndNamedWhenBad)
{
    fs::create_directories(dir / "headers");
    VolumeFixture::writeFile(dir / "data.raw", "",
                             VolumeFixture::elements(ozmIO::ScalarType::UInt8, 8, false));
    VolumeFixture::writeFile(dir / "headers/v.nhdr",
                             "NRRD0004\ntype: uchar\ndimension: 3\nsizes: 2 2 2\nencoding: raw\ndata file: "
                             "../data.raw\n");
    EXPECT_TRUE(osgDB::readRefImageFile(dir / "headers/v.nhdr").valid());
    VolumeFixture::writeFile(dir / "headers/w.nhdr",
                             "NRRD0004\ntype: uchar\ndimension: 3\nsizes: 4 2 2\nencoding: raw\ndata file: "
                             "../data.raw\n");
    expectRefused(dir / "headers/w.nhdr",
                  "outside the header's folder: truncated data: 16 bytes expected, 8");
}

// .osgb images whose fields lie about their pixels: refused where the file is read, plain or
// compressed, before any reader of the image can go past its buffer.
struct LyingImage
{
    const char* name;
    int field;          // which 32-bit field of the image to change (0: s, 1: t, 2: r, 6: packing)
    std::int32_t value; // its new value
    const char* reason;
};

class LyingOsgb : public SpecialFiles, public ::testing::WithParamInterface<std::tuple<LyingImage, bool>>
{
};

TEST_P(LyingOsgb, IsRefused)
{
    const LyingImage& c = std::get<0>(GetParam());
    const bool zlib = std::get<1>(GetParam());
    std::string bytes = bytesOf(writeVolume("whole.osgb"));
    // Header: magic, type, version, attributes, the compressor's name "0"; then the stream:
    // class name, id, file name, hints, origin and the fields s, t, r, formats, packing.
    const std::size_t stream = 25;
    const std::size_t s = stream + 4 + 10 + 4 + 4 + 4 + 4 + 4;
    ASSERT_EQ(bytes.compare(stream + 4, 10, "osg::Image"), 0);
    std::memcpy(&bytes[s + 4 * c.field], &c.value, 4);
    if (zlib) {
        const std::vector<unsigned char> rest(bytes.begin() + stream, bytes.end());
        const std::vector<unsigned char> packed = VolumeFixture::compress(rest, true);
        std::string head = bytes.substr(0, 20);
        head += std::string("\x04\0\0\0zlib", 8);
        bytes = head + std::string(packed.begin(), packed.end());
    }
    const std::string path = dir / "lying.osgb";
    writeBytes(path, bytes);
    expectRefused(path, c.reason);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LyingOsgb,
    ::testing::Combine(
        ::testing::Values(LyingImage{"WiderThanItsData", 0, 12,
                                     "claims 12x5x4 voxels (960 bytes), but its data hold 480"},
                          LyingImage{"DeeperThanItsData", 2, 1 << 20, "claims 6x5x1048576 voxels"},
                          LyingImage{"NegativeHeight", 1, -5, "dimensions 6x-5x4 are not positive"},
                          LyingImage{"PackingZero", 6, 0, "row packing 0"}),
        ::testing::Bool()),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "Zlib" : "Plain");
    });

// Files that are there but cannot be reached: the system's reason, not the library's "file not
// handled" or "file not found". Root opens and searches anything, so the permission rows skip.
struct Unreachable
{
    const char* name;
    const char* file;                   // read, under the test folder
    void (*make)(const std::string& d); // makes it unreachable
    bool needsPermissions;
    const char* reason;
};

class UnreachableFile : public ::testing::TestWithParam<Unreachable>
{
protected:
    void SetUp() override { ozmIO::registerReaders(); }
    void TearDown() override
    {
        // Searchable again, so that the folder can be removed.
        std::error_code ignored;
        fs::permissions(dir / "images", fs::perms::owner_all, ignored);
    }
    TempDir dir;
};

TEST_P(UnreachableFile, IsRefusedWithTheSystemsReason)
{
    const Unreachable& c = GetParam();
    if (c.needsPermissions && ::geteuid() == 0) GTEST_SKIP() << "root reads and searches without permission";
    fs::create_directory(dir / "images");
    ASSERT_TRUE(osgDB::writeImageFile(*velktest::makeFloatVolume(6, 5, 4, ramp), dir / "images/flow.osgb"));
    c.make(dir.path());
    const std::string path = dir / c.file;
    NotifyCapture log(osg::WARN);
    osg::ref_ptr<osg::Image> image = osgDB::readRefImageFile(path);
    EXPECT_FALSE(image.valid());
    EXPECT_EQ(log.countContaining("Error reading file " + path + ": read error (" + c.reason + ")"), 1)
        << log.dump();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnreachableFile,
    ::testing::Values(
        Unreachable{"Unreadable", "images/flow.osgb",
                    [](const std::string& d) { fs::permissions(d + "/images/flow.osgb", fs::perms::none); },
                    true, "Permission denied"},
        Unreachable{"FolderNotSearchable", "images/flow.osgb",
                    [](const std::string& d) { fs::permissions(d + "/images", fs::perms::owner_read); }, true,
                    "Permission denied"},
        Unreachable{"LinkLoop", "images/loop.osgb",
                    [](const std::string& d) {
                        fs::create_symlink("loop2.osgb", d + "/images/loop.osgb");
                        fs::create_symlink("loop.osgb", d + "/images/loop2.osgb");
                    },
                    false, "Too many levels of symbolic links"}),
    [](const auto& info) { return std::string(info.param.name); });

// A file that is simply not there is still "file not found".
TEST_F(SpecialFiles, AMissingFileIsNotFound)
{
    const std::string path = dir / "gone.osgb";
    NotifyCapture log(osg::WARN);
    EXPECT_FALSE(osgDB::readRefImageFile(path).valid());
    EXPECT_EQ(log.countContaining("Error reading file " + path + ": file not found"), 1) << log.dump();
}

} // namespace
