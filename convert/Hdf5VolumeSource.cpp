#include "convert/Hdf5VolumeSource.h"

#include "convert/FloatVolume.h"
#include "convert/LibraryLock.h"
#include "readers/VolumeHeader.h"

#include <hdf5.h>

#include <osgDB/FileNameUtils>

#include <climits>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <utility>

namespace ozmTools {

namespace {

// Datasets listed at most: a file of more is no file of a few volumes to choose from.
const std::size_t MaxListed = 10000;

// As for netCDF-4: the library's error stack stays off the terminal, in every calling thread.
void quietHdf5()
{
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
}

// The innermost message of the library's error stack: the check that failed.
std::string hdf5Reason()
{
    std::string reason;
    H5Ewalk2(
        H5E_DEFAULT, H5E_WALK_UPWARD,
        [](unsigned n, const H5E_error2_t* entry, void* data) -> herr_t {
            if (n == 0 && entry != nullptr && entry->desc != nullptr)
                *static_cast<std::string*>(data) = entry->desc;
            return 0;
        },
        &reason);
    H5Eclear2(H5E_DEFAULT);
    return reason.empty() ? std::string("unknown error") : reason;
}

long long fileSize(const std::string& path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : -1;
}

class Handle
{
public:
    explicit Handle(hid_t id, herr_t (*closer)(hid_t)) : _id(id), _close(closer) {}
    ~Handle()
    {
        if (_id >= 0) _close(_id);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    hid_t get() const { return _id; }
    bool valid() const { return _id >= 0; }

private:
    hid_t _id;
    herr_t (*_close)(hid_t);
};

// The file, or -1 with the library's reason (taken before the next call clears it).
hid_t openFile(const std::string& path, std::string& reason)
{
    // Objects still open when the file closes would keep it open.
    const Handle access(H5Pcreate(H5P_FILE_ACCESS), H5Pclose);
    H5Pset_fclose_degree(access.get(), H5F_CLOSE_STRONG);
    const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, access.get());
    if (file < 0) {
        reason = hdf5Reason();
        if (reason.rfind("truncated file", 0) == 0) reason = "the file is cut short (" + reason + ")";
    }
    return file;
}

bool numericType(hid_t type)
{
    const H5T_class_t c = H5Tget_class(type);
    const std::size_t size = H5Tget_size(type);
    if (c == H5T_INTEGER) return size == 1 || size == 2 || size == 4 || size == 8;
    if (c == H5T_FLOAT) return size == 4 || size == 8;
    return false;
}

// The extent of a dataset, slowest first; empty when it has no simple dataspace.
std::vector<hsize_t> extentOf(hid_t set)
{
    const Handle space(H5Dget_space(set), H5Sclose);
    if (!space.valid()) return {};
    const int rank = H5Sget_simple_extent_ndims(space.get());
    if (rank <= 0 || rank > H5S_MAX_RANK) return {};
    std::vector<hsize_t> dims(static_cast<std::size_t>(rank));
    H5Sget_simple_extent_dims(space.get(), dims.data(), nullptr);
    return dims;
}

bool isVolume(hid_t set)
{
    const Handle type(H5Dget_type(set), H5Tclose);
    return type.valid() && numericType(type.get()) && extentOf(set).size() == 3;
}

std::string textAttribute(hid_t object, const char* name)
{
    if (H5Aexists(object, name) <= 0) return "";
    const Handle attribute(H5Aopen(object, name, H5P_DEFAULT), H5Aclose);
    const Handle type(H5Aget_type(attribute.get()), H5Tclose);
    if (!type.valid() || H5Tget_class(type.get()) != H5T_STRING || H5Tis_variable_str(type.get()) > 0)
        return "";
    const std::size_t size = H5Tget_size(type.get());
    if (size == 0 || size > 4096) return "";
    std::string text(size, '\0');
    if (H5Aread(attribute.get(), type.get(), text.data()) < 0) return "";
    text.resize(std::strlen(text.c_str()));
    return text;
}

// A numeric attribute of `count` values; false when there is none, "" in `problem` when it is fine.
bool numbersAttribute(hid_t object, const char* name, std::size_t count, std::vector<double>& values,
                      std::string& problem)
{
    problem.clear();
    if (H5Aexists(object, name) <= 0) return false;
    const Handle attribute(H5Aopen(object, name, H5P_DEFAULT), H5Aclose);
    const Handle type(H5Aget_type(attribute.get()), H5Tclose);
    const Handle space(H5Aget_space(attribute.get()), H5Sclose);
    const hssize_t points = space.valid() ? H5Sget_simple_extent_npoints(space.get()) : -1;
    if (!type.valid() || !numericType(type.get()) || points != static_cast<hssize_t>(count)) {
        problem = "must be " + std::to_string(count) + (count == 1 ? " number" : " numbers");
        return true;
    }
    values.assign(count, 0.0);
    if (H5Aread(attribute.get(), H5T_NATIVE_DOUBLE, values.data()) < 0) {
        problem = "cannot be read: " + hdf5Reason();
        return true;
    }
    return true;
}

struct Visit
{
    std::vector<std::string> names;
    bool tooMany = false;
};

herr_t visitLink(hid_t group, const char* name, const H5L_info_t* info, void* data)
{
    auto* visit = static_cast<Visit*>(data);
    if (info->type != H5L_TYPE_HARD) return 0;
    const Handle object(H5Oopen(group, name, H5P_DEFAULT), H5Oclose);
    if (!object.valid() || H5Iget_type(object.get()) != H5I_DATASET) return 0;
    if (!isVolume(object.get())) return 0;
    if (visit->names.size() >= MaxListed) {
        visit->tooMany = true;
        return 1;
    }
    visit->names.push_back(std::string("/") + name);
    return 0;
}

std::vector<std::string> volumeDatasets(hid_t file, bool& tooMany)
{
    Visit visit;
    H5Lvisit(file, H5_INDEX_NAME, H5_ITER_INC, visitLink, &visit);
    H5Eclear2(H5E_DEFAULT);
    tooMany = visit.tooMany;
    return visit.names;
}

std::string listText(const std::vector<std::string>& names)
{
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i)
        text += (i ? ", " : "") + names[i];
    return text;
}

// Whether every group on the way to `path` and the object itself exist (the library fails on a
// missing group on the way instead of answering no).
bool pathExists(hid_t file, const std::string& path)
{
    std::string::size_type from = 1;
    while (from <= path.size()) {
        std::string::size_type slash = path.find('/', from);
        if (slash == std::string::npos) slash = path.size();
        if (slash > from && H5Lexists(file, path.substr(0, slash).c_str(), H5P_DEFAULT) <= 0) return false;
        from = slash + 1;
    }
    return true;
}

} // namespace

Hdf5VolumeSource::~Hdf5VolumeSource()
{
    close();
}

void Hdf5VolumeSource::close()
{
    const LibraryLock lock;
    if (_set >= 0) H5Dclose(_set);
    if (_file >= 0) H5Fclose(_file);
    _set = -1;
    _file = -1;
}

bool Hdf5VolumeSource::isHdf5(const std::string& path)
{
    // The signature is at 0 or, after a user block, at 512, 1024, 2048, ...
    std::ifstream in(path, std::ios::binary);
    for (std::streamoff at = 0; at <= (std::streamoff(1) << 20); at = at == 0 ? 512 : at * 2) {
        char magic[8] = {0};
        in.seekg(at);
        in.read(magic, sizeof magic);
        if (in.gcount() < 8) return false;
        if (std::memcmp(magic, "\x89HDF\r\n\x1a\n", 8) == 0) return true;
    }
    return false;
}

bool Hdf5VolumeSource::isPlainHdf5(const std::string& path)
{
    const LibraryLock lock;
    if (!isHdf5(path)) return false;
    const std::string suffix = osgDB::convertToLowerCase(osgDB::getFileExtension(path));
    if (suffix == "nc" || suffix == "nc4" || suffix == "cdf") return false;
    quietHdf5();
    std::string reason;
    const Handle file(openFile(path, reason), H5Fclose);
    // A file the library cannot open is left to the reader that says why.
    if (!file.valid()) {
        return suffix == "h5" || suffix == "hdf5" || suffix == "he5";
    }
    return H5Aexists(file.get(), "_NCProperties") <= 0;
}

bool Hdf5VolumeSource::splitDatasetPath(const std::string& argument, std::string& file, std::string& dataset)
{
    struct stat info;
    if (::stat(argument.c_str(), &info) == 0) return false;
    // The last ":/" that follows a regular file: a folder's name may hold one too.
    for (std::string::size_type at = argument.rfind(":/"); at != std::string::npos && at > 0;
         at = argument.rfind(":/", at - 1)) {
        const std::string candidate = argument.substr(0, at);
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
            file = candidate;
            dataset = argument.substr(at + 1);
            return true;
        }
    }
    return false;
}

bool Hdf5VolumeSource::listDatasets(const std::string& path,
                                    std::vector<NetCdfVolumeSource::VolumeVariable>& datasets,
                                    std::string& error)
{
    const LibraryLock lock;
    datasets.clear();
    quietHdf5();
    std::string reason;
    const Handle file(openFile(path, reason), H5Fclose);
    if (!file.valid()) {
        error = "cannot open as HDF5: " + reason;
        return false;
    }
    bool tooMany = false;
    for (const std::string& name : volumeDatasets(file.get(), tooMany)) {
        const Handle set(H5Dopen2(file.get(), name.c_str(), H5P_DEFAULT), H5Dclose);
        if (!set.valid()) continue;
        NetCdfVolumeSource::VolumeVariable entry;
        entry.name = name;
        const std::vector<hsize_t> dims = extentOf(set.get());
        const char* const axes[] = {"z", "y", "x"};
        for (std::size_t d = 0; d < dims.size() && d < 3; ++d)
            entry.dimensions.emplace_back(axes[d], static_cast<std::size_t>(dims[d]));
        entry.longName = textAttribute(set.get(), "long_name");
        entry.units = textAttribute(set.get(), "units");
        datasets.push_back(std::move(entry));
    }
    return true;
}

bool Hdf5VolumeSource::open(const std::string& path, const std::string& dataset, std::string& error)
{
    const LibraryLock lock;
    close();
    quietHdf5();
    _path = path;
    _openedSize = fileSize(path);
    // The library checks the end of its address space against the file's size at open.
    std::string reason;
    _file = openFile(path, reason);
    if (_file < 0) {
        error = "cannot open as HDF5: " + reason;
        return false;
    }
    return pickDataset(dataset, error) && readAttributes(error);
}

bool Hdf5VolumeSource::pickDataset(const std::string& dataset, std::string& error)
{
    bool tooMany = false;
    if (dataset.empty()) {
        const std::vector<std::string> names = volumeDatasets(_file, tooMany);
        if (names.empty()) {
            error = "no numeric dataset of three dimensions";
            return false;
        }
        if (names.size() > 1) {
            error = "several datasets of three dimensions (" + listText(names) + (tooMany ? ", ..." : "") +
                    "): choose one with --var /GROUP/NAME or FILE:/GROUP/NAME";
            return false;
        }
        _dataset = names.front();
    } else {
        _dataset = dataset[0] == '/' ? dataset : "/" + dataset;
    }
    if (!pathExists(_file, _dataset)) {
        H5Eclear2(H5E_DEFAULT);
        const std::vector<std::string> names = volumeDatasets(_file, tooMany);
        error = "no dataset \"" + _dataset + "\"; " +
                (names.empty()
                     ? std::string("the file holds no numeric dataset of three dimensions")
                     : "its datasets of three dimensions are: " + listText(names) + (tooMany ? ", ..." : ""));
        return false;
    }
    _set = H5Dopen2(_file, _dataset.c_str(), H5P_DEFAULT);
    if (_set < 0) {
        error = "\"" + _dataset + "\" is not a dataset (a group?): " + hdf5Reason();
        return false;
    }
    return true;
}

bool Hdf5VolumeSource::readAttributes(std::string& error)
{
    const Handle type(H5Dget_type(_set), H5Tclose);
    if (!type.valid() || !numericType(type.get())) {
        error = "dataset \"" + _dataset + "\" is not of a numeric type (integers or floats)";
        return false;
    }
    _class = H5Tget_class(type.get());
    _size = H5Tget_size(type.get());
    _signed = _class == H5T_FLOAT || H5Tget_sign(type.get()) == H5T_SGN_2;
    const std::vector<hsize_t> dims = extentOf(_set);
    if (dims.size() != 3) {
        error = "dataset \"" + _dataset + "\" has " + std::to_string(dims.size()) +
                " dimensions; a volume needs three (z, y, x)";
        return false;
    }
    for (int i = 0; i < 3; ++i) {
        const hsize_t l = dims[static_cast<std::size_t>(2 - i)];
        if (l == 0 || l > INT_MAX) {
            error = "dataset \"" + _dataset + "\" has a dimension of size " + std::to_string(l);
            return false;
        }
        _dims[static_cast<std::size_t>(i)] = static_cast<int>(l);
    }
    std::uint64_t bytes = 0;
    if (!ozmIO::imageBytes(static_cast<std::uint64_t>(_dims[0]), static_cast<std::uint64_t>(_dims[1]),
                           static_cast<std::uint64_t>(_dims[2]), sizeof(float), bytes, error)) {
        error = "dataset \"" + _dataset + "\": " + error;
        return false;
    }
    // Contiguous data are where the header says: they must lie inside the file. (Chunks are
    // checked by the library as it reads them.)
    const Handle create(H5Dget_create_plist(_set), H5Pclose);
    if (create.valid() && H5Pget_layout(create.get()) == H5D_CONTIGUOUS) {
        const haddr_t offset = H5Dget_offset(_set);
        const std::uint64_t stored = static_cast<std::uint64_t>(dims[0]) * dims[1] * dims[2] * _size;
        if (offset != HADDR_UNDEF && _openedSize >= 0 &&
            (offset > static_cast<std::uint64_t>(_openedSize) ||
             stored > static_cast<std::uint64_t>(_openedSize) - offset)) {
            error = "dataset \"" + _dataset + "\": its " + std::to_string(stored) + " bytes at offset " +
                    std::to_string(offset) + " reach past the end of the file (" +
                    std::to_string(_openedSize) + " bytes); the file is cut short";
            return false;
        }
    }

    // Spacing and origin: the dataset's own attributes, else its group's.
    std::string group = _dataset.substr(0, _dataset.rfind('/'));
    if (group.empty()) group = "/";
    const Handle parent(H5Oopen(_file, group.c_str(), H5P_DEFAULT), H5Oclose);
    _spacing = osg::Vec3d(1.0, 1.0, 1.0);
    _spacingFrom.clear();
    _origin = osg::Vec3d(0.0, 0.0, 0.0);
    _hasOrigin = false;
    struct Holder
    {
        hid_t id;
        std::string name;
    };
    const Holder holders[] = {{_set, "dataset \"" + _dataset + "\""},
                              {parent.get(), "group \"" + group + "\""}};
    std::string problem;
    std::vector<double> values;
    for (const char* name : {"spacing", "element_size_um"}) {
        for (const Holder& holder : holders) {
            if (!_spacingFrom.empty() || holder.id < 0) continue;
            if (!numbersAttribute(holder.id, name, 3, values, problem)) continue;
            if (problem.empty()) {
                for (double v : values)
                    if (!(std::isfinite(v) && v > 0.0)) problem = "must be three positive numbers";
            }
            if (!problem.empty()) {
                error = "attribute " + std::string(name) + " of " + holder.name + " " + problem;
                return false;
            }
            _spacing = osg::Vec3d(values[2], values[1], values[0]);
            _spacingFrom = std::string(name) + " of " + holder.name;
        }
    }
    for (const Holder& holder : holders) {
        if (_hasOrigin || holder.id < 0) continue;
        if (!numbersAttribute(holder.id, "origin", 3, values, problem)) continue;
        if (problem.empty()) {
            for (double v : values)
                if (!std::isfinite(v)) problem = "must be three finite numbers";
        }
        if (!problem.empty()) {
            error = "attribute origin of " + holder.name + " " + problem;
            return false;
        }
        _origin = osg::Vec3d(values[2], values[1], values[0]);
        _hasOrigin = true;
    }
    _hasFill = false;
    values.clear();
    if (numbersAttribute(_set, "_FillValue", 1, values, problem)) {
        if (!problem.empty()) {
            error = "attribute _FillValue of dataset \"" + _dataset + "\" " + problem;
            return false;
        }
        _hasFill = true;
        _fill = static_cast<float>(values[0]);
    }
    H5Eclear2(H5E_DEFAULT);
    return true;
}

std::string Hdf5VolumeSource::typeName() const
{
    if (_class == H5T_FLOAT) return _size == 4 ? "float" : "double";
    return std::string(_signed ? "int" : "uint") + std::to_string(_size * 8);
}

osg::ref_ptr<osg::Image> Hdf5VolumeSource::read(unsigned long long& masked, std::string& error)
{
    const LibraryLock lock;
    masked = 0;
    quietHdf5();
    if (_set < 0) {
        error = "no dataset open";
        return nullptr;
    }
    osg::ref_ptr<osg::Image> image = FloatVolume::allocate(_dims[0], _dims[1], _dims[2], error);
    if (!image) return nullptr;
    if (H5Dread(_set, H5T_NATIVE_FLOAT, H5S_ALL, H5S_ALL, H5P_DEFAULT, image->data()) < 0) {
        error = "cannot read dataset \"" + _dataset + "\": " + hdf5Reason();
        return nullptr;
    }
    const long long now = fileSize(_path);
    if (_openedSize >= 0 && now < _openedSize) {
        error = "the file " +
                (now < 0 ? std::string("went away")
                         : "shrank from " + std::to_string(_openedSize) + " to " + std::to_string(now) +
                               " bytes") +
                " while it was read";
        return nullptr;
    }
    float* values = reinterpret_cast<float*>(image->data());
    const std::size_t count = static_cast<std::size_t>(_dims[0]) * _dims[1] * _dims[2];
    for (std::size_t i = 0; i < count; ++i) {
        if (std::isnan(values[i]) || (_hasFill && values[i] == _fill)) {
            values[i] = NAN;
            ++masked;
        } else if (!std::isfinite(values[i]) && _class == H5T_FLOAT && _size == 8) {
            error = "dataset \"" + _dataset + "\" holds a value beyond the range of float";
            return nullptr;
        }
    }
    return image;
}

} // namespace ozmTools
