#include "readers/ReaderWriterBricks.h"

#include "readers/VolumeGeometry.h"

#include "bricks/BrickStore.h"

#include <osg/Image>
#include <osg/Notify>
#include <osgDB/FileNameUtils>
#include <osgDB/FileUtils>

#include <limits>
#include <sstream>

namespace ozmIO {

ReaderWriterBricks::ReaderWriterBricks()
{
    supportsExtension("bricks", "velk brick store (a folder of compressed bricks at several resolutions)");
}

std::uint64_t ReaderWriterBricks::optionValue(const std::string& options, const std::string& name,
                                              std::uint64_t fallback)
{
    std::istringstream words(options);
    std::string word;
    while (words >> word) {
        if (word.compare(0, name.size() + 1, name + "=") != 0) continue;
        try {
            std::size_t used = 0;
            const unsigned long long v = std::stoull(word.substr(name.size() + 1), &used);
            if (used + name.size() + 1 == word.size() && v > 0) return v;
        } catch (const std::exception&) {
        }
    }
    return fallback;
}

osgDB::ReaderWriter::ReadResult ReaderWriterBricks::readImage(const std::string& fileName,
                                                              const Options* options) const
{
    if (!acceptsExtension(osgDB::getLowerCaseFileExtension(fileName))) return ReadResult::FILE_NOT_HANDLED;
    const std::string path = osgDB::findDataFile(fileName, options);
    if (path.empty()) return ReadResult::FILE_NOT_FOUND;

    ozmBricks::BrickStore store;
    std::string error;
    if (!store.open(path, error)) {
        osg::notify(osg::WARN) << "ReaderWriterBricks::readImage(): " << error << std::endl;
        return ReadResult(error);
    }
    const std::string text = options != nullptr ? options->getOptionString() : std::string();
    const std::int64_t maxSide =
        static_cast<std::int64_t>(optionValue(text, "bricksMaxSide", kDefaultMaxSide));
    // osg::Image counts its bytes in 32 bits.
    const std::uint64_t maxBytes =
        optionValue(text, "bricksMaxBytes", std::numeric_limits<unsigned int>::max());
    const ozmBricks::BrickLayout& layout = store.layout();
    const int level = layout.finestLevelWithin(maxSide, maxBytes, static_cast<int>(sizeof(float)));
    const ozmBricks::BrickLayout::Size d = layout.levelDimensions(level);
    const ozmBricks::BrickLayout::Size full = layout.dimensions();
    if (static_cast<std::uint64_t>(ozmBricks::BrickLayout::voxelCount(d)) >
        std::numeric_limits<unsigned int>::max() / sizeof(float)) {
        error = path + ": even the coarsest level is too large for an image";
        osg::notify(osg::WARN) << "ReaderWriterBricks::readImage(): " << error << std::endl;
        return ReadResult(error);
    }

    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->allocateImage(static_cast<int>(d[0]), static_cast<int>(d[1]), static_cast<int>(d[2]), GL_LUMINANCE,
                         GL_FLOAT);
    if (image->data() == nullptr) return ReadResult(ReadResult::INSUFFICIENT_MEMORY_TO_LOAD);
    image->setInternalTextureFormat(GL_LUMINANCE32F_ARB);
    if (!store.readLevel(level, reinterpret_cast<float*>(image->data()), 0, error)) {
        osg::notify(osg::WARN) << "ReaderWriterBricks::readImage(): " << error << std::endl;
        return ReadResult(error);
    }
    // A coarser level keeps the data's box: its voxels are larger.
    if (level > 0) {
        VolumeGeometry::setSpacing(*image,
                                   osg::Vec3d(static_cast<double>(full[0]) / static_cast<double>(d[0]),
                                              static_cast<double>(full[1]) / static_cast<double>(d[1]),
                                              static_cast<double>(full[2]) / static_cast<double>(d[2])));
    }
    image->setFileName(fileName);
    // A coarser picture than the data is worth a warning; the full one is only news.
    osg::notify(level > 0 ? osg::WARN : osg::NOTICE)
        << "ReaderWriterBricks::readImage(): " << path << ": showing level " << level << " of "
        << layout.levelCount() << ", " << d[0] << "x" << d[1] << "x" << d[2] << " voxels of the data's "
        << full[0] << "x" << full[1] << "x" << full[2]
        << (level > 0 ? " (the finer levels exceed the limits)" : "") << std::endl;
    return image.release();
}

} // namespace ozmIO
