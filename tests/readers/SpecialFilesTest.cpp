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

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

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
    expectRefused(path, "missing data file " + data + " (" + data + " is not a regular file)");
}

INSTANTIATE_TEST_SUITE_P(Kinds, DetachedDataFile, ::testing::Values("fifo", "/dev/zero"),
                         [](const auto& info) {
                             return std::string(info.param) == "fifo" ? std::string("Fifo")
                                                                      : std::string("DevZero");
                         });

} // namespace
