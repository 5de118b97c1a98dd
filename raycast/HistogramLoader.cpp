#include "raycast/HistogramLoader.h"

#include "ozmConf/Configuration.h"
#include "ozmConf/DataTree.h"

#include <osg/Image>
#include <osg/Notify>
#include <osg/ref_ptr>
#include <osgDB/ReadFile>
#include <osgDB/Registry>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

const char* const kLoad = "HistogramLoader::loadHistogramData";
const char* const kLoadFile = "HistogramLoader::loadHistogramData()";
unsigned int elementBytes(GLenum type)
{
    switch (type) {
    case GL_UNSIGNED_BYTE:
    case GL_BYTE: return 1;
    case GL_UNSIGNED_SHORT:
    case GL_SHORT: return 2;
    case GL_UNSIGNED_INT:
    case GL_INT:
    case GL_FLOAT: return 4;
    case GL_DOUBLE: return 8;
    default: return 0;
    }
}

template <typename T>
float as(const unsigned char* data, unsigned int i)
{
    T v;
    std::memcpy(&v, data + i * sizeof(T), sizeof(T));
    return static_cast<float>(v);
}

float elementAt(GLenum type, const unsigned char* data, unsigned int i)
{
    switch (type) {
    case GL_UNSIGNED_BYTE: return as<std::uint8_t>(data, i);
    case GL_BYTE: return as<std::int8_t>(data, i);
    case GL_UNSIGNED_SHORT: return as<std::uint16_t>(data, i);
    case GL_SHORT: return as<std::int16_t>(data, i);
    case GL_UNSIGNED_INT: return as<std::uint32_t>(data, i);
    case GL_INT: return as<std::int32_t>(data, i);
    case GL_DOUBLE: return as<double>(data, i);
    default: return as<float>(data, i);
    }
}

} // namespace

HistogramLoader::HistogramLoader(ozmConf::Configuration* config)
    : HistogramLoader(config, ozmConf::DataTree::rootFromEnvironment())
{
}

HistogramLoader::HistogramLoader(ozmConf::Configuration* config, const std::string& dataRoot)
    : _config(config), _histMin(0.f), _histMax(0.f)
{
    // Without a root, "images/" is not added either: the name alone is looked up.
    const std::string base = ozmConf::DataTree::basePath(dataRoot);
    if (!base.empty()) _basePath = base + "images/";
    loadHistogramData(_basePath);
}

HistogramLoader::~HistogramLoader() = default;

float* HistogramLoader::getHistogram()
{
    return _histogram ? _histogram->data() : nullptr;
}

bool HistogramLoader::loadHistogramData(const std::string& dir)
{
    if (_config == nullptr) return false;
    if (!_config->requireFloat(kLoad, "FLOWFIELD_HIST_MIN", _histMin)) return false;
    if (!_config->requireFloat(kLoad, "FLOWFIELD_HIST_MAX", _histMax)) return false;
    std::string name;
    if (!_config->requireString(kLoadFile, "FLOWFIELD_HIST_DATA_FILE_NAME", name)) return false;

    const std::string path = dir + name;
    osg::ref_ptr<osg::Image> image = osgDB::readImageFile(path, osgDB::Registry::instance()->getOptions());

    // A second load fills the same array, which holders of it then see.
    if (!_histogram) _histogram = std::make_shared<std::vector<float>>(BINS);
    std::fill(_histogram->begin(), _histogram->end(), 0.f);

    // An unreadable file gives the empty histogram without a word; a file that is read but
    // cannot give 512 bins, or a range of zero width, gives the empty histogram as well (rather
    // than reading past the pixel data or dividing by zero), and the user is told why.
    if (!image.valid()) return true;
    // The bins are the first 512 elements of the pixel data, read as the image's own data type
    // (the tools write floats; counts stored as integers are read as such, not as float bits).
    const unsigned int elementSize = elementBytes(image->getDataType());
    if (elementSize == 0) {
        osg::notify(osg::WARN) << kLoadFile << ": histogram image \"" << path
                               << "\" holds pixel data of type 0x" << std::hex << image->getDataType()
                               << std::dec << ", not numbers; the histogram stays empty." << std::endl;
        return true;
    }
    const unsigned int bytes = image->data() != nullptr ? image->getTotalSizeInBytes() : 0u;
    if (bytes < BINS * elementSize) {
        osg::notify(osg::WARN) << kLoadFile << ": histogram image \"" << path << "\" holds " << bytes
                               << " bytes of pixel data, " << BINS * elementSize
                               << " are needed; the histogram stays empty." << std::endl;
        return true;
    }
    const float range = _histMax - _histMin;
    if (!std::isfinite(range)) {
        osg::notify(osg::WARN) << kLoad << ": Params \"FLOWFIELD_HIST_MIN\" (" << _histMin
                               << ") and \"FLOWFIELD_HIST_MAX\" (" << _histMax
                               << ") must be finite numbers; the histogram stays empty." << std::endl;
        return true;
    }
    if (range == 0.f) {
        osg::notify(osg::WARN) << kLoad << ": Params \"FLOWFIELD_HIST_MIN\" and \"FLOWFIELD_HIST_MAX\" "
                               << "are both " << _histMin << "; the histogram stays empty." << std::endl;
        return true;
    }

    float values[BINS];
    for (int i = 0; i < BINS; ++i)
        values[i] = elementAt(image->getDataType(), image->data(), static_cast<unsigned int>(i));
    // Counts that are not numbers would reach the editor's drawing; they count as empty bins.
    int notFinite = 0;
    for (int i = 0; i < BINS; ++i) {
        if (!std::isfinite(values[i])) {
            ++notFinite;
            continue;
        }
        (*_histogram)[i] = (values[i] - _histMin) / range * static_cast<float>(BINS);
    }
    if (notFinite > 0) {
        osg::notify(osg::WARN) << kLoadFile << ": histogram image \"" << path << "\" holds " << notFinite
                               << " bins that are not finite numbers; they are shown empty." << std::endl;
    }
    return true;
}
