#include "ozmUtil/SafeFileWriter.h"

#include "TestTree.h"

#include <osgDB/ReadFile>
#include <osgDB/Registry>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

namespace fs = std::filesystem;
using ozmUtil::SafeFileWriter;

namespace {

std::string bytesOf(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> namesIn(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Writes that land on /dev/full: the kernel's own "No space left on device" from the first
// byte on, as a full disk gives it.
class FullDevice
{
public:
    FullDevice() : _fd(::open("/dev/full", O_WRONLY | O_CLOEXEC)) {}
    ~FullDevice()
    {
        if (_fd >= 0) ::close(_fd);
    }
    FullDevice(const FullDevice&) = delete;
    FullDevice& operator=(const FullDevice&) = delete;
    bool valid() const { return _fd >= 0; }
    // The first `room` bytes go to the file, the rest to /dev/full.
    SafeFileWriter::WriteFunction after(std::size_t room) const
    {
        auto written = std::make_shared<std::size_t>(0);
        const int full = _fd;
        return [written, full, room](int fd, const void* data, std::size_t size) -> ssize_t {
            const std::size_t left = room - std::min(room, *written);
            const ssize_t n = left > 0 ? ::write(fd, data, std::min(size, left)) : ::write(full, data, size);
            if (n > 0) *written += static_cast<std::size_t>(n);
            return n;
        };
    }

private:
    int _fd;
};

const std::string Old = "the earlier file\n";

struct Failure
{
    const char* name;
    // Writes `path` (whose earlier content is Old) and fails; returns the error.
    std::function<std::string(const std::string& path, const FullDevice& full)> write;
    const char* message; // after "cannot write <path>"; empty: nothing follows
};

class SafeFileWriterFailure : public ::testing::TestWithParam<Failure>
{
};

TEST_P(SafeFileWriterFailure, SaysWhyAndLeavesTheEarlierFile)
{
    const FullDevice full;
    ASSERT_TRUE(full.valid()) << "no /dev/full";
    velktest::TestTree dir;
    const std::string path = dir.root() + "/picture.png";
    std::ofstream(path, std::ios::binary) << Old;
    const std::vector<std::string> before = namesIn(dir.root());

    const std::string error = GetParam().write(path, full);
    EXPECT_EQ(error, "cannot write " + path + GetParam().message);
    EXPECT_EQ(bytesOf(path), Old);
    // No temporary file is left behind.
    EXPECT_EQ(namesIn(dir.root()), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SafeFileWriterFailure,
    ::testing::Values(Failure{"FullDiskOnTheFirstByte",
                              [](const std::string& path, const FullDevice& full) {
                                  std::string error;
                                  EXPECT_FALSE(
                                      SafeFileWriter::writeFile(path, "new", 3, error, full.after(0)));
                                  return error;
                              },
                              ": No space left on device"},
                      // The disk fills in the middle of a stream larger than its buffer.
                      Failure{"FullDiskHalfWayThroughAStream",
                              [](const std::string& path, const FullDevice& full) {
                                  std::string error;
                                  EXPECT_FALSE(SafeFileWriter::writeFile(
                                      path,
                                      [](std::ostream& out) {
                                          const std::string block(1000, 'x');
                                          for (int i = 0; i < 200; ++i)
                                              out << block;
                                          return true;
                                      },
                                      error, full.after(100000)));
                                  return error;
                              },
                              ": No space left on device"},
                      // A producer that gives up after its stream failed: the disk's reason wins.
                      Failure{"FullDiskAndTheProducerGivesUp",
                              [](const std::string& path, const FullDevice& full) {
                                  std::string error;
                                  EXPECT_FALSE(SafeFileWriter::writeFile(
                                      path,
                                      [](std::ostream& out) {
                                          out << std::string(70000, 'x');
                                          return static_cast<bool>(out);
                                      },
                                      error, full.after(10)));
                                  return error;
                              },
                              ": No space left on device"},
                      Failure{"TheProducerFails",
                              [](const std::string& path, const FullDevice&) {
                                  std::string error;
                                  EXPECT_FALSE(SafeFileWriter::writeFile(
                                      path,
                                      [](std::ostream& out) {
                                          out << "half a picture";
                                          return false;
                                      },
                                      error));
                                  return error;
                              },
                              ""},
                      Failure{"WriteAfterAFailure",
                              [](const std::string& path, const FullDevice& full) {
                                  SafeFileWriter file(path);
                                  file.setWriteFunction(full.after(2));
                                  std::string error;
                                  EXPECT_TRUE(file.open(error)) << error;
                                  EXPECT_FALSE(file.write("abcd", 4));
                                  EXPECT_FALSE(file.write("e", 1));
                                  EXPECT_FALSE(file.commit(error));
                                  return error;
                              },
                              ": No space left on device"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SafeFileWriter, AWriterGivenUpBeforeCommitLeavesNothing)
{
    velktest::TestTree dir;
    const std::string path = dir.root() + "/picture.png";
    std::ofstream(path, std::ios::binary) << Old;
    {
        SafeFileWriter file(path);
        std::string error;
        ASSERT_TRUE(file.open(error)) << error;
        EXPECT_TRUE(file.write("new", 3));
        EXPECT_TRUE(fs::exists(file.temporaryPath()));
        EXPECT_EQ(fs::path(file.temporaryPath()).parent_path(), fs::path(dir.root()));
    }
    EXPECT_EQ(bytesOf(path), Old);
    EXPECT_EQ(namesIn(dir.root()), (std::vector<std::string>{"osgVelk", "picture.png"}));
}

TEST(SafeFileWriter, ReplacesTheFileWholeWithTheUsualPermissions)
{
    velktest::TestTree dir;
    const std::string path = dir.root() + "/notes.txt";
    std::ofstream(path, std::ios::binary) << Old;
    const std::string plain = dir.root() + "/plain.txt";
    std::ofstream(plain, std::ios::binary) << "x";
    // Writes of at most 7 bytes each, as a slow device may take them.
    const SafeFileWriter::WriteFunction shortWrites = [](int fd, const void* data, std::size_t size) {
        return ::write(fd, data, std::min<std::size_t>(size, 7));
    };
    const std::string text = "a text longer than one short write\n";
    std::string error;
    ASSERT_TRUE(SafeFileWriter::writeFile(path, text.data(), text.size(), error, shortWrites)) << error;
    EXPECT_EQ(bytesOf(path), text);
    EXPECT_EQ(fs::status(path).permissions(), fs::status(plain).permissions());
    EXPECT_EQ(namesIn(dir.root()), (std::vector<std::string>{"notes.txt", "osgVelk", "plain.txt"}));
}

struct OpenFailure
{
    const char* name;
    const char* relative; // under the test folder
    const char* message;
};

class SafeFileWriterPath : public ::testing::TestWithParam<OpenFailure>
{
};

TEST_P(SafeFileWriterPath, IsRefusedWithTheSystemsReason)
{
    velktest::TestTree dir;
    fs::create_directories(dir.root() + "/folder");
    const std::string path = dir.root() + "/" + GetParam().relative;
    std::string error;
    EXPECT_FALSE(SafeFileWriter::writeFile(path, "x", 1, error));
    EXPECT_EQ(error, "cannot write " + path + ": " + GetParam().message);
    EXPECT_EQ(namesIn(dir.root()), (std::vector<std::string>{"folder", "osgVelk"}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SafeFileWriterPath,
    ::testing::Values(OpenFailure{"NoSuchFolder", "missing/picture.png", "No such file or directory"},
                      // Found only at the rename: the bytes were written, the folder stays.
                      OpenFailure{"ATargetThatIsAFolder", "folder", "Is a directory"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SafeFileWriter, TakesAPngFromTheImageWriter)
{
    osgDB::ReaderWriter* png = osgDB::Registry::instance()->getReaderWriterForExtension("png");
    ASSERT_NE(png, nullptr) << "no PNG plugin";
    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->allocateImage(5, 3, 1, GL_RGB, GL_UNSIGNED_BYTE);
    for (unsigned int i = 0; i < image->getTotalSizeInBytes(); ++i)
        image->data()[i] = static_cast<unsigned char>(i * 17);

    velktest::TestTree dir;
    const std::string path = dir.root() + "/picture.png";
    std::string error;
    ASSERT_TRUE(SafeFileWriter::writeFile(
        path, [&](std::ostream& out) { return png->writeImage(*image, out).success(); }, error))
        << error;
    osg::ref_ptr<osg::Image> back = osgDB::readRefImageFile(path);
    ASSERT_TRUE(back.valid());
    ASSERT_EQ(back->s(), 5);
    ASSERT_EQ(back->t(), 3);
    ASSERT_EQ(back->getTotalSizeInBytes(), image->getTotalSizeInBytes());
    EXPECT_TRUE(std::equal(image->data(), image->data() + image->getTotalSizeInBytes(), back->data()));

    // The same picture onto a full disk.
    const FullDevice full;
    ASSERT_TRUE(full.valid());
    EXPECT_FALSE(SafeFileWriter::writeFile(
        path, [&](std::ostream& out) { return png->writeImage(*image, out).success(); }, error,
        full.after(20)));
    EXPECT_EQ(error, "cannot write " + path + ": No space left on device");
    EXPECT_EQ(osgDB::readRefImageFile(path)->s(), 5); // the earlier one
}

} // namespace
