#include "tools/NetCdfVolumeSource.h"

#include <netcdf.h>

#include <cctype>
#include <climits>
#include <cmath>
#include <cstring>
#include <fstream>
#include <new>

namespace ozmTools {

namespace {

std::string ncError(int status)
{
    return nc_strerror(status);
}

// The buffer starts zeroed, so a failed inquiry gives an empty name rather than stray characters.
std::string varName(int ncid, int varid)
{
    char name[NC_MAX_NAME + 1] = {0};
    nc_inq_varname(ncid, varid, name);
    return name;
}

// By netCDF convention a coordinate variable has one dimension and bears its name. Any other
// number of dimensions is answered first, so dimids[0] is read only when it exists.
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
    if (length > 0 && nc_get_att_text(ncid, varid, name, &text[0]) != NC_NOERR) return "";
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

} // namespace

void NetCdfVolumeSource::readAxis(int dimid, Axis& axis) const
{
    axis = Axis();
    char name[NC_MAX_NAME + 1] = {0};
    nc_inq_dimname(_ncid, dimid, name);
    axis.name = name;
    std::size_t length = 0;
    nc_inq_dimlen(_ncid, dimid, &length);
    int varid = -1;
    if (nc_inq_varid(_ncid, name, &varid) != NC_NOERR) return;
    int ndims = 0;
    int dims[NC_MAX_VAR_DIMS];
    nc_type type = NC_NAT;
    nc_inq_varndims(_ncid, varid, &ndims);
    if (ndims != 1) return;
    nc_inq_vardimid(_ncid, varid, dims);
    nc_inq_vartype(_ncid, varid, &type);
    if (dims[0] != dimid) return;
    if (type == NC_CHAR || type == NC_STRING || type > NC_STRING) {
        axis.problem = "is not numeric";
        return;
    }
    axis.units = textAttribute(_ncid, varid, "units");
    axis.positiveDown = lowerCase(textAttribute(_ncid, varid, "positive")) == "down";
    const std::string units = lowerCase(axis.units);
    const std::string standard = lowerCase(textAttribute(_ncid, varid, "standard_name"));
    axis.longitude = standard == "longitude" || units == "degrees_east" || units == "degree_east" ||
                     units == "degrees_e" || units == "degreee" || units == "degree_e";
    axis.latitude = standard == "latitude" || units == "degrees_north" || units == "degree_north" ||
                    units == "degrees_n" || units == "degreen" || units == "degree_n";

    std::vector<double> values(length);
    if (length == 0 || nc_get_var_double(_ncid, varid, values.data()) != NC_NOERR) {
        axis.problem = "cannot be read";
        return;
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

// The id of -1 marks the object as closed, so a second call, or the destructor after it, does
// nothing.
void NetCdfVolumeSource::close()
{
    if (_ncid >= 0) nc_close(_ncid);
    _ncid = -1;
}

// Judges by the first bytes alone and opens nothing with the library. Classic files need four
// bytes and HDF5 needs all eight; an HDF5 file that was not written by netCDF passes too. A file
// that cannot be read gives false.
bool NetCdfVolumeSource::isNetCdf(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    char magic[8] = {0};
    in.read(magic, sizeof magic);
    if (in.gcount() < 4) return false;
    if (std::memcmp(magic, "CDF", 3) == 0 && (magic[3] == 1 || magic[3] == 2 || magic[3] == 5)) return true;
    return in.gcount() == 8 && std::memcmp(magic, "\x89HDF\r\n\x1a\n", 8) == 0;
}

// Goes by the type the values are read as, so a byte variable marked _Unsigned is reported as
// uint8.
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

bool NetCdfVolumeSource::open(const std::string& path, const std::string& variable, std::string& error)
{
    close();
    _path = path;
    int status = nc_open(path.c_str(), NC_NOWRITE, &_ncid);
    if (status != NC_NOERR) {
        _ncid = -1;
        error = "cannot open as netCDF: " + ncError(status);
        return false;
    }

    if (!variable.empty()) {
        status = nc_inq_varid(_ncid, variable.c_str(), &_varid);
        if (status != NC_NOERR) {
            error = "no variable \"" + variable + "\"";
            return false;
        }
    } else {
        int nvars = 0;
        nc_inq_nvars(_ncid, &nvars);
        std::vector<int> candidates;
        for (int v = 0; v < nvars; ++v) {
            int ndims = 0;
            int dimids[NC_MAX_VAR_DIMS];
            nc_inq_varndims(_ncid, v, &ndims);
            nc_inq_vardimid(_ncid, v, dimids);
            if ((ndims == 3 || ndims == 4) && !isCoordinateVariable(_ncid, v, ndims, dimids))
                candidates.push_back(v);
        }
        if (candidates.empty()) {
            error = "no variable of three or four dimensions";
            return false;
        }
        if (candidates.size() > 1) {
            error = "several volume variables (";
            for (std::size_t i = 0; i < candidates.size(); ++i) {
                error += (i ? ", " : "") + varName(_ncid, candidates[i]);
            }
            error += "): choose one with --var NAME";
            return false;
        }
        _varid = candidates.front();
    }
    _variable = varName(_ncid, _varid);

    int ndims = 0;
    int dimids[NC_MAX_VAR_DIMS];
    nc_inq_varndims(_ncid, _varid, &ndims);
    nc_inq_vardimid(_ncid, _varid, dimids);
    nc_inq_vartype(_ncid, _varid, &_type);
    if (ndims != 3 && ndims != 4) {
        error = "variable \"" + _variable + "\" has " + std::to_string(ndims) +
                " dimensions; a volume needs three (z, y, x) or four (time, z, y, x)";
        return false;
    }
    if (_type == NC_CHAR || _type == NC_STRING || _type > NC_STRING) {
        error = "variable \"" + _variable + "\" is not numeric";
        return false;
    }
    std::size_t len[4] = {1, 1, 1, 1};
    for (int d = 0; d < ndims; ++d)
        nc_inq_dimlen(_ncid, dimids[d], &len[d]);
    const int first = ndims - 3;
    _steps = 1;
    _stepDim.clear();
    if (ndims == 4) {
        char name[NC_MAX_NAME + 1] = {0};
        nc_inq_dimname(_ncid, dimids[0], name);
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

    _fill.clear();
    std::size_t n = 0;
    nc_type t;
    const bool hasFill = nc_inq_att(_ncid, _varid, "_FillValue", &t, &n) == NC_NOERR && n == 1;
    if (hasFill) {
        double f;
        if (nc_get_att_double(_ncid, _varid, "_FillValue", &f) == NC_NOERR) _fill.push_back(f);
    } else if (_type == NC_FLOAT || _type == NC_DOUBLE) {
        // Points never written hold the library's default fill.
        int noFill = 0;
        nc_inq_var_fill(_ncid, _varid, &noFill, nullptr);
        if (!noFill) _fill.push_back(_type == NC_FLOAT ? static_cast<double>(NC_FILL_FLOAT) : NC_FILL_DOUBLE);
    }
    if (nc_inq_att(_ncid, _varid, "missing_value", &t, &n) == NC_NOERR && n > 0 && n < 1024 && t != NC_CHAR) {
        std::vector<double> m(n);
        if (nc_get_att_double(_ncid, _varid, "missing_value", m.data()) == NC_NOERR) {
            _fill.insert(_fill.end(), m.begin(), m.end());
        }
    }
    _scale = 1.0;
    _offset = 0.0;
    nc_get_att_double(_ncid, _varid, "scale_factor", &_scale);
    nc_get_att_double(_ncid, _varid, "add_offset", &_offset);
    return true;
}

osg::ref_ptr<osg::Image> NetCdfVolumeSource::readStep(unsigned int step, unsigned long long& masked,
                                                      std::string& error)
{
    masked = 0;
    if (_ncid < 0 || step >= _steps) {
        error = "no step " + std::to_string(step);
        return nullptr;
    }
    const std::size_t count = static_cast<std::size_t>(_dims[0]) * _dims[1] * _dims[2];
    std::vector<double> raw;
    osg::ref_ptr<osg::Image> image = new osg::Image;
    try {
        raw.resize(count);
        image->allocateImage(_dims[0], _dims[1], _dims[2], GL_LUMINANCE, GL_FLOAT);
    } catch (const std::bad_alloc&) {
        error = "not enough memory for a step";
        return nullptr;
    }
    if (!image->data()) {
        error = "not enough memory for a step";
        return nullptr;
    }
    image->setInternalTextureFormat(GL_LUMINANCE32F_ARB);

    std::size_t start[4] = {0, 0, 0, 0};
    std::size_t edges[4];
    int d = 0;
    if (!_stepDim.empty()) {
        start[0] = step;
        edges[d++] = 1;
    }
    edges[d++] = static_cast<std::size_t>(_dims[2]);
    edges[d++] = static_cast<std::size_t>(_dims[1]);
    edges[d++] = static_cast<std::size_t>(_dims[0]);
    const int status = nc_get_vara_double(_ncid, _varid, start, edges, raw.data());
    if (status != NC_NOERR && status != NC_ERANGE) {
        error = "cannot read variable \"" + _variable + "\": " + ncError(status);
        return nullptr;
    }

    float* out = reinterpret_cast<float*>(image->data());
    for (std::size_t i = 0; i < count; ++i) {
        const double v = raw[i];
        bool isMasked = std::isnan(v);
        for (double f : _fill)
            isMasked = isMasked || v == f;
        if (isMasked) {
            out[i] = NAN;
            ++masked;
        } else {
            out[i] = static_cast<float>(v * _scale + _offset);
        }
    }
    return image;
}

} // namespace ozmTools
