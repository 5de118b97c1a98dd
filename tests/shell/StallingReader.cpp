// An image reader for the tests' fake ".velkstall" extension, loaded by the scene-graph library
// as the plug-in osgdb_velkstall: "name.osgb.velkstall" is read as "name.osgb", but only once
// "name.osgb.velkstall.hold" is gone. It lets a test hold a read of the real program as long as
// it likes, as a large file on a slow disk would. While it waits it keeps
// "name.osgb.velkstall.reading", so that the test sees the read has begun; a hold that nobody
// removes ends after five minutes, so that no process is left waiting for ever.

#include <osgDB/FileNameUtils>
#include <osgDB/FileUtils>
#include <osgDB/ReadFile>
#include <osgDB/Registry>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

namespace {

class StallingReader : public osgDB::ReaderWriter
{
public:
    StallingReader() { supportsExtension("velkstall", "an image whose read waits for a file to go"); }

    const char* className() const override { return "velk test reader that stalls"; }

    ReadResult readImage(const std::string& fileName, const osgDB::Options* options) const override
    {
        if (!acceptsExtension(osgDB::getLowerCaseFileExtension(fileName)))
            return ReadResult::FILE_NOT_HANDLED;
        const std::string path = osgDB::findDataFile(fileName, options);
        if (path.empty()) return ReadResult::FILE_NOT_FOUND;

        const std::string hold = path + ".hold";
        const std::string reading = path + ".reading";
        std::ofstream(reading) << "waiting\n";
        const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(5);
        while (osgDB::fileExists(hold) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::remove(reading.c_str());

        osg::ref_ptr<osg::Image> image = osgDB::readRefImageFile(osgDB::getNameLessExtension(path));
        if (!image) return ReadResult("cannot read " + osgDB::getNameLessExtension(path));
        return image.get();
    }
};

} // namespace

REGISTER_OSGPLUGIN(velkstall, StallingReader)
