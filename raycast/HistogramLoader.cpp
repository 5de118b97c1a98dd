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
#include <cstring>

namespace {

const char* const kLoad = "HistogramLoader::loadHistogramData";
const char* const kLoadFile = "HistogramLoader::loadHistogramData()";
constexpr unsigned int kHistogramBytes = HistogramLoader::BINS * sizeof(float);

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
    const unsigned int bytes = image->data() != nullptr ? image->getTotalSizeInBytes() : 0u;
    if (bytes < kHistogramBytes) {
        osg::notify(osg::WARN) << kLoadFile << ": histogram image \"" << path << "\" holds " << bytes
                               << " bytes of pixel data, " << kHistogramBytes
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
    std::memcpy(values, image->data(), kHistogramBytes);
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
