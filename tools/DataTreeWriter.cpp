#include "tools/DataTreeWriter.h"

#include <osgDB/FileNameUtils>
#include <osgDB/FileUtils>
#include <osgDB/ReadFile>
#include <osgDB/WriteFile>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <system_error>

namespace fs = std::filesystem;

namespace ozmTools {

namespace {

// Static and series trees get the same four files; copyShaders() uses each name for both the
// source and the target.
const char* const ShaderFiles[] = {"raycaster.vsh", "raycaster.fsh", "raycasterAnimation.vsh",
                                   "raycasterAnimation.fsh"};
const char* const StaticVolumeName = "flow.osgb";
const char* const HistogramName = "histogram.osgb";
// volumePath() builds the file names from this prefix and writeConfig() passes it on to the
// viewer, so both have to use the one constant.
const char* const SeriesBaseName = "flow_";
// The four '#' go with the setw(4) in volumePath(): step 7 is stored as flow_0007.osgb, and the
// token filled in with 7 gives the same name.
const char* const SeriesToken = "####.osgb";

// A TOML float: always with a decimal point or an exponent, so the configuration reads it
// back as float and not as an integer.
std::string tomlFloat(float v)
{
    // Nine significant digits are enough to read a finite float back unchanged: 0.1f is written as
    // 0.100000001. 12 comes out as "12" and gets ".0" added, while 1e+20 already has its exponent.
    std::ostringstream out;
    out << std::setprecision(9) << v;
    std::string s = out.str();
    if (s.find_first_of(".eE") == std::string::npos) s += ".0";
    return s;
}

std::string tomlString(const std::string& s)
{
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out + "\"";
}

} // namespace

DataTreeWriter::DataTreeWriter(const std::string& root, bool series)
    : _root(root), _series(series), _shaderDir(defaultShaderDir()), _histogram(HistogramBins, 0.f)
{
}

std::string DataTreeWriter::defaultShaderDir()
{
    if (const char* root = std::getenv("VELK_DATA_ROOT")) {
        // A variable that is set but empty counts as unset.
        if (*root) return (fs::path(root) / "shader").string();
    }
    std::error_code ec;
    // On Linux this link names the running program, so the folder found does not depend on the
    // current directory. The fallback for an unreadable link is relative and does.
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return "share/velk/shader";
    return (exe.parent_path() / "share" / "velk" / "shader").string();
}

std::string DataTreeWriter::dataRoot() const
{
    return (fs::path(_root) / "osgVelk").string();
}

std::string DataTreeWriter::configPath() const
{
    return (fs::path(dataRoot()) / "config" / "velk.ozmConf").string();
}

std::string DataTreeWriter::volumePath(unsigned int step) const
{
    if (!_series) return (fs::path(dataRoot()) / "images" / StaticVolumeName).string();
    std::ostringstream name;
    // The width is a minimum: step 12 gives flow_0012.osgb, step 10000 simply has five digits.
    name << SeriesBaseName << std::setw(4) << std::setfill('0') << step << ".osgb";
    return (fs::path(dataRoot()) / "osgQuillOut" / name.str()).string();
}

bool DataTreeWriter::prepare(std::string& error)
{
    std::error_code ec;
    for (const char* sub : {"config", "images", "shader", "osgQuillOut"}) {
        if (!_series && std::string(sub) == "osgQuillOut") continue;
        const fs::path dir = fs::path(dataRoot()) / sub;
        fs::create_directories(dir, ec);
        if (ec || !fs::is_directory(dir)) {
            error = "cannot create directory " + dir.string() + ": " +
                    (ec ? ec.message() : std::string("not a directory"));
            return false;
        }
    }
    // A directory can exist and still refuse files; find out now rather than after the volumes.
    const fs::path probe = fs::path(dataRoot()) / "config" / ".velk-write-test";
    {
        std::ofstream out(probe);
        if (!out) {
            error = "cannot write into " + (fs::path(dataRoot()) / "config").string();
            return false;
        }
    }
    fs::remove(probe, ec);
    return true;
}

bool DataTreeWriter::addVolume(const osg::Image& volume, std::string& error)
{
    if (volume.getDataType() != GL_FLOAT || osg::Image::computeNumComponents(volume.getPixelFormat()) != 1) {
        error = "volume is not a single-channel float image";
        return false;
    }
    const std::array<int, 3> dims{{volume.s(), volume.t(), volume.r()}};
    if (dims[0] <= 0 || dims[1] <= 0 || dims[2] <= 0) {
        error = "volume has no voxels";
        return false;
    }
    if (!_volumeFiles.empty() && dims != _dims) {
        error = "volume size differs from the first volume's";
        return false;
    }
    if (!_series && !_volumeFiles.empty()) {
        error = "a static tree holds one volume";
        return false;
    }

    const std::size_t count = static_cast<std::size_t>(dims[0]) * dims[1] * dims[2];
    const float* v = reinterpret_cast<const float*>(volume.data());
    for (std::size_t i = 0; i < count; ++i) {
        if (std::isnan(v[i])) {
            ++_masked;
            continue;
        }
        if (!std::isfinite(v[i])) continue;
        if (!_haveRange) {
            _dataMin = _dataMax = v[i];
            _haveRange = true;
        } else {
            _dataMin = std::min(_dataMin, v[i]);
            _dataMax = std::max(_dataMax, v[i]);
        }
    }

    const unsigned int step = static_cast<unsigned int>(_volumeFiles.size());
    const std::string path = volumePath(step);
    if (!osgDB::writeImageFile(volume, path)) {
        error = "cannot write " + path;
        return false;
    }
    _dims = dims;
    _volumeFiles.push_back(path);
    return true;
}

int DataTreeWriter::binOf(float v, float lo, float hi)
{
    if (!(v >= lo && v <= hi)) return -1; // also NaN
    // Only lo == hi gets here, and the division below would be by zero.
    if (!(hi > lo)) return 0;
    const int bin =
        static_cast<int>((static_cast<double>(v) - lo) / (static_cast<double>(hi) - lo) * HistogramBins);
    // Over [0, 2] the value 1 falls into bin 256. The value 2 computes to 512, one past the end,
    // and is brought back to 511. The doubles above keep hi - lo from overflowing for very wide
    // ranges.
    return std::min(bin, HistogramBins - 1);
}

float DataTreeWriter::informativeMax(const std::vector<float>& histogram)
{
    // Keeps the two largest counts in one pass. {900, 40, 70} gives 70, and two bins of 900 give
    // 900, because an equal count still goes into second. With a single filled bin its own count
    // is used, and with none 1, so the result is above zero.
    float first = 0.f;
    float second = 0.f;
    for (float h : histogram) {
        if (h > first) {
            second = first;
            first = h;
        } else if (h > second) {
            second = h;
        }
    }
    if (second > 0.f) return second;
    return first > 0.f ? first : 1.f;
}

bool DataTreeWriter::writeHistogram(std::string& error)
{
    std::fill(_histogram.begin(), _histogram.end(), 0.f);
    // Binning needs the range of the whole tree, so the volumes are read back once it is known.
    for (const std::string& path : _volumeFiles) {
        osg::ref_ptr<osg::Image> image = osgDB::readRefImageFile(path);
        if (!image || image->getDataType() != GL_FLOAT) {
            error = "cannot read back " + path;
            return false;
        }
        const std::size_t count = static_cast<std::size_t>(image->s()) * image->t() * image->r();
        const float* v = reinterpret_cast<const float*>(image->data());
        for (std::size_t i = 0; i < count; ++i) {
            const int bin = binOf(v[i], _dataMin, _dataMax);
            if (bin >= 0) _histogram[bin] += 1.f;
        }
    }
    _histMax = informativeMax(_histogram);

    osg::ref_ptr<osg::Image> hist = new osg::Image;
    hist->allocateImage(HistogramBins, 1, 1, GL_LUMINANCE, GL_FLOAT);
    hist->setInternalTextureFormat(GL_LUMINANCE32F_ARB);
    std::copy(_histogram.begin(), _histogram.end(), reinterpret_cast<float*>(hist->data()));
    const std::string path = (fs::path(dataRoot()) / "images" / HistogramName).string();
    if (!osgDB::writeImageFile(*hist, path)) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

bool DataTreeWriter::writeConfig(std::string& error)
{
    const unsigned int steps = stepCount();
    std::ostringstream c;
    c << "# velk configuration: read from FARROW_FILE_PATH/osgVelk/config/velk.ozmConf.\n"
         "# TOML with top-level keys. The value's form gives its type: true/false is a bool,\n"
         "# 12 an unsigned int, -12 an int, 12.0 a float (keep the decimal point), [1.0, 2.0, 3.0]\n"
         "# a float vector and \"text\" a string.\n";
    if (!_description.empty()) {
        std::istringstream lines(_description);
        std::string line;
        while (std::getline(lines, line))
            c << "# " << line << "\n";
    }
    c << "\n# Volume data\n"
         "# true: ray-cast the one volume images/SINGLE_VOLUME_TEXTURE;\n"
         "# false: animate the time series osgQuillOut/FLOWFIELD_DATA_FILE_BASE_NAME + step.\n"
      << "USE_SINGLE_VOLUME_TEXTURE = " << (_series ? "false" : "true") << "\n"
      << "# The static volume, a file under images/ (any 3D image the readers accept).\n"
      << "SINGLE_VOLUME_TEXTURE = " << tomlString(StaticVolumeName) << "\n"
      << "\n# Data range: these values map onto the first and the last entry of the transfer\n"
         "# function. Narrow it to spread a part of the data over the whole table.\n"
      << "FLOWFIELD_DATA_MIN = " << tomlFloat(_dataMin) << "\n"
      << "FLOWFIELD_DATA_MAX = " << tomlFloat(_dataMax) << "\n"
      << "\n# Time series: the file of step i is FLOWFIELD_DATA_FILE_BASE_NAME followed by the\n"
         "# token, whose run of '#' becomes i zero-padded to as many digits.\n"
      << "FLOWFIELD_DATA_FILE_BASE_NAME = " << tomlString(SeriesBaseName) << "\n"
      << "FLOWFIELD_DATA_FILE_TOKEN = " << tomlString(SeriesToken) << "\n"
      << "# Number of steps (files).\n"
      << "FLOWFIELD_DATA_NUM_FILES = " << (_series ? steps : 1u) << "\n"
      << "# Volume size in voxels (x, y, z).\n"
      << "FLOWFIELD_DATA_DIM = [" << tomlFloat(static_cast<float>(_dims[0])) << ", "
      << tomlFloat(static_cast<float>(_dims[1])) << ", " << tomlFloat(static_cast<float>(_dims[2])) << "]\n"
      << "# Distance between voxel centres (x, y, z), in the data's units: the box's proportions\n"
         "# are FLOWFIELD_DATA_DIM times FLOWFIELD_DATA_SPACING. [1.0, 1.0, 1.0]: cubes.\n"
      << "FLOWFIELD_DATA_SPACING = [" << tomlFloat(static_cast<float>(_spacing.x())) << ", "
      << tomlFloat(static_cast<float>(_spacing.y())) << ", " << tomlFloat(static_cast<float>(_spacing.z()))
      << "]\n"
      << "# Factor on the z spacing, to see the depth of a volume that is far thinner than wide.\n"
      << "FLOWFIELD_VERTICAL_EXAGGERATION = " << tomlFloat(_exaggeration) << "\n"
      << "# Texture slots in the streaming ring (2: the current and the next step).\n"
      << "FLOWFIELD_RING_SIZE = 2\n"
      << "# How far ahead (seconds) steps are requested from disk.\n"
      << "FLOWFIELD_PRELOADTIME = " << tomlFloat(_preloadTime) << "\n"
      << "# Simulation seconds per step; the playback speed.\n"
      << "FLOWFIELD_STEP_DURATION = " << tomlFloat(_stepDuration) << "\n"
      << "# Start again at the first step after the last one.\n"
      << "FLOWFIELD_LOOP = true\n"
      << "\n# Histogram under the transfer-function editor: bin counts of 512 equal bins over\n"
         "# the data range, in images/FLOWFIELD_HIST_DATA_FILE_NAME. HIST_MIN and HIST_MAX are\n"
         "# the counts drawn at the bottom and the top of the editor; the tallest bin (usually\n"
         "# the background) is clipped so that the rest stays visible.\n"
      << "FLOWFIELD_HIST_DATA_FILE_NAME = " << tomlString(HistogramName) << "\n"
      << "FLOWFIELD_HIST_MIN = 0.0\n"
      << "FLOWFIELD_HIST_MAX = " << tomlFloat(_histMax) << "\n";

    const std::string path = configPath();
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << c.str();
    out.close();
    if (!out) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

void DataTreeWriter::copyShaders()
{
    _missingShaders.clear();
    const fs::path target = fs::path(dataRoot()) / "shader";
    for (const char* name : ShaderFiles) {
        const fs::path source = fs::path(_shaderDir) / name;
        std::error_code ec;
        if (!fs::is_regular_file(source, ec) ||
            !fs::copy_file(source, target / name, fs::copy_options::overwrite_existing, ec)) {
            _missingShaders.push_back(name);
        }
    }
}

bool DataTreeWriter::finish(std::string& error)
{
    if (_volumeFiles.empty()) {
        error = "no volume was written";
        return false;
    }
    // A tree without any value (all masked) or of one constant value still needs a range the
    // shader can divide by.
    if (!_haveRange) {
        _dataMin = 0.f;
        _dataMax = 1.f;
    } else if (!(_dataMax > _dataMin)) {
        _dataMax = _dataMin + 1.f;
    }
    if (!writeHistogram(error)) return false;
    if (!writeConfig(error)) return false;
    copyShaders();
    return true;
}

} // namespace ozmTools
