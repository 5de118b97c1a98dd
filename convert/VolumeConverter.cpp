#include "convert/VolumeConverter.h"

#include "convert/FloatVolume.h"
#include "convert/GridGeometry.h"
#include "convert/Hdf5VolumeSource.h"
#include "convert/NetCdfVolumeSource.h"
#include "readers/RegisterReaders.h"
#include "readers/VolumeGeometry.h"
#include "readers/VolumeHeader.h"

#include <osg/Notify>
#include <osgDB/FileUtils>
#include <osgDB/ReadFile>
#include <osgDB/Registry>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <system_error>
#include <utility>

namespace fs = std::filesystem;

namespace ozmTools {

namespace {

template <typename T>
void widen(const unsigned char* data, std::size_t i, double& out)
{
    T v;
    std::memcpy(&v, data + i * sizeof(T), sizeof(T));
    out = static_cast<double>(v);
}

bool elementReader(GLenum type, void (*&read)(const unsigned char*, std::size_t, double&))
{
    switch (type) {
    case GL_UNSIGNED_BYTE: read = widen<std::uint8_t>; return true;
    case GL_BYTE: read = widen<std::int8_t>; return true;
    case GL_UNSIGNED_SHORT: read = widen<std::uint16_t>; return true;
    case GL_SHORT: read = widen<std::int16_t>; return true;
    case GL_UNSIGNED_INT: read = widen<std::uint32_t>; return true;
    case GL_INT: read = widen<std::int32_t>; return true;
    case GL_FLOAT: read = widen<float>; return true;
    case GL_DOUBLE: read = widen<double>; return true;
    default: return false;
    }
}

std::string typeName(GLenum type)
{
    switch (type) {
    case GL_UNSIGNED_BYTE: return "uint8";
    case GL_BYTE: return "int8";
    case GL_UNSIGNED_SHORT: return "uint16";
    case GL_SHORT: return "int16";
    case GL_UNSIGNED_INT: return "uint32";
    case GL_INT: return "int32";
    case GL_FLOAT: return "float";
    case GL_DOUBLE: return "double";
    default: {
        std::ostringstream s;
        s << "type 0x" << std::hex << type;
        return s.str();
    }
    }
}

std::string sizeText(int s, int t, int r)
{
    return std::to_string(s) + "x" + std::to_string(t) + "x" + std::to_string(r);
}

std::string stepsText(unsigned int n)
{
    return std::to_string(n) + (n == 1 ? " step" : " steps");
}

} // namespace

VolumeConverter::VolumeConverter(std::string outRoot) : _out(std::move(outRoot)) {}

std::string VolumeConverter::describe(const osg::Image& image)
{
    const unsigned int channels = osg::Image::computeNumComponents(image.getPixelFormat());
    std::string text = sizeText(image.s(), image.t(), image.r()) + " " + typeName(image.getDataType());
    if (channels != 1) text += " with " + std::to_string(channels) + " channels";
    return text;
}

osg::ref_ptr<osg::Image> VolumeConverter::toScalarFloat(const osg::Image& image, std::string& error)
{
    const GLenum format = image.getPixelFormat();
    unsigned int channels = 0;
    switch (format) {
    case GL_LUMINANCE:
    case GL_ALPHA:
    case GL_RED:
    case GL_INTENSITY: channels = 1; break;
    case GL_LUMINANCE_ALPHA:
    case GL_RG: channels = 2; break;
    case GL_RGB:
    case GL_BGR: channels = 3; break;
    case GL_RGBA:
    case GL_BGRA: channels = 4; break;
    default: {
        std::ostringstream s;
        s << "unsuitable pixel format 0x" << std::hex << format;
        error = s.str();
        return nullptr;
    }
    }
    void (*read)(const unsigned char*, std::size_t, double&) = nullptr;
    if (!elementReader(image.getDataType(), read)) {
        error = "unsuitable data type " + typeName(image.getDataType());
        return nullptr;
    }
    if (image.s() <= 0 || image.t() <= 0 || image.r() <= 0 || !image.data()) {
        error = "the image holds no voxels";
        return nullptr;
    }

    std::string why;
    osg::ref_ptr<osg::Image> out = FloatVolume::allocate(image.s(), image.t(), image.r(), why);
    if (!out) {
        error = "its float copy: " + why;
        return nullptr;
    }
    float* dst = reinterpret_cast<float*>(out->data());
    for (int r = 0; r < image.r(); ++r) {
        for (int t = 0; t < image.t(); ++t) {
            // Rows may be padded (packing); read each one where the image says it starts.
            const unsigned char* row = image.data(0, t, r);
            for (int s = 0; s < image.s(); ++s) {
                double sum = 0.0, v = 0.0;
                for (unsigned int c = 0; c < channels; ++c) {
                    read(row, static_cast<std::size_t>(s) * channels + c, v);
                    sum += v * v;
                }
                if (channels == 1) {
                    *dst++ = static_cast<float>(v);
                } else {
                    *dst++ = static_cast<float>(std::sqrt(sum));
                }
            }
        }
    }
    return out;
}

bool VolumeConverter::addStep(const osg::Image& volume, const std::string& file, const std::string& kind,
                              std::string& error)
{
    if (_firstFile.empty()) {
        _firstFile = file;
        _firstKind = kind;
    } else if (kind != _firstKind) {
        error = file + ": " + kind + " differs from the first file's " + _firstKind + " (" + _firstFile +
                "); the steps of a series must be of one size and type";
        return false;
    }
    if (!_writer->addVolume(volume, error)) {
        error = file + ": " + error;
        return false;
    }
    ++_done;
    return true;
}

void VolumeConverter::note(const std::string& text)
{
    if (std::find(_notes.begin(), _notes.end(), text) == _notes.end()) _notes.push_back(text);
}

void VolumeConverter::warn(const std::string& text)
{
    if (std::find(_warnings.begin(), _warnings.end(), text) != _warnings.end()) return;
    _warnings.push_back(text);
    osg::notify(osg::WARN) << "VolumeConverter::convert(): " << text << std::endl;
}

bool VolumeConverter::checkSpacing(const osg::Vec3d& spacing, const std::string& file, std::string& error)
{
    if (!_haveSpacing) {
        _spacing = spacing;
        _haveSpacing = true;
        return true;
    }
    for (int i = 0; i < 3; ++i) {
        if (std::fabs(spacing[i] - _spacing[i]) > 1e-6 * std::fabs(_spacing[i])) {
            std::ostringstream why;
            why << file << ": voxel spacing (" << spacing.x() << ", " << spacing.y() << ", " << spacing.z()
                << ") differs from the first file's (" << _spacing.x() << ", " << _spacing.y() << ", "
                << _spacing.z() << ") (" << _firstFile << "); the steps of a series must be of one geometry";
            error = why.str();
            return false;
        }
    }
    return true;
}

bool VolumeConverter::fitsFloat(float exaggeration, std::string& error) const
{
    // The box as the viewer will build it: dimensions times spacing, z exaggerated.
    const std::array<int, 3> d = _writer->dimensions();
    const std::array<std::uint64_t, 3> dims{{static_cast<std::uint64_t>(d[0]),
                                             static_cast<std::uint64_t>(d[1]),
                                             static_cast<std::uint64_t>(d[2])}};
    std::string why;
    if (ozmIO::floatGeometryFault({{_spacing.x(), _spacing.y(), _spacing.z()}}, dims, why) >= 0) {
        std::ostringstream text;
        text << _firstFile << ": voxel spacing (" << _spacing.x() << ", " << _spacing.y() << ", "
             << _spacing.z() << "): " << why;
        error = text.str();
        return false;
    }
    const double z = _spacing.z() * static_cast<double>(exaggeration);
    if (ozmIO::floatGeometryFault({{_spacing.x(), _spacing.y(), z}}, dims, why) >= 0) {
        std::ostringstream text;
        text << "vertical exaggeration " << exaggeration << " on a z spacing of " << _spacing.z() << ": "
             << why;
        error = text.str();
        return false;
    }
    return true;
}

bool VolumeConverter::checkInput(const std::string& file, std::string& error) const
{
    if (file == "-") {
        error = "-: reading a volume from standard input is not supported; name a file";
        return false;
    }
    std::error_code ec;
    const fs::file_status status = fs::status(file, ec);
    if (!fs::exists(status)) {
        // There but out of reach (a folder that cannot be searched, a loop of links): say why.
        error = file + ": " +
                (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory
                     ? ec.message()
                     : std::string("no such file"));
        return false;
    }
    if (!fs::is_regular_file(status)) {
        error = file +
                (fs::is_directory(status) ? ": is a directory, not a volume file" : ": not a regular file");
        return false;
    }
    // The readers would take a file they cannot open for one of no known kind.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = file + ": " + std::error_code(errno, std::generic_category()).message();
        return false;
    }
    ::close(fd);
    // The new tree replaces the old one at the end: an input inside it would be lost (and a
    // series reordered into itself would be made of copies of one step).
    const fs::path tree = fs::weakly_canonical(fs::path(_out) / "osgVelk", ec);
    const fs::path input = fs::weakly_canonical(file, ec);
    const fs::path rel = input.lexically_relative(tree);
    if (!ec && !rel.empty() && *rel.begin() != "..") {
        error = file + ": is a file of the output tree " + (fs::path(_out) / "osgVelk").string() +
                ", which the conversion replaces; write the new tree elsewhere";
        return false;
    }
    return true;
}

std::string VolumeConverter::readFailure(const std::string& file,
                                         const osgDB::ReaderWriter::ReadResult& result)
{
    std::string reason = result.message();
    // The volume readers name the path themselves; the caller names the file once.
    const std::string path = osgDB::findDataFile(file);
    for (const std::string& prefix : {path + ": ", file + ": "}) {
        if (!prefix.empty() && reason.compare(0, prefix.size(), prefix) == 0) reason.erase(0, prefix.size());
    }
    if (!reason.empty()) return reason;
    if (result.status() == osgDB::ReaderWriter::ReadResult::FILE_NOT_HANDLED ||
        result.status() == osgDB::ReaderWriter::ReadResult::NOT_IMPLEMENTED)
        return "cannot be read as a volume (no reader for this kind of file)";
    return "cannot be read as a volume (unknown format or a bad file)";
}

bool VolumeConverter::cancelled(std::string& error) const
{
    if (!(_cancel && *_cancel) && !(_cancelRequest && _cancelRequest->load())) return false;
    error = "interrupted; the tree in " + _out + " is left as it was";
    return true;
}

bool VolumeConverter::addImageStep(const osg::Image& image, const std::string& file, std::string& error)
{
    std::string why;
    osg::ref_ptr<osg::Image> volume = toScalarFloat(image, why);
    if (!volume) {
        error = file + ": " + why;
        return false;
    }
    osg::Vec3d spacing(1.0, 1.0, 1.0);
    if (ozmIO::VolumeGeometry::spacing(image, spacing)) {
        std::ostringstream line;
        line << "voxel spacing " << spacing.x() << " x " << spacing.y() << " x " << spacing.z()
             << (_raw.isSet() ? " from --raw-spacing" : " from the file");
        note(line.str());
    }
    if (!checkSpacing(spacing, file, error)) return false;
    const std::string order = ozmIO::VolumeGeometry::axisOrder(image);
    if (!order.empty()) {
        note(std::string("put the file's axes in the viewer's order: its first, second and third became ") +
             order[0] + ", " + order[1] + " and " + order[2] + " to follow its axis directions");
    }
    if (const unsigned int flipped = ozmIO::VolumeGeometry::flippedAxes(image)) {
        note("flipped " + ozmIO::VolumeGeometry::axisNames(flipped) +
             " to follow the file's axis directions, so that up is up");
    }
    _channels = std::max(_channels, osg::Image::computeNumComponents(image.getPixelFormat()));
    return addStep(*volume, file, describe(image), error);
}

bool VolumeConverter::addRawStep(const std::string& file, std::string& error)
{
    std::string why;
    std::uint64_t trailing = 0;
    osg::ref_ptr<osg::Image> image = _raw.read(file, trailing, why);
    if (!image) {
        error = file + ": " + why;
        return false;
    }
    if (trailing > 0) {
        warn(file + ": " + std::to_string(trailing) + " bytes after the " + std::to_string(_raw.dataBytes()) +
             " of the raw layout " + _raw.describe() + " are not read");
    }
    return addImageStep(*image, file, error);
}

bool VolumeConverter::addHdf5Step(const std::string& file, const std::string& shown,
                                  const std::string& dataset, const XdmfDescription::Step* grid,
                                  std::string& error)
{
    Hdf5VolumeSource source;
    std::string why;
    if (!source.open(file, dataset, why)) {
        error = shown + ": " + why;
        return false;
    }
    const std::array<int, 3> d = source.dimensions();
    if (grid != nullptr && d != grid->dimensions) {
        error = shown + ": the dataset is " + sizeText(d[0], d[1], d[2]) + ", the grid " +
                sizeText(grid->dimensions[0], grid->dimensions[1], grid->dimensions[2]);
        return false;
    }
    osg::Vec3d spacing = source.spacing();
    std::ostringstream line;
    if (grid != nullptr) {
        spacing = grid->spacing;
        line << "voxel spacing " << spacing.x() << " x " << spacing.y() << " x " << spacing.z()
             << " and origin (" << grid->origin.x() << ", " << grid->origin.y() << ", " << grid->origin.z()
             << ") from the XDMF geometry (the tree keeps no origin)";
    } else if (!source.spacingAttribute().empty()) {
        line << "voxel spacing " << spacing.x() << " x " << spacing.y() << " x " << spacing.z()
             << " from the attribute " << source.spacingAttribute();
    } else {
        line << "no spacing attribute (spacing, element_size_um) on dataset \"" << source.datasetName()
             << "\" or its group: voxels are cubes";
    }
    note(line.str());
    if (grid == nullptr && source.hasOrigin()) {
        std::ostringstream origin;
        origin << "origin (" << source.origin().x() << ", " << source.origin().y() << ", "
               << source.origin().z() << ") from the attribute origin (the tree keeps no origin)";
        note(origin.str());
    }
    if (!checkSpacing(spacing, shown, error)) return false;
    unsigned long long masked = 0;
    osg::ref_ptr<osg::Image> volume = source.read(masked, why);
    if (!volume) {
        error = shown + ": " + why;
        return false;
    }
    return addStep(*volume, shown, sizeText(d[0], d[1], d[2]) + " " + source.typeName(), error);
}

bool VolumeConverter::convert(const std::vector<std::string>& files, std::string& error)
{
    ozmIO::registerReaders();
    if (files.empty()) {
        error = "no input file";
        return false;
    }

    // A factor the box could not be drawn with is no request for the automatic one.
    if (_exaggeration != 0.f && !(std::isfinite(_exaggeration) && _exaggeration >= FLT_MIN)) {
        std::ostringstream why;
        why << "vertical exaggeration " << _exaggeration << " is not a positive number a float can hold";
        error = why.str();
        return false;
    }

    // Count the steps first: the tree is a series when there is more than one.
    _total = 0;
    std::vector<unsigned int> counted; // per netCDF or XDMF file
    for (const std::string& argument : files) {
        std::string file = argument;
        // FILE:/PATH names the dataset (or netCDF variable) with the file.
        std::string name = _variable;
        const bool named = !_raw.isSet() && Hdf5VolumeSource::splitDatasetPath(argument, file, name);
        if (!checkInput(file, error)) return false;
        // A raw file is one step of the layout, whatever it looks like.
        if (_raw.isSet()) {
            ++_total;
            continue;
        }
        if (Hdf5VolumeSource::isPlainHdf5(file) || (named && !NetCdfVolumeSource::isNetCdf(file))) {
            // Opened now, so that a wrong dataset stops the run before anything is written.
            Hdf5VolumeSource source;
            if (!source.open(file, name, error)) {
                error = file + ": " + error;
                return false;
            }
            ++_total;
        } else if (XdmfDescription::isXdmf(file)) {
            XdmfDescription xdmf;
            if (!xdmf.read(file, name, error)) {
                error = file + ": " + error;
                return false;
            }
            const auto steps = static_cast<unsigned int>(xdmf.steps().size());
            _total += steps;
            counted.push_back(steps);
        } else if (NetCdfVolumeSource::isNetCdf(file)) {
            NetCdfVolumeSource source;
            if (!source.open(file, name, error)) {
                error = file + ": " + error;
                return false;
            }
            _total += source.stepCount();
            counted.push_back(source.stepCount());
        } else {
            ++_total;
        }
    }

    _writer = std::make_unique<DataTreeWriter>(_out, _total > 1);
    std::string why;
    if (!_writer->prepare(why)) {
        error = why;
        return false;
    }
    std::ostringstream description;
    description << "Converted by velk-convert from:";
    for (const std::string& file : files)
        description << "\n  " << file;
    if (!_variable.empty()) description << "\nvariable " << _variable;
    _writer->setDescription(description.str());

    _done = 0;
    _firstFile.clear();
    _channels = 0;
    _haveSpacing = false;
    _notes.clear();
    _warnings.clear();
    _proposedExaggeration = 1.f;
    _times.clear();
    _timeUnits.clear();
    unsigned int timed = 0;
    bool timeUnitsDiffer = false;
    std::size_t netCdfFile = 0;
    for (const std::string& argument : files) {
        std::string file = argument;
        // FILE:/PATH names the dataset (or netCDF variable) with the file.
        std::string name = _variable;
        const bool named = !_raw.isSet() && Hdf5VolumeSource::splitDatasetPath(argument, file, name);
        if (_raw.isSet()) {
            if (_progress) _progress(_done, _total, file);
            if (cancelled(error) || !addRawStep(file, error)) return false;
            continue;
        }
        if (Hdf5VolumeSource::isPlainHdf5(file) || (named && !NetCdfVolumeSource::isNetCdf(file))) {
            if (_progress) _progress(_done, _total, file);
            if (cancelled(error) || !addHdf5Step(file, file, name, nullptr, error)) return false;
            continue;
        }
        if (XdmfDescription::isXdmf(file)) {
            XdmfDescription xdmf;
            if (!xdmf.read(file, name, error)) {
                error = file + ": " + error;
                return false;
            }
            const unsigned int steps = netCdfFile < counted.size() ? counted[netCdfFile++] : 0;
            if (xdmf.steps().size() != steps) {
                error = file + ": has " + stepsText(static_cast<unsigned int>(xdmf.steps().size())) +
                        " now, " + stepsText(steps) +
                        " when the files were counted; it changed during the conversion";
                return false;
            }
            for (const XdmfDescription::Step& step : xdmf.steps()) {
                if (_progress) _progress(_done, _total, step.file);
                if (cancelled(error)) return false;
                if (!addHdf5Step(step.file, file + " (" + step.file + ":" + step.dataset + ")", step.dataset,
                                 &step, error))
                    return false;
                if (step.hasTime) {
                    _times.push_back(step.time);
                    ++timed;
                }
            }
            continue;
        }
        if (NetCdfVolumeSource::isNetCdf(file)) {
            NetCdfVolumeSource source;
            if (!source.open(file, name, error)) {
                error = file + ": " + error;
                return false;
            }
            // Files that change while they are converted would make a tree of other steps.
            const unsigned int steps = netCdfFile < counted.size() ? counted[netCdfFile++] : 0;
            if (source.stepCount() != steps) {
                error = file + ": has " + stepsText(source.stepCount()) + " now, " + stepsText(steps) +
                        " when the files were counted; it changed during the conversion";
                return false;
            }
            for (const std::string& line : source.warnings())
                warn(file + ": " + line);
            const auto d = source.dimensions();
            const std::string kind = sizeText(d[0], d[1], d[2]) + " " + source.typeName();
            const GridGeometry grid({{source.axis(0), source.axis(1), source.axis(2)}}, d, _maxSize, _budget);
            if (!grid.fitsFloat(d, why)) {
                error = file + ": " + why;
                return false;
            }
            if (!checkSpacing(grid.spacing(), file, error)) return false;
            for (const std::string& line : grid.notes())
                note(line);
            for (const std::string& line : grid.warnings())
                warn(file + ": " + line);
            _proposedExaggeration = std::max(_proposedExaggeration, grid.proposedExaggeration(d));
            // Resampling can make a step larger than the file's: check its size first.
            const std::array<int, 3> g = grid.dimensions(d);
            std::uint64_t bytes = 0;
            if (!ozmIO::imageBytes(static_cast<std::uint64_t>(g[0]), static_cast<std::uint64_t>(g[1]),
                                   static_cast<std::uint64_t>(g[2]), sizeof(float), bytes, why)) {
                error = file + ": resampled onto an even grid: " + why;
                return false;
            }
            const NetCdfVolumeSource::Axis& time = source.stepAxis();
            const bool hasTimes = time.values.size() == source.stepCount();
            if (hasTimes && timed == 0) _timeUnits = time.units;
            if (hasTimes && time.units != _timeUnits) {
                warn(file + ": its times are in \"" + time.units + "\", the first file's in \"" + _timeUnits +
                     "\"; the steps' times are not kept");
                timeUnitsDiffer = true;
            }
            for (unsigned int step = 0; step < source.stepCount(); ++step) {
                if (hasTimes) {
                    _times.push_back(time.values[step]);
                    ++timed;
                }
                if (_progress) _progress(_done, _total, file);
                if (cancelled(error)) return false;
                unsigned long long masked = 0;
                osg::ref_ptr<osg::Image> volume = source.readStep(step, masked, why);
                if (!volume) {
                    error = file + ": " + why;
                    return false;
                }
                osg::ref_ptr<osg::Image> gridded = grid.apply(*volume);
                if (!gridded) {
                    error = file + ": not enough memory to resample a step";
                    return false;
                }
                if (!addStep(*gridded, file, kind, error)) return false;
            }
            continue;
        }

        if (_progress) _progress(_done, _total, file);
        if (cancelled(error)) return false;
        // The reader's own reason, not a guess.
        osgDB::ReaderWriter::ReadResult result =
            osgDB::Registry::instance()->readImage(file, osgDB::Registry::instance()->getOptions());
        osg::ref_ptr<osg::Image> image = result.getImage();
        if (!image) {
            error = file + ": " + readFailure(file, result);
            return false;
        }
        if (!addImageStep(*image, file, error)) return false;
    }
    // Times for some steps only (an XDMF file beside other files) are no time line, nor are
    // times that go back (files given out of order).
    if (timed != _done || timeUnitsDiffer) _times.clear();
    for (std::size_t i = 1; i < _times.size(); ++i) {
        if (!(_times[i] > _times[i - 1])) {
            std::ostringstream line;
            line << "the time of step " << i + 1 << " (" << _times[i] << ") does not follow the one before ("
                 << _times[i - 1] << "); the steps' times are not kept (give the files in time order)";
            warn(line.str());
            _times.clear();
        }
    }
    if (_times.empty()) _timeUnits.clear();
    if (!_times.empty()) {
        std::ostringstream line;
        line << "times of the steps" << (_timeUnits.empty() ? "" : " (" + _timeUnits + ")") << ":";
        for (double t : _times)
            line << " " << t;
        description << "\n" << line.str();
        _writer->setDescription(description.str());
    }
    if (_progress) _progress(_done, _total, "");
    // The histogram reads every step back: a stop asked for during the last step comes first.
    if (cancelled(error)) return false;
    _writer->setSpacing(_spacing);
    const float exaggeration = _exaggeration > 0.f ? _exaggeration : _proposedExaggeration;
    if (!fitsFloat(exaggeration, error)) return false;
    _writer->setVerticalExaggeration(exaggeration);
    if (exaggeration != 1.f) {
        std::ostringstream line;
        line << "vertical exaggeration " << exaggeration
             << (_exaggeration > 0.f
                     ? ""
                     : " for a longitude/latitude/depth grid (--vertical-exaggeration to change)");
        note(line.str());
    }
    return _writer->finish(error);
}

} // namespace ozmTools
