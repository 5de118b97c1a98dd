#include "convert/NetCdfVolumeSource.h"

#include "convert/FloatVolume.h"
#include "convert/LibraryLock.h"
#include "convert/NetCdfClassicHeader.h"
#include "convert/WrfLayout.h"
#include "readers/VolumeHeader.h"

#include <hdf5.h>
#include <netcdf.h>
#include <netcdf_mem.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstring>
#include <fstream>
#include <new>
#include <sstream>
#include <sys/stat.h>
#include <utility>

namespace ozmTools {

namespace {

// A missing_value attribute of this many values or more is not used.
const std::size_t MaxMissingValues = 1024;

std::string ncError(int status)
{
    return nc_strerror(status);
}

std::string varName(int ncid, int varid)
{
    char name[NC_MAX_NAME + 1] = {0};
    nc_inq_varname(ncid, varid, name);
    return name;
}

bool isCoordinateVariable(int ncid, int varid, int ndims, const int* dimids)
{
    if (ndims != 1) return false;
    char dim[NC_MAX_NAME + 1] = {0};
    nc_inq_dimname(ncid, dimids[0], dim);
    return varName(ncid, varid) == dim;
}

std::string textAttribute(int ncid, int varid, const char* name)
{
    nc_type type;
    std::size_t length = 0;
    if (nc_inq_att(ncid, varid, name, &type, &length) != NC_NOERR || type != NC_CHAR || length > 4096)
        return "";
    std::string text(length, '\0');
    if (length > 0 && nc_get_att_text(ncid, varid, name, text.data()) != NC_NOERR) return "";
    while (!text.empty() && (text.back() == '\0' || text.back() == ' '))
        text.pop_back();
    return text;
}

std::string lowerCase(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Every group of the file, the root first, with its path ("" for the root, "a/b" below it).
// NOLINTNEXTLINE(misc-no-recursion): a walk of the group tree, which the group cap bounds
void collectGroups(int grpid, const std::string& path, std::vector<std::pair<int, std::string>>& groups)
{
    groups.emplace_back(grpid, path);
    int count = 0;
    if (nc_inq_grps(grpid, &count, nullptr) != NC_NOERR || count <= 0 || groups.size() > 10000) return;
    std::vector<int> ids(static_cast<std::size_t>(count));
    nc_inq_grps(grpid, nullptr, ids.data());
    for (int id : ids) {
        char name[NC_MAX_NAME + 1] = {0};
        nc_inq_grpname(id, name);
        collectGroups(id, path.empty() ? std::string(name) : path + "/" + name, groups);
    }
}

std::string qualified(const std::string& group, const std::string& name)
{
    return group.empty() ? name : group + "/" + name;
}

// HDF5 prints its error stack to the terminal when netCDF-4 probes or reads fail, which looks
// like a crash; the reasons reach the user through our own messages. The setting belongs to the
// calling thread, so every entry point that reads sets it.
void quietHdf5()
{
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
}

struct Candidate
{
    int grpid;
    int varid;
    std::string name;
};

// Whether the last three dimensions are a WRF grid's z, y and x, each staggered or not.
bool onWrfGrid(int ncid, int ndims, const int* dimids)
{
    if (ndims != 3 && ndims != 4) return false;
    for (int i = 0; i < 3; ++i) {
        char name[NC_MAX_NAME + 1] = {0};
        nc_inq_dimname(ncid, dimids[ndims - 1 - i], name);
        bool staggered = false;
        if (WrfLayout::gridAxis(name, staggered) != i) return false;
    }
    return true;
}

// The variables of three or four dimensions that are not coordinates, group by group. In a WRF
// file, only those on its grid: the others of three dimensions are surface fields over time.
std::vector<Candidate> volumeVariables(const std::vector<std::pair<int, std::string>>& groups)
{
    std::vector<Candidate> candidates;
    const bool wrf = !groups.empty() && WrfLayout::isWrf(groups.front().first);
    for (const auto& g : groups) {
        int nvars = 0;
        nc_inq_nvars(g.first, &nvars);
        for (int v = 0; v < nvars; ++v) {
            int ndims = 0;
            int dimids[NC_MAX_VAR_DIMS];
            nc_inq_varndims(g.first, v, &ndims);
            if (ndims > NC_MAX_VAR_DIMS) continue;
            nc_inq_vardimid(g.first, v, dimids);
            if (wrf && g.second.empty() && !onWrfGrid(g.first, ndims, dimids)) continue;
            if ((ndims == 3 || ndims == 4) && !isCoordinateVariable(g.first, v, ndims, dimids)) {
                candidates.push_back({g.first, v, qualified(g.second, varName(g.first, v))});
            }
        }
    }
    return candidates;
}

bool isNumeric(nc_type t)
{
    return t >= NC_BYTE && t <= NC_UINT64 && t != NC_CHAR && t != NC_STRING;
}

nc_type unsignedOf(nc_type t)
{
    switch (t) {
    case NC_BYTE: return NC_UBYTE;
    case NC_SHORT: return NC_USHORT;
    case NC_INT: return NC_UINT;
    case NC_INT64: return NC_UINT64;
    default: return t;
    }
}

int bitsOf(nc_type t)
{
    switch (t) {
    case NC_BYTE:
    case NC_UBYTE: return 8;
    case NC_SHORT:
    case NC_USHORT: return 16;
    case NC_INT:
    case NC_UINT:
    case NC_FLOAT: return 32;
    default: return 64;
    }
}

template <typename T>
double element(const unsigned char* data, std::size_t i)
{
    T v;
    std::memcpy(&v, data + i * sizeof(T), sizeof(T));
    return static_cast<double>(v);
}

double valueAt(nc_type type, const unsigned char* data, std::size_t i)
{
    switch (type) {
    case NC_BYTE: return element<std::int8_t>(data, i);
    case NC_UBYTE: return element<std::uint8_t>(data, i);
    case NC_SHORT: return element<std::int16_t>(data, i);
    case NC_USHORT: return element<std::uint16_t>(data, i);
    case NC_INT: return element<std::int32_t>(data, i);
    case NC_UINT: return element<std::uint32_t>(data, i);
    case NC_INT64: return element<long long>(data, i);
    case NC_UINT64: return element<unsigned long long>(data, i);
    case NC_FLOAT: return element<float>(data, i);
    default: return element<double>(data, i);
    }
}

} // namespace

void NetCdfVolumeSource::readAxis(int dimid, Axis& axis) const
{
    axis = Axis();
    char name[NC_MAX_NAME + 1] = {0};
    nc_inq_dimname(_grpid, dimid, name);
    axis.name = name;
    std::size_t length = 0;
    nc_inq_dimlen(_grpid, dimid, &length);
    int varid = -1;
    if (nc_inq_varid(_grpid, name, &varid) != NC_NOERR) return;
    int ndims = 0;
    int dims[NC_MAX_VAR_DIMS];
    nc_type type = NC_NAT;
    nc_inq_varndims(_grpid, varid, &ndims);
    if (ndims != 1) return;
    nc_inq_vardimid(_grpid, varid, dims);
    nc_inq_vartype(_grpid, varid, &type);
    if (dims[0] != dimid) return;
    if (type == NC_CHAR || type == NC_STRING || type > NC_STRING) {
        axis.problem = "is not numeric";
        return;
    }
    axis.units = textAttribute(_grpid, varid, "units");
    axis.positiveDown = lowerCase(textAttribute(_grpid, varid, "positive")) == "down";
    const std::string units = lowerCase(axis.units);
    const std::string standard = lowerCase(textAttribute(_grpid, varid, "standard_name"));
    axis.longitude = standard == "longitude" || units == "degrees_east" || units == "degree_east" ||
                     units == "degrees_e" || units == "degreee" || units == "degree_e";
    axis.latitude = standard == "latitude" || units == "degrees_north" || units == "degree_north" ||
                    units == "degrees_n" || units == "degreen" || units == "degree_n";

    std::vector<double> values(length);
    if (length == 0 || nc_get_var_double(_grpid, varid, values.data()) != NC_NOERR) {
        axis.problem = "cannot be read";
        return;
    }
    // Entries never written (a coordinate along an unlimited dimension written for fewer points
    // than the data) hold the fill value, which would pass for a coordinate far beyond the rest.
    unsigned char fillBytes[8] = {0};
    int noFill = 1;
    if (nc_inq_var_fill(_grpid, varid, &noFill, fillBytes) == NC_NOERR && !noFill) {
        const double fill = valueAt(type, fillBytes, 0);
        const auto unwritten = static_cast<std::size_t>(std::count(values.begin(), values.end(), fill));
        if (unwritten > 0) {
            std::ostringstream why;
            why << "has " << unwritten << " of its " << length << " points never written (the fill value "
                << fill << ")";
            axis.problem = why.str();
            axis.unwritten = true;
            return;
        }
    }
    bool up = true, down = true;
    for (std::size_t i = 0; i < length; ++i) {
        if (!std::isfinite(values[i])) {
            axis.problem = "holds values that are not finite numbers";
            return;
        }
        if (i > 0) {
            up = up && values[i] > values[i - 1];
            down = down && values[i] < values[i - 1];
        }
    }
    if (length > 1 && !up && !down) {
        axis.problem = "is not strictly increasing or decreasing";
        return;
    }
    axis.values = values;
}

NetCdfVolumeSource::~NetCdfVolumeSource()
{
    close();
}

void NetCdfVolumeSource::close()
{
    const LibraryLock lock;
    if (_ncid >= 0) nc_close(_ncid);
    _ncid = -1;
}

bool NetCdfVolumeSource::isNetCdf(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    char magic[8] = {0};
    in.read(magic, sizeof magic);
    if (in.gcount() < 4) return false;
    if (std::memcmp(magic, "CDF", 3) == 0 && (magic[3] == 1 || magic[3] == 2 || magic[3] == 5)) return true;
    return in.gcount() == 8 && std::memcmp(magic, "\x89HDF\r\n\x1a\n", 8) == 0;
}

std::string NetCdfVolumeSource::typeName() const
{
    // The names the converter uses for every input, so that steps from netCDF and from other
    // files compare.
    switch (_type) {
    case NC_BYTE: return "int8";
    case NC_UBYTE: return "uint8";
    case NC_SHORT: return "int16";
    case NC_USHORT: return "uint16";
    case NC_INT: return "int32";
    case NC_UINT: return "uint32";
    case NC_INT64: return "int64";
    case NC_UINT64: return "uint64";
    case NC_FLOAT: return "float";
    case NC_DOUBLE: return "double";
    default: return "netCDF type " + std::to_string(_type);
    }
}

bool NetCdfVolumeSource::listVolumeVariables(const std::string& path, std::vector<VolumeVariable>& variables,
                                             std::string& error)
{
    const LibraryLock lock;
    variables.clear();
    quietHdf5();
    if (!NetCdfClassicHeader::checkFile(path, error)) return false;
    int ncid = -1;
    const int status = nc_open(path.c_str(), NC_NOWRITE, &ncid);
    if (status != NC_NOERR) {
        error = "cannot open as netCDF: " + ncError(status);
        return false;
    }
    std::vector<std::pair<int, std::string>> groups;
    collectGroups(ncid, "", groups);
    for (const Candidate& c : volumeVariables(groups)) {
        VolumeVariable variable;
        variable.name = c.name;
        int ndims = 0;
        int dimids[NC_MAX_VAR_DIMS];
        nc_inq_varndims(c.grpid, c.varid, &ndims);
        nc_inq_vardimid(c.grpid, c.varid, dimids);
        for (int d = 0; d < ndims; ++d) {
            char name[NC_MAX_NAME + 1] = {0};
            std::size_t length = 0;
            nc_inq_dimname(c.grpid, dimids[d], name);
            nc_inq_dimlen(c.grpid, dimids[d], &length);
            variable.dimensions.emplace_back(name, length);
        }
        variable.longName = textAttribute(c.grpid, c.varid, "long_name");
        variable.units = textAttribute(c.grpid, c.varid, "units");
        variables.push_back(std::move(variable));
    }
    nc_close(ncid);
    return true;
}

bool NetCdfVolumeSource::open(const std::string& path, const std::string& variable, std::string& error)
{
    const LibraryLock lock;
    close();
    quietHdf5();
    _path = path;
    // The library reads a classic file cut short as if the rest were zeros.
    if (!NetCdfClassicHeader::checkFile(path, error)) return false;
    struct stat info;
    _openedSize = ::stat(path.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : -1;
    int status = nc_open(path.c_str(), NC_NOWRITE, &_ncid);
    if (status != NC_NOERR) {
        _ncid = -1;
        error = "cannot open as netCDF: " + ncError(status);
        return false;
    }
    return pickVariable(variable, error) && readAttributes(error);
}

bool NetCdfVolumeSource::openMemory(const std::string& name, const void* bytes, std::size_t size,
                                    const std::string& variable, std::string& error)
{
    const LibraryLock lock;
    close();
    quietHdf5();
    _path = name;
    _openedSize = -1;
    std::uint64_t required = 0;
    const NetCdfClassicHeader::Header header =
        NetCdfClassicHeader::requiredSize(static_cast<const unsigned char*>(bytes), size, required);
    if (header == NetCdfClassicHeader::Header::Corrupt) {
        error = "the netCDF header is corrupt or cut short";
        return false;
    }
    if (header == NetCdfClassicHeader::Header::Classic && required > size) {
        error = "the file is cut short";
        return false;
    }
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-const-cast): opened NC_NOWRITE, the library only reads them
    int status = nc_open_mem(name.c_str(), NC_NOWRITE, size, const_cast<void*>(bytes), &_ncid);
    if (status != NC_NOERR) {
        _ncid = -1;
        error = "cannot open as netCDF: " + ncError(status);
        return false;
    }
    return pickVariable(variable, error) && readAttributes(error);
}

bool NetCdfVolumeSource::pickVariable(const std::string& variable, std::string& error)
{
    std::vector<std::pair<int, std::string>> groups;
    collectGroups(_ncid, "", groups);
    _grpid = _ncid;
    std::string qualifiedName;
    if (!variable.empty()) {
        const std::string::size_type slash = variable.rfind('/');
        int status = NC_ENOTVAR;
        if (slash != std::string::npos) {
            std::string group = variable.substr(0, slash);
            if (group.empty() || group[0] != '/') group = "/" + group;
            status = nc_inq_grp_full_ncid(_ncid, group.c_str(), &_grpid);
            if (status == NC_NOERR)
                status = nc_inq_varid(_grpid, variable.substr(slash + 1).c_str(), &_varid);
            qualifiedName = variable;
        } else {
            // A plain name: the root group's variable, else the one variable of that name in a
            // group.
            std::vector<std::pair<int, std::string>> found;
            for (const auto& g : groups) {
                int id = -1;
                if (nc_inq_varid(g.first, variable.c_str(), &id) == NC_NOERR) {
                    found.emplace_back(g.first, g.second);
                    if (g.second.empty()) break;
                }
            }
            if (found.size() > 1 && !found.front().second.empty()) {
                error = "variable \"" + variable + "\" is in several groups (";
                for (std::size_t k = 0; k < found.size(); ++k)
                    error += (k ? ", " : "") + qualified(found[k].second, variable);
                error += "): choose one with --var GROUP/NAME";
                return false;
            }
            if (!found.empty()) {
                _grpid = found.front().first;
                status = nc_inq_varid(_grpid, variable.c_str(), &_varid);
                qualifiedName = qualified(found.front().second, variable);
            }
        }
        if (status != NC_NOERR) {
            error = "no variable \"" + variable + "\"";
            if (groups.size() > 1) {
                error += " in the root group or any of its " + std::to_string(groups.size() - 1) +
                         " groups (a variable in a group is named GROUP/NAME)";
            }
            // The names that would do, so a mistyped one is put right at once.
            const std::vector<Candidate> candidates = volumeVariables(groups);
            if (candidates.empty()) error += "; the file holds no variable of three or four dimensions";
            for (std::size_t i = 0; i < candidates.size(); ++i)
                error += (i ? ", " : "; its volumes are: ") + candidates[i].name;
            return false;
        }
    } else {
        const std::vector<Candidate> candidates = volumeVariables(groups);
        if (candidates.empty()) {
            error = "no variable of three or four dimensions";
            if (groups.size() > 1)
                error += " in the root group or any of its " + std::to_string(groups.size() - 1) + " groups";
            return false;
        }
        if (candidates.size() > 1) {
            error = "several volume variables (";
            for (std::size_t i = 0; i < candidates.size(); ++i)
                error += (i ? ", " : "") + candidates[i].name;
            error += "): choose one with --var NAME";
            return false;
        }
        _grpid = candidates.front().grpid;
        _varid = candidates.front().varid;
        qualifiedName = candidates.front().name;
    }
    _variable = qualifiedName.empty() ? varName(_grpid, _varid) : qualifiedName;
    return true;
}

bool NetCdfVolumeSource::readAttributes(std::string& error)
{
    int ndims = 0;
    int dimids[NC_MAX_VAR_DIMS];
    nc_inq_varndims(_grpid, _varid, &ndims);
    nc_inq_vartype(_grpid, _varid, &_storedType);
    if (ndims != 3 && ndims != 4) {
        error = "variable \"" + _variable + "\" has " + std::to_string(ndims) +
                " dimensions; a volume needs three (z, y, x) or four (time, z, y, x)";
        return false;
    }
    nc_inq_vardimid(_grpid, _varid, dimids);
    if (!isNumeric(_storedType)) {
        error = "variable \"" + _variable + "\" is not numeric";
        return false;
    }
    // The convention for unsigned data in formats without unsigned types.
    const bool makeUnsigned = lowerCase(textAttribute(_grpid, _varid, "_Unsigned")) == "true";
    _type = makeUnsigned ? unsignedOf(_storedType) : _storedType;
    std::size_t len[4] = {1, 1, 1, 1};
    for (int d = 0; d < ndims; ++d)
        nc_inq_dimlen(_grpid, dimids[d], &len[d]);
    const int first = ndims - 3;
    _steps = 1;
    _stepDim.clear();
    _stepAxis = Axis();
    _stepCalendar.clear();
    if (ndims == 4) {
        char name[NC_MAX_NAME + 1] = {0};
        nc_inq_dimname(_grpid, dimids[0], name);
        _stepDim = name;
        if (len[0] > UINT_MAX) {
            error = "too many steps";
            return false;
        }
        _steps = static_cast<unsigned int>(len[0]);
        if (_steps == 0) {
            error = "dimension \"" + _stepDim + "\" of variable \"" + _variable + "\" has no steps";
            return false;
        }
        readAxis(dimids[0], _stepAxis);
        int timeVar = -1;
        if (!_stepAxis.values.empty() && nc_inq_varid(_grpid, name, &timeVar) == NC_NOERR)
            _stepCalendar = textAttribute(_grpid, timeVar, "calendar");
    }
    for (int i = 0; i < 3; ++i) {
        const std::size_t l = len[first + 2 - i]; // netCDF's last dimension varies fastest
        if (l == 0 || l > INT_MAX) {
            error = "variable \"" + _variable + "\" has a dimension of size " + std::to_string(l);
            return false;
        }
        _dims[i] = static_cast<int>(l);
        readAxis(dimids[first + 2 - i], _axes[static_cast<std::size_t>(i)]);
    }
    _storedDims = _dims;
    _staggered = {{false, false, false}};
    _wrf = false;
    _notes.clear();
    if (_grpid == _ncid && WrfLayout::isWrf(_ncid) && !readWrfGrid(dimids, ndims, error)) return false;
    // A step becomes one float volume: say now when it cannot, before anything is written.
    std::uint64_t bytes = 0;
    if (!ozmIO::imageBytes(static_cast<std::uint64_t>(_storedDims[0]),
                           static_cast<std::uint64_t>(_storedDims[1]),
                           static_cast<std::uint64_t>(_storedDims[2]), sizeof(float), bytes, error)) {
        error = "variable \"" + _variable + "\": " + error;
        return false;
    }

    // Fill values as the values are read: a signed attribute of an _Unsigned variable wraps.
    const double wrap = makeUnsigned && _type != _storedType ? std::ldexp(1.0, bitsOf(_storedType)) : 0.0;
    auto asRead = [wrap](double v) { return wrap > 0.0 && v < 0.0 ? v + wrap : v; };
    _fill.clear();
    _warnings.clear();
    std::size_t n = 0;
    nc_type t;
    const bool hasFill =
        nc_inq_att(_grpid, _varid, "_FillValue", &t, &n) == NC_NOERR && n == 1 && isNumeric(t);
    if (hasFill) {
        double f;
        if (nc_get_att_double(_grpid, _varid, "_FillValue", &f) == NC_NOERR) _fill.push_back(asRead(f));
    } else if (_type == NC_FLOAT || _type == NC_DOUBLE) {
        // Points never written hold the library's default fill.
        int noFill = 0;
        nc_inq_var_fill(_grpid, _varid, &noFill, nullptr);
        if (!noFill) _fill.push_back(_type == NC_FLOAT ? static_cast<double>(NC_FILL_FLOAT) : NC_FILL_DOUBLE);
    }
    if (nc_inq_att(_grpid, _varid, "missing_value", &t, &n) == NC_NOERR && n > 0 && isNumeric(t)) {
        // Every point is compared with each one: a list that long is no list of marks.
        if (n >= MaxMissingValues) {
            std::ostringstream why;
            why << "variable \"" << _variable << "\": its missing_value attribute holds " << n
                << " values, more than the " << MaxMissingValues - 1 << " it may hold, and is ignored; ";
            if (_fill.empty()) {
                why << "only NaN marks masked points";
            } else {
                why << "the fill value " << _fill.front() << " and NaN mark masked points";
            }
            _warnings.push_back(why.str());
        } else {
            std::vector<double> m(n);
            if (nc_get_att_double(_grpid, _varid, "missing_value", m.data()) == NC_NOERR) {
                for (double v : m)
                    _fill.push_back(asRead(v));
            }
        }
    }
    // Packing: one finite number each, or the values would be garbage (or overflow the stack).
    struct Packing
    {
        const char* name;
        double& value;
        double fallback;
    } packing[] = {{"scale_factor", _scale, 1.0}, {"add_offset", _offset, 0.0}};
    for (Packing& p : packing) {
        p.value = p.fallback;
        if (nc_inq_att(_grpid, _varid, p.name, &t, &n) != NC_NOERR) continue;
        if (n != 1 || !isNumeric(t)) {
            error = "attribute " + std::string(p.name) + " of variable \"" + _variable +
                    "\" must be one number, not " + std::to_string(n) + " value" + (n == 1 ? "" : "s") +
                    (isNumeric(t) ? "" : " of a non-numeric type");
            return false;
        }
        const int status = nc_get_att_double(_grpid, _varid, p.name, &p.value);
        if (status != NC_NOERR) {
            error = "cannot read attribute " + std::string(p.name) + " of variable \"" + _variable +
                    "\": " + ncError(status);
            return false;
        }
        if (!std::isfinite(p.value)) {
            std::ostringstream why;
            why << "attribute " << p.name << " of variable \"" << _variable << "\" is " << p.value
                << ", not a finite number";
            error = why.str();
            return false;
        }
    }
    return true;
}

bool NetCdfVolumeSource::readWrfGrid(const int* dimids, int ndims, std::string& error)
{
    if (!onWrfGrid(_grpid, ndims, dimids)) {
        std::string names;
        for (int d = 0; d < ndims; ++d) {
            char name[NC_MAX_NAME + 1] = {0};
            nc_inq_dimname(_grpid, dimids[d], name);
            names += (d ? ", " : "") + std::string(name);
        }
        error = "variable \"" + _variable + "\" of this WRF file lies on (" + names +
                "), not on its grid of (bottom_top, south_north, west_east), staggered or not";
        return false;
    }
    _wrf = true;
    const char* const axisNames[3] = {"west_east", "south_north", "bottom_top"};
    for (int i = 0; i < 3; ++i) {
        bool staggered = false;
        char name[NC_MAX_NAME + 1] = {0};
        nc_inq_dimname(_grpid, dimids[ndims - 1 - i], name);
        WrfLayout::gridAxis(name, staggered);
        _staggered[static_cast<std::size_t>(i)] = staggered;
        if (!staggered) continue;
        if (_dims[i] < 2) {
            error = "variable \"" + _variable + "\": its staggered dimension " + name + " has " +
                    std::to_string(_dims[i]) + " point, too few to average onto the mass grid";
            return false;
        }
        _dims[i] -= 1;
        _notes.push_back("\"" + _variable + "\" averaged from the staggered " + name + " (" +
                         std::to_string(_storedDims[i]) + " points) onto the mass grid's " + axisNames[i] +
                         " (" + std::to_string(_dims[i]) + ")");
    }
    WrfLayout layout;
    layout.read(_ncid, _dims[2]);
    std::ostringstream spacing;
    spacing << "x and y " << layout.dx() << " and " << layout.dy()
            << " m apart (the global attributes DX and DY)";
    _notes.push_back(spacing.str());
    _notes.push_back(layout.levelNote());
    for (int i = 0; i < 3; ++i) {
        Axis& axis = _axes[static_cast<std::size_t>(i)];
        axis = Axis();
        axis.name = axisNames[i];
        if (i == 2 && layout.levelHeights().empty()) continue;
        axis.units = "m";
        if (i == 2) {
            axis.values = layout.levelHeights();
        } else {
            const double d = i == 0 ? layout.dx() : layout.dy();
            for (int k = 0; k < _dims[i]; ++k)
                axis.values.push_back(d * k);
        }
    }
    if (!_stepDim.empty()) {
        _stepAxis = Axis();
        _stepAxis.name = "Times";
        _stepCalendar.clear();
        if (!layout.timeProblem().empty()) {
            _stepAxis.problem = layout.timeProblem();
        } else if (layout.times().size() != _steps) {
            _stepAxis.problem = "holds " + std::to_string(layout.times().size()) + " dates for " +
                                std::to_string(_steps) + " steps";
        } else {
            _stepAxis.values = layout.times();
            _stepAxis.units = layout.timeUnits();
        }
    }
    return true;
}

osg::ref_ptr<osg::Image> NetCdfVolumeSource::readStep(unsigned int step, unsigned long long& masked,
                                                      std::string& error)
{
    const LibraryLock lock;
    masked = 0;
    quietHdf5();
    if (_ncid < 0 || step >= _steps) {
        error = "no step " + std::to_string(step);
        return nullptr;
    }
    osg::ref_ptr<osg::Image> image =
        FloatVolume::allocate(_storedDims[0], _storedDims[1], _storedDims[2], error);
    if (!image) return nullptr;
    const std::size_t count = static_cast<std::size_t>(_storedDims[0]) * _storedDims[1] * _storedDims[2];
    std::size_t elementSize = 0;
    nc_inq_type(_grpid, _storedType, nullptr, &elementSize);
    // The values as stored (no conversion by the library, which would read _Unsigned data as
    // signed), converted below by the type they are read as.
    std::vector<unsigned char> raw;
    try {
        raw.resize(count * elementSize);
    } catch (const std::bad_alloc&) {
        error = "not enough memory for a step (" + std::to_string(count * elementSize) + " bytes)";
        return nullptr;
    }

    std::size_t start[4] = {0, 0, 0, 0};
    std::size_t edges[4];
    int d = 0;
    if (!_stepDim.empty()) {
        start[0] = step;
        edges[d++] = 1;
    }
    edges[d++] = static_cast<std::size_t>(_storedDims[2]);
    edges[d++] = static_cast<std::size_t>(_storedDims[1]);
    edges[d++] = static_cast<std::size_t>(_storedDims[0]);
    const std::string which = _stepDim.empty()
                                  ? std::string()
                                  : "step " + std::to_string(step + 1) + " of " + std::to_string(_steps);
    const int status = nc_get_vara(_grpid, _varid, start, edges, raw.data());
    if (status != NC_NOERR) {
        error = "cannot read variable \"" + _variable + "\"" + (which.empty() ? "" : " (" + which + ")") +
                ": " + ncError(status);
        return nullptr;
    }
    // Checked after the read: a file cut before or while it was read is shorter now.
    if (_openedSize >= 0) {
        struct stat info;
        const long long now = ::stat(_path.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : -1;
        if (now < _openedSize) {
            error = (which.empty() ? "" : which + ": ") + "the file " +
                    (now < 0 ? std::string("went away")
                             : "shrank from " + std::to_string(_openedSize) + " to " + std::to_string(now) +
                                   " bytes") +
                    " while it was read";
            return nullptr;
        }
    }

    float* out = reinterpret_cast<float*>(image->data());
    for (std::size_t i = 0; i < count; ++i) {
        const double v = valueAt(_type, raw.data(), i);
        bool isMasked = std::isnan(v);
        for (double f : _fill)
            isMasked = isMasked || v == f;
        if (isMasked) {
            out[i] = NAN;
            ++masked;
            continue;
        }
        const float value = static_cast<float>(v * _scale + _offset);
        if (!std::isfinite(value)) {
            std::ostringstream why;
            why << "variable \"" << _variable << "\": " << v << " * scale_factor " << _scale
                << " + add_offset " << _offset << " is beyond the range of float";
            error = why.str();
            return nullptr;
        }
        out[i] = value;
    }
    for (int axis = 0; axis < 3; ++axis) {
        if (!_staggered[static_cast<std::size_t>(axis)]) continue;
        image = WrfLayout::destagger(*image, axis, error);
        if (!image) return nullptr;
    }
    return image;
}

} // namespace ozmTools
