#include "convert/DataTreeWriter.h"

#include "ozmUtil/RingCallback.h"

#include <osgDB/FileNameUtils>
#include <osgDB/FileUtils>
#include <osgDB/ReadFile>
#include <osgDB/Registry>
#include <osgDB/WriteFile>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iterator>
#include <limits>
#include <sstream>
#include <system_error>
#include <utility>

namespace fs = std::filesystem;

namespace ozmTools {

namespace {

const char* const ShaderFiles[] = {"raycaster.vsh", "raycaster.fsh", "raycasterAnimation.vsh",
                                   "raycasterAnimation.fsh"};
const char* const StaticVolumeName = "flow.osgb";
const char* const BrickStoreName = "flow.bricks";
const char* const HistogramName = "histogram.osgb";
const char* const SeriesBaseName = "flow_";
const char* const SeriesToken = "####.osgb";

// A TOML float: always with a decimal point or an exponent, so the configuration reads it
// back as float and not as an integer.
std::string tomlFloat(float v)
{
    std::ostringstream out;
    out << std::setprecision(9) << v;
    std::string s = out.str();
    if (s.find_first_of(".eE") == std::string::npos) s += ".0";
    return s;
}

// The shortest text that reads back as the same double: times since a distant date need all
// their digits.
std::string shortestText(double v)
{
    char text[32];
    const std::to_chars_result end = std::to_chars(text, text + sizeof(text), v);
    return std::string(text, end.ptr);
}

// Whether float holds v as a finite number (what the configuration's floats are read into).
bool inFloat(double v)
{
    return std::isfinite(v) && std::fabs(v) <= static_cast<double>(std::numeric_limits<float>::max());
}

std::string tomlString(const std::string& s)
{
    std::string out = "\"";
    for (char c : DataTreeWriter::commentText(s)) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// Length of the valid UTF-8 sequence at `p` (of `n` bytes left), 0 when it is not one.
std::size_t utf8Length(const unsigned char* p, std::size_t n)
{
    if (p[0] < 0x80) return 1;
    std::size_t len = 0;
    std::uint32_t cp = 0;
    if ((p[0] & 0xE0) == 0xC0) {
        len = 2;
        cp = p[0] & 0x1F;
    } else if ((p[0] & 0xF0) == 0xE0) {
        len = 3;
        cp = p[0] & 0x0F;
    } else if ((p[0] & 0xF8) == 0xF0) {
        len = 4;
        cp = p[0] & 0x07;
    } else {
        return 0;
    }
    if (len > n) return 0;
    for (std::size_t i = 1; i < len; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        cp = cp << 6 | (p[i] & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    const std::uint32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[len] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return 0;
    return len;
}

} // namespace

DataTreeWriter::DataTreeWriter(std::string root, bool series)
    : _root(std::move(root)), _series(series), _shaderDir(defaultShaderDir()), _histogram(HistogramBins, 0.f)
{
}

DataTreeWriter::~DataTreeWriter()
{
    // Not finished (a failure, an interruption): the earlier tree stays, the new one goes.
    std::error_code ec;
    if (!_stage.empty()) {
        if (_published && fs::read_symlink(dataRoot(), ec) == fs::path(_stage).filename())
            fs::remove(dataRoot(), ec);
        fs::remove_all(_stage, ec);
    }
}

std::string DataTreeWriter::commentText(const std::string& line)
{
    std::string out;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(line.data());
    const std::size_t n = line.size();
    for (std::size_t i = 0; i < n;) {
        const std::size_t len = utf8Length(p + i, n - i);
        if (len == 0 || (len == 1 && ((p[i] < 0x20 && p[i] != '\t') || p[i] == 0x7F))) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", p[i]);
            out += hex;
            ++i;
            continue;
        }
        out.append(line, i, len);
        i += len;
    }
    return out;
}

void DataTreeWriter::constantRange(float v, float& lo, float& hi)
{
    // v + 1 is v again from 2^24 on; a step of 1/1024 of the value stays apart from it.
    const float step = std::max(1.f, std::fabs(v) / 1024.f);
    lo = v;
    hi = v + step;
    if (!std::isfinite(hi)) {
        lo = v - step;
        hi = v;
    }
}

std::string DataTreeWriter::stagePath(const std::string& relative) const
{
    return (fs::path(_stage) / relative).string();
}

std::string DataTreeWriter::stagedVolumePath(unsigned int step) const
{
    const fs::path final = volumePath(step);
    return (fs::path(_stage) / final.parent_path().filename() / final.filename()).string();
}

bool DataTreeWriter::writeImage(const osg::Image& image, const std::string& path, std::string& error) const
{
    // Written through our own stream, so that a short write (a full disk) is seen: the
    // library's file writer does not check it.
    osgDB::ReaderWriter* rw = osgDB::Registry::instance()->getReaderWriterForExtension("osgb");
    if (rw == nullptr) {
        error = "cannot write " + path + ": no .osgb writer";
        return false;
    }
    return ozmUtil::SafeFileWriter::writeFile(
        path, [&](std::ostream& out) { return rw->writeImage(image, out, nullptr).success(); }, error,
        _write);
}

std::string DataTreeWriter::defaultShaderDir()
{
    if (const char* root = std::getenv("VELK_DATA_ROOT")) {
        if (*root) return (fs::path(root) / "shader").string();
    }
    std::error_code ec;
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
    if (!_series)
        return (fs::path(dataRoot()) / "images" / (_brickStore ? BrickStoreName : StaticVolumeName)).string();
    std::ostringstream name;
    name << SeriesBaseName << std::setw(4) << std::setfill('0') << step << ".osgb";
    return (fs::path(dataRoot()) / "osgQuillOut" / name.str()).string();
}

bool DataTreeWriter::prepare(std::string& error)
{
    std::error_code ec;
    fs::create_directories(_root, ec);
    if (ec || !fs::is_directory(_root)) {
        error =
            "cannot create directory " + _root + ": " + (ec ? ec.message() : std::string("not a directory"));
        return false;
    }
    // Beside the target, on the same file system, so that the rename at the end is one step.
    std::string name = (fs::path(_root) / ".osgVelk-new-XXXXXX").string();
    if (::mkdtemp(name.data()) == nullptr) {
        error = "cannot write into " + _root + ": " + std::strerror(errno);
        return false;
    }
    _stage = name;
    // mkdtemp makes the folder private; the tree gets the permissions of any new folder.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::chmod(_stage.c_str(), 0777 & ~mask);
    for (const char* sub : {"config", "images", "shader", "osgQuillOut"}) {
        if (!_series && std::string(sub) == "osgQuillOut") continue;
        const fs::path dir = fs::path(_stage) / sub;
        fs::create_directories(dir, ec);
        if (ec || !fs::is_directory(dir)) {
            error = "cannot create directory " + dir.string() + ": " +
                    (ec ? ec.message() : std::string("not a directory"));
            return false;
        }
    }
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
        _sum += double(v[i]);
        ++_summed;
        if (!_haveRange) {
            _dataMin = _dataMax = v[i];
            _haveRange = true;
        } else {
            _dataMin = std::min(_dataMin, v[i]);
            _dataMax = std::max(_dataMax, v[i]);
        }
    }

    const unsigned int step = static_cast<unsigned int>(_volumeFiles.size());
    if (_stage.empty()) {
        error = "the tree is not prepared";
        return false;
    }
    const std::string path = stagedVolumePath(step);
    if (!writeImage(volume, path, error)) return false;
    _dims = dims;
    _volumeFiles.push_back(path);
    return true;
}

const char* DataTreeWriter::brickStoreName()
{
    return BrickStoreName;
}

std::string DataTreeWriter::stagedBrickStorePath() const
{
    return stagePath(std::string("images/") + BrickStoreName);
}

bool DataTreeWriter::addBrickStore(const std::array<int, 3>& dims, bool hasRange, float dataMin,
                                   float dataMax, unsigned long long masked,
                                   const std::vector<double>& histogram, std::string& error)
{
    if (_series || !_volumeFiles.empty()) {
        error = "a brick store is the one volume of a static tree";
        return false;
    }
    if (_stage.empty()) {
        error = "the tree is not prepared";
        return false;
    }
    if (histogram.size() != static_cast<std::size_t>(HistogramBins)) {
        error = "the brick store has no histogram of " + std::to_string(HistogramBins) + " bins";
        return false;
    }
    _dims = dims;
    _haveRange = hasRange;
    _dataMin = dataMin;
    _dataMax = dataMax;
    _masked = masked;
    std::copy(histogram.begin(), histogram.end(), _histogram.begin());
    _brickStore = true;
    _volumeFiles.push_back(stagedBrickStorePath());
    return true;
}

int DataTreeWriter::binOf(float v, float lo, float hi)
{
    if (!(v >= lo && v <= hi)) return -1; // also NaN
    if (!(hi > lo)) return 0;
    const int bin =
        static_cast<int>((static_cast<double>(v) - lo) / (static_cast<double>(hi) - lo) * HistogramBins);
    return std::min(bin, HistogramBins - 1);
}

float DataTreeWriter::informativeMax(const std::vector<float>& histogram)
{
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
    if (!_brickStore) std::fill(_histogram.begin(), _histogram.end(), 0.f);
    // Binning needs the range of the whole tree, so the volumes are read back once it is known.
    for (const std::string& path : _volumeFiles) {
        if (_brickStore) break; // counted while the store was written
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
    return writeImage(*hist, stagePath(std::string("images/") + HistogramName), error);
}

bool DataTreeWriter::mean(double& value) const
{
    if (_summed == 0) return false;
    value = _sum / double(_summed);
    return true;
}

bool DataTreeWriter::writeConfig(std::string& error)
{
    const std::string path = stagePath("config/velk.ozmConf");
    // The last check before the file: a number that is not finite is not TOML, and a box whose
    // side float cannot hold shows nothing.
    const struct
    {
        const char* key;
        double value;
    } numbers[] = {
        {"FLOWFIELD_DATA_MIN", _dataMin},         {"FLOWFIELD_DATA_MAX", _dataMax},
        {"FLOWFIELD_DATA_SPACING", _spacing.x()}, {"FLOWFIELD_DATA_SPACING", _spacing.y()},
        {"FLOWFIELD_DATA_SPACING", _spacing.z()}, {"FLOWFIELD_VERTICAL_EXAGGERATION", _exaggeration},
        {"FLOWFIELD_PRELOADTIME", _preloadTime},  {"FLOWFIELD_STEP_DURATION", _stepDuration},
        {"FLOWFIELD_HIST_MAX", _histMax}};
    for (const auto& n : numbers) {
        if (!inFloat(n.value)) {
            std::ostringstream why;
            why << "cannot write " << path << ": " << n.key << " = " << n.value << " is not a finite float";
            error = why.str();
            return false;
        }
    }
    const double box[3] = {_dims[0] * _spacing.x(), _dims[1] * _spacing.y(),
                           _dims[2] * _spacing.z() * static_cast<double>(_exaggeration)};
    for (int i = 0; i < 3; ++i) {
        if (!inFloat(box[i])) {
            std::ostringstream why;
            why << "cannot write " << path << ": the box's side " << static_cast<char>('x' + i) << " ("
                << (i == 2 ? "FLOWFIELD_DATA_DIM times FLOWFIELD_DATA_SPACING times "
                             "FLOWFIELD_VERTICAL_EXAGGERATION"
                           : "FLOWFIELD_DATA_DIM times FLOWFIELD_DATA_SPACING")
                << ") = " << box[i] << " is not a finite float";
            error = why.str();
            return false;
        }
    }

    const unsigned int steps = _announcedSteps > 0 ? _announcedSteps : stepCount();
    std::ostringstream c;
    c << "# velk configuration: read from FARROW_FILE_PATH/osgVelk/config/velk.ozmConf.\n"
         "# TOML with top-level keys. The value's form gives its type: true/false is a bool,\n"
         "# 12 an unsigned int, -12 an int, 12.0 a float (keep the decimal point), [1.0, 2.0, 3.0]\n"
         "# a float vector and \"text\" a string.\n";
    if (!_description.empty()) {
        std::istringstream lines(_description);
        std::string line;
        while (std::getline(lines, line))
            c << "# " << commentText(line) << "\n";
    }
    c << "\n# Volume data\n"
         "# true: ray-cast the one volume images/SINGLE_VOLUME_TEXTURE;\n"
         "# false: animate the time series osgQuillOut/FLOWFIELD_DATA_FILE_BASE_NAME + step.\n"
      << "USE_SINGLE_VOLUME_TEXTURE = " << (_series ? "false" : "true") << "\n"
      << "# The static volume, a file under images/ (any 3D image the readers accept).\n"
      << "SINGLE_VOLUME_TEXTURE = " << tomlString(_brickStore ? BrickStoreName : StaticVolumeName) << "\n"
      << "\n# Data range: these values map onto the first and the last entry of the transfer\n"
         "# function. Narrow it to spread a part of the data over the whole table.\n"
      << "FLOWFIELD_DATA_MIN = " << tomlFloat(_dataMin) << "\n"
      << "FLOWFIELD_DATA_MAX = " << tomlFloat(_dataMax) << "\n";
    if (!_quantity.empty()) {
        c << "# The quantity the volumes hold, derived from a velocity field, and its units.\n"
          << "FLOWFIELD_DATA_QUANTITY = " << tomlString(_quantity) << "\n";
        if (!_quantityUnits.empty()) c << "FLOWFIELD_DATA_UNITS = " << tomlString(_quantityUnits) << "\n";
    }
    c << "\n# Time series: the file of step i is FLOWFIELD_DATA_FILE_BASE_NAME followed by the\n"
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
      << "FLOWFIELD_LOOP = true\n";
    if (!_stepTimes.empty() && _stepTimes.size() == (_series ? steps : 1u) &&
        std::all_of(_stepTimes.begin(), _stepTimes.end(), [](double t) { return std::isfinite(t); })) {
        c << "# The data's own time of each step, one number a step, in FLOWFIELD_STEP_TIME_UNITS\n"
             "# (\"UNIT since DATE\" is shown as a date in FLOWFIELD_STEP_TIME_CALENDAR).\n"
          << "FLOWFIELD_STEP_TIMES = \"";
        for (std::size_t i = 0; i < _stepTimes.size(); ++i)
            c << (i > 0 ? " " : "") << shortestText(_stepTimes[i]);
        c << "\"\n"
          << "FLOWFIELD_STEP_TIME_UNITS = " << tomlString(_stepTimeUnits) << "\n";
        if (!_stepTimeCalendar.empty())
            c << "FLOWFIELD_STEP_TIME_CALENDAR = " << tomlString(_stepTimeCalendar) << "\n";
    }
    c << "\n# Histogram under the transfer-function editor: bin counts of 512 equal bins over\n"
         "# the data range, in images/FLOWFIELD_HIST_DATA_FILE_NAME. HIST_MIN and HIST_MAX are\n"
         "# the counts drawn at the bottom and the top of the editor; the tallest bin (usually\n"
         "# the background) is clipped so that the rest stays visible.\n"
      << "FLOWFIELD_HIST_DATA_FILE_NAME = " << tomlString(HistogramName) << "\n"
      << "FLOWFIELD_HIST_MIN = 0.0\n"
      << "FLOWFIELD_HIST_MAX = " << tomlFloat(_histMax) << "\n";
    writeSourceFacts(c);
    const std::string text = c.str();

    return ozmUtil::SafeFileWriter::writeFile(path, text.data(), text.size(), error, _write);
}

void DataTreeWriter::writeSourceFacts(std::ostream& c) const
{
    c << "\n# The source (shown in the viewer's Data panel): its first file, size and type,\n"
         "# variable and units, the mean of its values (masked points left out), the count of\n"
         "# masked points, and what the conversion did to its geometry, a note each.\n";
    const std::pair<const char*, const std::string*> texts[] = {
        {"FLOWFIELD_SOURCE_FILE", &_sourceFacts.file},
        {"FLOWFIELD_SOURCE_TYPE", &_sourceFacts.type},
        {"FLOWFIELD_DATA_VARIABLE", &_sourceFacts.variable},
        {"FLOWFIELD_DATA_UNITS", &_sourceFacts.units}};
    for (const auto& text : texts) {
        // A derived quantity's units are written with the quantity: a key twice is no TOML.
        if (text.second == &_sourceFacts.units && !_quantity.empty() && !_quantityUnits.empty()) continue;
        if (!text.second->empty()) c << text.first << " = " << tomlString(*text.second) << "\n";
    }
    double average = 0.0;
    if (mean(average) && inFloat(average)) c << "FLOWFIELD_DATA_MEAN = " << tomlFloat(float(average)) << "\n";
    c << "FLOWFIELD_DATA_MASKED = " << _masked << "\n";
    for (std::size_t i = 0; i < _sourceFacts.notes.size(); ++i)
        c << "FLOWFIELD_SOURCE_NOTE_" << (i + 1) << " = " << tomlString(_sourceFacts.notes[i]) << "\n";
}

bool DataTreeWriter::copyShaders(std::string& error)
{
    _missingShaders.clear();
    const fs::path target = fs::path(_stage) / "shader";
    for (const char* name : ShaderFiles) {
        const fs::path source = fs::path(_shaderDir) / name;
        std::error_code ec;
        if (!fs::is_regular_file(source, ec)) {
            // A warning: the user can copy it in later.
            _missingShaders.emplace_back(name);
            continue;
        }
        // A shader that is there but cannot be copied (a full disk) is an error, not a
        // missing file: an empty or cut shader would only fail in the viewer.
        const fs::path copy = target / name;
        std::ifstream in(source, std::ios::binary);
        const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        if (!in.is_open() || in.bad()) {
            error = "cannot copy shader " + source.string() + " to " + copy.string() + ": cannot read it";
            return false;
        }
        std::string why;
        if (!ozmUtil::SafeFileWriter::writeFile(copy.string(), text.data(), text.size(), why, _write)) {
            // The writer's "cannot write PATH: reason" as the reason alone.
            const std::string prefix = "cannot write " + copy.string();
            if (why.compare(0, prefix.size(), prefix) == 0) why.erase(0, prefix.size());
            error = "cannot copy shader " + source.string() + " to " + copy.string() +
                    (why.empty() ? std::string(": the copy is incomplete") : why);
            return false;
        }
    }
    return true;
}

bool DataTreeWriter::commit(std::string& error)
{
    const std::string target = dataRoot();
    std::error_code ec;
    if (fs::symlink_status(target, ec).type() == fs::file_type::not_found) {
        if (::rename(_stage.c_str(), target.c_str()) != 0) {
            error = "cannot move the new tree to " + target + ": " + std::strerror(errno);
            return false;
        }
        _stage.clear();
        return true;
    }
    // Swap the new tree and the old one in one step; the old one then goes.
    if (::renameat2(AT_FDCWD, _stage.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) != 0) {
        // File systems without the exchange: the old tree aside, the new one in, the old one gone.
        const std::string old = _stage + "-old";
        if (::rename(target.c_str(), old.c_str()) != 0) {
            error = "cannot replace " + target + ": " + std::strerror(errno);
            return false;
        }
        if (::rename(_stage.c_str(), target.c_str()) != 0) {
            error = "cannot move the new tree to " + target + ": " + std::strerror(errno);
            ::rename(old.c_str(), target.c_str());
            return false;
        }
        fs::remove_all(old, ec);
        _stage.clear();
        return true;
    }
    fs::remove_all(_stage, ec); // the old tree now
    _stage.clear();
    return true;
}

void DataTreeWriter::shownRange(float& lo, float& hi) const
{
    // A tree without any value (all masked) or of one constant value still needs a range the
    // shader can divide by.
    lo = _dataMin;
    hi = _dataMax;
    if (!_haveRange) {
        lo = 0.f;
        hi = 1.f;
    } else if (!(hi > lo)) {
        constantRange(lo, lo, hi);
    }
}

bool DataTreeWriter::publish(unsigned int steps, std::string& error)
{
    if (!_series || _stage.empty() || _volumeFiles.empty() || _published) {
        error = "only a series being written, with a first step, can be shown early";
        return false;
    }
    const fs::path link = dataRoot();
    std::error_code ec;
    if (fs::symlink_status(link, ec).type() != fs::file_type::not_found) {
        error = "an earlier tree is at " + link.string();
        return false;
    }
    // The range of the steps so far goes into the files; the one counted goes on from the
    // values themselves.
    const float seenMin = _dataMin;
    const float seenMax = _dataMax;
    shownRange(_dataMin, _dataMax);
    _announcedSteps = std::max(steps, stepCount());
    const std::string marker =
        stagePath(std::string("osgQuillOut/") + ozmUtil::RingCallback::writingMarkerName());
    bool ok = writeHistogram(error) && writeConfig(error) && copyShaders(error) &&
              ozmUtil::SafeFileWriter::writeFile(marker, "", 0, error, _write);
    _dataMin = seenMin;
    _dataMax = seenMax;
    _announcedSteps = 0;
    if (ok) {
        fs::create_directory_symlink(fs::path(_stage).filename(), link, ec);
        if (ec) {
            error = "cannot link " + link.string() + " to the tree being written: " + ec.message();
            ok = false;
        }
    }
    if (!ok) {
        // The stage goes on as if it had not been shown (finish() writes the rest again).
        fs::remove(marker, ec);
        return false;
    }
    _published = true;
    return true;
}

bool DataTreeWriter::finish(std::string& error)
{
    if (_volumeFiles.empty()) {
        error = "no volume was written";
        return false;
    }
    shownRange(_dataMin, _dataMax);
    if (_stage.empty()) {
        error = "the tree is not prepared";
        return false;
    }
    if (!(writeHistogram(error) && writeConfig(error) && copyShaders(error))) return false;
    // Every step is there: a viewer of the early tree no longer waits for missing ones.
    std::error_code ec;
    if (_published &&
        !fs::remove(stagePath(std::string("osgQuillOut/") + ozmUtil::RingCallback::writingMarkerName()),
                    ec) &&
        ec) {
        error = "cannot finish the tree at " + _stage + ": " + ec.message();
        return false;
    }
    return commit(error);
}

} // namespace ozmTools
