#include "convert/VolumeConverter.h"

#include "convert/FloatVolume.h"
#include "convert/GridGeometry.h"
#include "convert/Hdf5VolumeSource.h"
#include "convert/NetCdfVolumeSource.h"
#include "convert/WrfLayout.h"
#include "flow/FlowDerivation.h"
#include "readers/RegisterReaders.h"
#include "readers/VolumeGeometry.h"
#include "readers/VolumeHeader.h"
#include "readers/VtkCollectionParser.h"
#include "readers/VtkImageFile.h"

#include <osg/Notify>
#include <osgDB/FileNameUtils>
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

bool VolumeConverter::sameKind(const std::string& file, const std::string& kind, std::string& error)
{
    if (_firstFile.empty()) {
        _firstFile = file;
        _firstKind = kind;
    } else if (kind != _firstKind) {
        error = file + ": " + kind + " differs from the first file's " + _firstKind + " (" + _firstFile +
                "); the steps of a series must be of one size and type";
        return false;
    }
    return true;
}

bool VolumeConverter::addStep(const osg::Image& volume, const std::string& file, const std::string& kind,
                              std::string& error)
{
    if (!sameKind(file, kind, error)) return false;
    if (!_writers.front()->addVolume(volume, error)) {
        error = file + ": " + error;
        return false;
    }
    ++_done;
    if (_done == 1 && _total > 1 && _earlyTree && _writers.size() == 1) publishEarly();
    return true;
}

std::string VolumeConverter::description(std::size_t tree) const
{
    std::ostringstream text;
    text << "Converted by velk-convert from:";
    for (const std::string& file : _inputs)
        text << "\n  " << file;
    if (!_variable.empty()) text << "\nvariable " << _variable;
    if (!_vectorVariables.empty()) {
        text << "\nvelocity " << _vectorVariables[0] << ", " << _vectorVariables[1] << ", "
             << _vectorVariables[2];
    }
    if (!_derived.empty()) {
        text << "\nquantity " << ozmFlow::FlowQuantity::name(_derived[tree]);
        const std::string units = derivedUnits(tree);
        if (!units.empty()) text << " in " << units;
    }
    return text.str();
}

void VolumeConverter::publishEarly()
{
    // The box the finished tree will have, as far as the first file tells it.
    DataTreeWriter& writer = *_writers.front();
    writer.setDescription(description(0));
    writer.setSpacing(_spacing);
    writer.setVerticalExaggeration(_exaggeration > 0.f ? _exaggeration : _proposedExaggeration);
    std::string why;
    if (!writer.publish(_total, why)) {
        osg::notify(osg::INFO) << "VolumeConverter::convert(): the series is shown once it is converted: "
                               << why << std::endl;
        return;
    }
    _earlyTree(_writers.front()->dataRoot());
}

bool VolumeConverter::addVectorStep(const ozmFlow::VectorField& field, const std::string& file,
                                    const std::string& kind, std::string& error)
{
    if (!sameKind(file, kind, error)) return false;
    const std::array<int, 3>& d = field.dimensions();
    for (std::size_t i = 0; i < _derived.size(); ++i) {
        std::string why;
        osg::ref_ptr<osg::Image> out = FloatVolume::allocate(d[0], d[1], d[2], why);
        if (!out) {
            error = file + ": its " + ozmFlow::FlowQuantity::name(_derived[i]) + ": " + why;
            return false;
        }
        // A cancel from another thread stops a large field's derivation part way.
        if (!ozmFlow::FlowDerivation::derive(field, _derived[i], reinterpret_cast<float*>(out->data()),
                                             _cancelRequest)) {
            cancelled(error);
            return false;
        }
        if (!_writers[i]->addVolume(*out, error)) {
            error = file + ": " + error;
            return false;
        }
    }
    ++_done;
    return true;
}

std::vector<std::string> VolumeConverter::roots() const
{
    if (_derived.size() <= 1) return {_out};
    std::vector<std::string> out;
    for (ozmFlow::FlowQuantity::Kind kind : _derived)
        out.push_back((fs::path(_out) / ozmFlow::FlowQuantity::name(kind)).string());
    return out;
}

std::string VolumeConverter::derivedUnits(std::size_t tree) const
{
    if (tree >= _derived.size()) return {};
    return ozmFlow::FlowQuantity::units(_derived[tree], _velocityUnits, _lengthUnits);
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
    const std::array<int, 3> d = _writers.front()->dimensions();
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
    for (const std::string& root : roots()) {
        const fs::path tree = fs::weakly_canonical(fs::path(root) / "osgVelk", ec);
        const fs::path input = fs::weakly_canonical(file, ec);
        const fs::path rel = input.lexically_relative(tree);
        if (!ec && !rel.empty() && *rel.begin() != "..") {
            error = file + ": is a file of the output tree " + (fs::path(root) / "osgVelk").string() +
                    ", which the conversion replaces; write the new tree elsewhere";
            return false;
        }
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

bool VolumeConverter::checkGrid(const NetCdfVolumeSource& source, const GridGeometry& grid,
                                const std::string& file, std::string& error)
{
    const auto d = source.dimensions();
    std::string why;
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
    return true;
}

bool VolumeConverter::listVariables(const std::string& file,
                                    std::vector<NetCdfVolumeSource::VolumeVariable>& variables,
                                    std::string& error)
{
    variables.clear();
    if (XdmfDescription::isXdmf(file)) {
        XdmfDescription description;
        if (!description.read(file, "", error) && description.attributeNames().empty()) return false;
        for (const std::string& name : description.attributeNames())
            variables.push_back({name, {}, "", ""});
        return true;
    }
    // Before netCDF, which takes HDF5 files as netCDF-4 ones.
    if (Hdf5VolumeSource::isPlainHdf5(file)) return Hdf5VolumeSource::listDatasets(file, variables, error);
    if (NetCdfVolumeSource::isNetCdf(file))
        return NetCdfVolumeSource::listVolumeVariables(file, variables, error);
    std::string image = file;
    const std::string suffix = osgDB::getLowerCaseFileExtension(file);
    if (suffix == "pvd") {
        std::vector<ozmIO::VtkCollectionParser::Step> steps;
        if (!ozmIO::VtkCollectionParser::read(file, steps, error)) return false;
        image = steps.front().file;
    } else if (suffix != "vti" && suffix != "vtk") {
        error = "not a file of several volumes";
        return false;
    }
    ozmIO::VtkImageLayout layout;
    if (!ozmIO::VtkImageFile::readLayout(image, layout, error)) return false;
    for (const ozmIO::VtkDataArray& array : layout.arrays) {
        NetCdfVolumeSource::VolumeVariable variable;
        variable.name = array.name;
        variable.dimensions = {{"z", static_cast<std::size_t>(layout.dims[2])},
                               {"y", static_cast<std::size_t>(layout.dims[1])},
                               {"x", static_cast<std::size_t>(layout.dims[0])}};
        if (array.components > 1) variable.dimensions.emplace_back("components", array.components);
        variables.push_back(variable);
    }
    return true;
}

bool VolumeConverter::expandCollections(const std::vector<std::string>& files,
                                        std::vector<std::string>& steps, std::vector<double>& times,
                                        std::string& error) const
{
    steps.clear();
    times.clear();
    bool timed = true;
    for (const std::string& file : files) {
        if (osgDB::getLowerCaseFileExtension(file) != "pvd") {
            steps.push_back(file);
            timed = false;
            continue;
        }
        if (!checkInput(file, error)) return false;
        std::vector<ozmIO::VtkCollectionParser::Step> collection;
        std::string why;
        if (!ozmIO::VtkCollectionParser::read(file, collection, why)) {
            error = file + ": " + why;
            return false;
        }
        for (const auto& step : collection) {
            steps.push_back(step.file);
            times.push_back(step.time);
        }
    }
    if (!timed) times.clear();
    return true;
}

osg::ref_ptr<osg::Image> VolumeConverter::readImageFile(const std::string& file, std::string& error) const
{
    osg::ref_ptr<const osgDB::Options> options = osgDB::Registry::instance()->getOptions();
    const std::string suffix = osgDB::getLowerCaseFileExtension(file);
    if (!_variable.empty() && (suffix == "vti" || suffix == "vtk")) {
        // The array of a VTK image, named as a netCDF variable is.
        osg::ref_ptr<osgDB::Options> named = options ? options->cloneOptions() : new osgDB::Options;
        named->setPluginStringData(ozmIO::VtkImageFile::ArrayOption, _variable);
        options = named;
    }
    // The reader's own reason, not a guess.
    osgDB::ReaderWriter::ReadResult result = osgDB::Registry::instance()->readImage(file, options.get());
    osg::ref_ptr<osg::Image> image = result.getImage();
    if (!image) error = file + ": " + readFailure(file, result);
    return image;
}

bool VolumeConverter::noteGeometry(const osg::Image& image, const std::string& file, std::string& error)
{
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
    const unsigned int flipped = ozmIO::VolumeGeometry::flippedAxes(image);
    if (flipped) {
        note("flipped " + ozmIO::VolumeGeometry::axisNames(flipped) +
             " to follow the file's axis directions, so that up is up");
    }
    if (!_derived.empty() && (!order.empty() || flipped)) {
        warn(file + ": the velocity's components are taken along the box's x, y and z as stored, not turned "
                    "with the file's axes");
    }
    return true;
}

bool VolumeConverter::convertVectorImage(const std::string& file, std::string& error)
{
    osg::ref_ptr<osg::Image> image = readImageFile(file, error);
    if (!image) return false;
    const unsigned int channels = osg::Image::computeNumComponents(image->getPixelFormat());
    void (*read)(const unsigned char*, std::size_t, double&) = nullptr;
    if (channels != 3 || image->getPixelFormat() != GL_RGB || !elementReader(image->getDataType(), read)) {
        error = file + ": " + describe(*image) +
                ": a velocity field needs three channels (u, v, w); name three netCDF variables with "
                "--vector or give one file per component with --vector-files";
        return false;
    }
    if (image->s() <= 0 || image->t() <= 0 || image->r() <= 0 || !image->data()) {
        error = file + ": the image holds no voxels";
        return false;
    }
    if (!noteGeometry(*image, file, error)) return false;
    const std::array<int, 3> dims{{image->s(), image->t(), image->r()}};
    const std::array<double, 3> spacing{{_spacing.x(), _spacing.y(), _spacing.z()}};
    const std::size_t row = static_cast<std::size_t>(dims[0]) * 3;
    const std::size_t points =
        row / 3 * static_cast<std::size_t>(dims[1]) * static_cast<std::size_t>(dims[2]);
    // Float triples without padding are derived where they lie; anything else as a float copy.
    const bool packed =
        image->getDataType() == GL_FLOAT &&
        (dims[1] < 2 || image->data(0, 1, 0) == image->data() + row * sizeof(float)) &&
        (dims[2] < 2 || image->data(0, 0, 1) == image->data() + row * dims[1] * sizeof(float));
    if (packed) {
        const auto* triples = reinterpret_cast<const float*>(image->data());
        return addVectorStep(ozmFlow::VectorField::interleaved(dims, spacing, triples), file,
                             describe(*image), error);
    }
    std::vector<float> copy;
    try {
        copy.resize(points * 3);
    } catch (const std::bad_alloc&) {
        error = file + ": not enough memory for a float copy of the velocity";
        return false;
    }
    float* dst = copy.data();
    for (int r = 0; r < dims[2]; ++r) {
        for (int t = 0; t < dims[1]; ++t) {
            const unsigned char* src = image->data(0, t, r);
            for (std::size_t i = 0; i < row; ++i) {
                double v = 0.0;
                read(src, i, v);
                *dst++ = static_cast<float>(v);
            }
        }
    }
    return addVectorStep(ozmFlow::VectorField::interleaved(dims, spacing, copy.data()), file,
                         describe(*image), error);
}

bool VolumeConverter::convertVectorFiles(const std::string& u, const std::string& v, const std::string& w,
                                         std::string& error)
{
    const std::array<std::string, 3> files{{u, v, w}};
    std::array<osg::ref_ptr<osg::Image>, 3> volumes;
    std::string kind;
    for (int c = 0; c < 3; ++c) {
        osg::ref_ptr<osg::Image> image = readImageFile(files[c], error);
        if (!image) return false;
        if (osg::Image::computeNumComponents(image->getPixelFormat()) != 1) {
            error = files[c] + ": " + describe(*image) + ": a component of the velocity has one channel";
            return false;
        }
        std::string why;
        volumes[c] = toScalarFloat(*image, why);
        if (!volumes[c]) {
            error = files[c] + ": " + why;
            return false;
        }
        if (!noteGeometry(*image, files[c], error)) return false;
        if (c == 0) {
            kind = describe(*image);
        } else if (describe(*image) != kind) {
            error = files[c] + ": " + describe(*image) + " differs from " + files[0] + "'s " + kind +
                    "; the components of the velocity must be of one size and type";
            return false;
        }
    }
    const ozmFlow::VectorField field({{volumes[0]->s(), volumes[0]->t(), volumes[0]->r()}},
                                     {{_spacing.x(), _spacing.y(), _spacing.z()}},
                                     {{reinterpret_cast<const float*>(volumes[0]->data()),
                                       reinterpret_cast<const float*>(volumes[1]->data()),
                                       reinterpret_cast<const float*>(volumes[2]->data())}});
    return addVectorStep(field, u, kind, error);
}

bool VolumeConverter::convertVectorNetCdf(const std::string& file, unsigned int steps, std::string& error)
{
    std::array<NetCdfVolumeSource, 3> sources;
    for (std::size_t c = 0; c < 3; ++c) {
        if (!sources[c].open(file, _vectorVariables[c], error)) {
            error = file + ": " + error;
            return false;
        }
        // Files that change while they are converted would make a tree of other steps.
        if (sources[c].stepCount() != steps) {
            error = file + ": has " + stepsText(sources[c].stepCount()) + " now, " + stepsText(steps) +
                    " when the files were counted; it changed during the conversion";
            return false;
        }
        const auto d = sources[c].dimensions();
        const auto d0 = sources[0].dimensions();
        if (d != d0) {
            error = file + ": variable " + sources[c].variableName() + " is " + sizeText(d[0], d[1], d[2]) +
                    ", " + sources[0].variableName() + " " + sizeText(d0[0], d0[1], d0[2]) +
                    "; the components of the velocity must be on one grid";
            return false;
        }
        for (const std::string& line : sources[c].warnings())
            warn(file + ": " + line);
        for (const std::string& line : sources[c].notes())
            note(line);
    }
    const NetCdfVolumeSource& first = sources[0];
    const auto d = first.dimensions();
    const std::string kind = sizeText(d[0], d[1], d[2]) + " " + first.typeName();
    const GridGeometry grid({{first.axis(0), first.axis(1), first.axis(2)}}, d, _maxSize, _budget);
    if (!checkGrid(first, grid, file, error)) return false;
    if (_velocityUnits.empty()) {
        std::vector<NetCdfVolumeSource::VolumeVariable> variables;
        std::string why;
        if (NetCdfVolumeSource::listVolumeVariables(file, variables, why)) {
            for (const NetCdfVolumeSource::VolumeVariable& variable : variables) {
                if (variable.name == first.variableName()) _velocityUnits = variable.units;
            }
        }
    }
    if (_lengthUnits.empty()) {
        // Degrees of longitude and latitude have become metres on the sphere.
        if (grid.geographic()) {
            _lengthUnits = "m";
        } else if (first.axis(0).units == first.axis(1).units && first.axis(1).units == first.axis(2).units) {
            _lengthUnits = first.axis(0).units;
        }
    }
    for (unsigned int step = 0; step < steps; ++step) {
        if (_progress) _progress(_done, _total, file);
        if (cancelled(error)) return false;
        std::array<osg::ref_ptr<osg::Image>, 3> volumes;
        for (std::size_t c = 0; c < 3; ++c) {
            unsigned long long masked = 0;
            std::string why;
            osg::ref_ptr<osg::Image> volume = sources[c].readStep(step, masked, why);
            if (!volume) {
                error = file + ": " + why;
                return false;
            }
            volumes[c] = grid.apply(*volume);
            if (!volumes[c]) {
                error = file + ": not enough memory to resample a step";
                return false;
            }
        }
        const ozmFlow::VectorField field({{volumes[0]->s(), volumes[0]->t(), volumes[0]->r()}},
                                         {{_spacing.x(), _spacing.y(), _spacing.z()}},
                                         {{reinterpret_cast<const float*>(volumes[0]->data()),
                                           reinterpret_cast<const float*>(volumes[1]->data()),
                                           reinterpret_cast<const float*>(volumes[2]->data())}});
        if (!addVectorStep(field, file, kind, error)) return false;
    }
    return true;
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
    osg::ref_ptr<osg::Image> volume = toScalarFloat(*image, why);
    if (!volume) {
        error = file + ": " + why;
        return false;
    }
    if (!noteGeometry(*image, file, error)) return false;
    return addStep(*volume, file, describe(*image), error);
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

void VolumeConverter::addNetCdfTimes(const NetCdfVolumeSource& source, const std::string& file,
                                     std::vector<double>& times, std::string& units, std::string& calendar,
                                     bool& timed)
{
    const NetCdfVolumeSource::Axis& time = source.stepAxis();
    if (timed && !time.problem.empty()) {
        note("the time axis \"" + time.name + "\" of " + file + " " + time.problem +
             "; the steps' times are left out");
    }
    if (!timed || time.values.size() != source.stepCount()) {
        timed = false;
        return;
    }
    if (times.empty()) {
        units = time.units;
        calendar = source.stepCalendar();
        times = time.values;
        return;
    }
    std::vector<double> values = time.values;
    long long origin = 0, first = 0;
    // Each WRF file counts from its own first date: the run's series counts from the first file's.
    if (source.isWrf() && time.units != units && WrfLayout::unitsOrigin(time.units, origin) &&
        WrfLayout::unitsOrigin(units, first)) {
        for (double& v : values)
            v += static_cast<double>(origin - first);
    } else if (time.units != units) {
        warn(file + ": its times are in \"" + time.units + "\", the first file's in \"" + units +
             "\"; the steps' times are left out");
        timed = false;
    } else if (source.stepCalendar() != calendar) {
        const auto named = [](const std::string& c) { return c.empty() ? std::string("standard") : c; };
        warn(file + ": its times are in the calendar \"" + named(source.stepCalendar()) +
             "\", the first file's in \"" + named(calendar) + "\"; the steps' times are left out");
        timed = false;
    }
    times.insert(times.end(), values.begin(), values.end());
}

bool VolumeConverter::convert(const std::vector<std::string>& inputs, std::string& error)
{
    ozmIO::registerReaders();
    if (inputs.empty()) {
        error = "no input file";
        return false;
    }
    _inputs = inputs;
    // A collection stands for its data sets, in the order of their times.
    std::vector<std::string> files;
    std::vector<double> collectionTimes;
    if (!expandCollections(inputs, files, collectionTimes, error)) return false;

    // A factor the box could not be drawn with is no request for the automatic one.
    if (_exaggeration != 0.f && !(std::isfinite(_exaggeration) && _exaggeration >= FLT_MIN)) {
        std::ostringstream why;
        why << "vertical exaggeration " << _exaggeration << " is not a positive number a float can hold";
        error = why.str();
        return false;
    }

    // A velocity field without a quantity named shows its speed.
    if (_derived.empty() && (!_vectorVariables.empty() || _vectorFiles))
        _derived = {ozmFlow::FlowQuantity::Speed};
    const bool vector = !_derived.empty();
    if (!_vectorVariables.empty() && _vectorVariables.size() != 3) {
        error = "a velocity field is named by three netCDF variables (u, v, w), not " +
                std::to_string(_vectorVariables.size());
        return false;
    }
    if (_vectorFiles && files.size() % 3 != 0) {
        error = std::to_string(files.size()) + " files do not make steps of three components (u, v, w)";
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
        const bool hdf5 = !_raw.isSet() && (Hdf5VolumeSource::isPlainHdf5(file) ||
                                            (named && !NetCdfVolumeSource::isNetCdf(file)));
        if (vector && (_raw.isSet() || hdf5 || XdmfDescription::isXdmf(file))) {
            error = file + ": a velocity field is read from netCDF variables or from image files";
            return false;
        }
        // A raw file is one step of the layout, whatever it looks like (the last branch).
        if (hdf5) {
            // Opened now, so that a wrong dataset stops the run before anything is written.
            Hdf5VolumeSource source;
            if (!source.open(file, name, error)) {
                error = file + ": " + error;
                return false;
            }
            ++_total;
        } else if (!_raw.isSet() && XdmfDescription::isXdmf(file)) {
            XdmfDescription xdmf;
            if (!xdmf.read(file, name, error)) {
                error = file + ": " + error;
                return false;
            }
            const auto steps = static_cast<unsigned int>(xdmf.steps().size());
            _total += steps;
            counted.push_back(steps);
        } else if (!_raw.isSet() && NetCdfVolumeSource::isNetCdf(file)) {
            if (vector && _vectorVariables.empty()) {
                error = file + ": name the velocity's three variables of a netCDF file with --vector u,v,w";
                return false;
            }
            const std::vector<std::string> names = vector ? _vectorVariables : std::vector<std::string>{name};
            unsigned int steps = 0;
            for (std::size_t c = 0; c < names.size(); ++c) {
                NetCdfVolumeSource source;
                if (!source.open(file, names[c], error)) {
                    error = file + ": " + error;
                    return false;
                }
                if (c > 0 && source.stepCount() != steps) {
                    error = file + ": variable " + source.variableName() + " has " +
                            stepsText(source.stepCount()) + ", " + names[0] + " " + stepsText(steps) +
                            "; the components of the velocity must have one time";
                    return false;
                }
                steps = source.stepCount();
            }
            _total += steps;
            counted.push_back(steps);
        } else if (!_vectorVariables.empty()) {
            error = file + ": is not netCDF; --vector names netCDF variables (--vector-files takes other "
                           "files three at a time)";
            return false;
        } else {
            ++_total;
        }
    }
    if (_vectorFiles) _total = static_cast<unsigned int>(files.size() / 3);

    _writers.clear();
    for (const std::string& root : roots()) {
        _writers.push_back(std::make_unique<DataTreeWriter>(root, _total > 1));
        std::string why;
        if (!_writers.back()->prepare(why)) {
            error = why;
            return false;
        }
    }

    _done = 0;
    _firstFile.clear();
    _channels = 0;
    _haveSpacing = false;
    _notes.clear();
    _warnings.clear();
    _velocityUnits.clear();
    _scalarVariable.clear();
    _scalarUnits.clear();
    _lengthUnits.clear();
    _proposedExaggeration = 1.f;
    std::string why;
    if (_vectorFiles) {
        for (std::size_t i = 0; i + 2 < files.size(); i += 3) {
            if (_progress) _progress(_done, _total, files[i]);
            if (cancelled(error)) return false;
            if (!convertVectorFiles(files[i], files[i + 1], files[i + 2], error)) return false;
        }
    }
    std::size_t netCdfFile = 0;
    // The data's time of each step, when every file has a time axis of the same units.
    std::vector<double> times;
    std::string timeUnits, timeCalendar;
    bool timed = !_vectorFiles;
    for (const std::string& argument : _vectorFiles ? std::vector<std::string>{} : files) {
        std::string file = argument;
        // FILE:/PATH names the dataset (or netCDF variable) with the file.
        std::string name = _variable;
        const bool named = !_raw.isSet() && Hdf5VolumeSource::splitDatasetPath(argument, file, name);
        if (_raw.isSet()) {
            timed = false;
            if (_progress) _progress(_done, _total, file);
            if (cancelled(error) || !addRawStep(file, error)) return false;
            continue;
        }
        if (Hdf5VolumeSource::isPlainHdf5(file) || (named && !NetCdfVolumeSource::isNetCdf(file))) {
            timed = false;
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
            // An XDMF file's times carry no units: they join only times without units.
            if (timed && !times.empty() && !timeUnits.empty()) {
                note("the times of " + file + " have no units, the first file's are \"" + timeUnits +
                     "\"; the steps' times are left out");
                timed = false;
            }
            for (const XdmfDescription::Step& step : xdmf.steps()) {
                if (_progress) _progress(_done, _total, step.file);
                if (cancelled(error)) return false;
                if (!addHdf5Step(step.file, file + " (" + step.file + ":" + step.dataset + ")", step.dataset,
                                 &step, error))
                    return false;
                if (step.hasTime)
                    times.push_back(step.time);
                else
                    timed = false;
            }
            continue;
        }
        if (NetCdfVolumeSource::isNetCdf(file)) {
            const unsigned int steps = netCdfFile < counted.size() ? counted[netCdfFile++] : 0;
            if (vector) {
                if (!convertVectorNetCdf(file, steps, error)) return false;
                NetCdfVolumeSource u;
                if (u.open(file, _vectorVariables[0], why)) {
                    addNetCdfTimes(u, file, times, timeUnits, timeCalendar, timed);
                } else {
                    timed = false;
                }
                continue;
            }
            NetCdfVolumeSource source;
            if (!source.open(file, name, error)) {
                error = file + ": " + error;
                return false;
            }
            // Files that change while they are converted would make a tree of other steps.
            if (source.stepCount() != steps) {
                error = file + ": has " + stepsText(source.stepCount()) + " now, " + stepsText(steps) +
                        " when the files were counted; it changed during the conversion";
                return false;
            }
            for (const std::string& line : source.warnings())
                warn(file + ": " + line);
            for (const std::string& line : source.notes())
                note(line);
            addNetCdfTimes(source, file, times, timeUnits, timeCalendar, timed);
            const auto d = source.dimensions();
            const std::string kind = sizeText(d[0], d[1], d[2]) + " " + source.typeName();
            const GridGeometry grid({{source.axis(0), source.axis(1), source.axis(2)}}, d, _maxSize, _budget);
            if (!checkGrid(source, grid, file, error)) return false;
            if (_scalarVariable.empty()) {
                _scalarVariable = source.variableName();
                std::vector<NetCdfVolumeSource::VolumeVariable> variables;
                std::string unlisted;
                if (NetCdfVolumeSource::listVolumeVariables(file, variables, unlisted)) {
                    for (const NetCdfVolumeSource::VolumeVariable& variable : variables) {
                        if (variable.name == _scalarVariable) _scalarUnits = variable.units;
                    }
                }
            }
            for (unsigned int step = 0; step < source.stepCount(); ++step) {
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

        timed = false;
        if (_progress) _progress(_done, _total, file);
        if (cancelled(error)) return false;
        if (vector) {
            if (!convertVectorImage(file, error)) return false;
            continue;
        }
        osg::ref_ptr<osg::Image> image = readImageFile(file, error);
        if (!image) return false;
        osg::ref_ptr<osg::Image> volume = toScalarFloat(*image, why);
        if (!volume) {
            error = file + ": " + why;
            return false;
        }
        if (!noteGeometry(*image, file, error)) return false;
        _channels = std::max(_channels, osg::Image::computeNumComponents(image->getPixelFormat()));
        if (!addStep(*volume, file, describe(*image), error)) return false;
    }
    if (_progress) _progress(_done, _total, "");
    // The histogram reads every step back: a stop asked for during the last step comes first.
    if (cancelled(error)) return false;
    // Times that go back (files given out of order) are no time line.
    for (std::size_t i = 1; timed && i < times.size(); ++i) {
        if (!(times[i] > times[i - 1])) {
            std::ostringstream line;
            line << "the time of step " << i + 1 << " (" << times[i] << ") does not follow the one before ("
                 << times[i - 1] << "); the steps' times are left out (give the files in time order)";
            warn(line.str());
            timed = false;
        }
    }
    if (collectionTimes.size() == _total && _total > 1) {
        times = collectionTimes;
        timeUnits.clear();
        timeCalendar.clear();
        timed = true;
        std::ostringstream line;
        line << "step times " << times.front() << " to " << times.back() << " from the collection";
        note(line.str());
    }
    const float exaggeration = _exaggeration > 0.f ? _exaggeration : _proposedExaggeration;
    if (!fitsFloat(exaggeration, error)) return false;
    if (exaggeration != 1.f) {
        std::ostringstream line;
        line << "vertical exaggeration " << exaggeration
             << (_exaggeration > 0.f
                     ? ""
                     : " for a longitude/latitude/depth grid (--vertical-exaggeration to change)");
        note(line.str());
    }
    _times = timed && times.size() == _done ? times : std::vector<double>();
    _timeUnits = _times.empty() ? std::string() : timeUnits;
    for (std::size_t i = 0; i < _writers.size(); ++i) {
        _writers[i]->setDescription(description(i));
        if (vector) _writers[i]->setQuantity(ozmFlow::FlowQuantity::name(_derived[i]), derivedUnits(i));
        DataTreeWriter::SourceFacts facts;
        facts.file = _firstFile;
        facts.type = _firstKind;
        facts.variable = vector ? ozmFlow::FlowQuantity::name(_derived[i])
                                : (_variable.empty() ? _scalarVariable : _variable);
        facts.units = vector ? derivedUnits(i) : _scalarUnits;
        facts.notes = _notes;
        _writers[i]->setSourceFacts(facts);
        _writers[i]->setSpacing(_spacing);
        if (timed) _writers[i]->setStepTimes(times, timeUnits, timeCalendar);
        _writers[i]->setVerticalExaggeration(exaggeration);
        if (!_writers[i]->finish(error)) return false;
    }
    return true;
}

} // namespace ozmTools
