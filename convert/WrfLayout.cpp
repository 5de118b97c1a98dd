#include "convert/WrfLayout.h"

#include "convert/FloatVolume.h"

#include <netcdf.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <new>
#include <sstream>

namespace ozmTools {

namespace {

// The gravity WRF divides its geopotential by.
const double Gravity = 9.81;

bool numberAttribute(int ncid, const char* name, double& value)
{
    nc_type type = NC_NAT;
    std::size_t length = 0;
    if (nc_inq_att(ncid, NC_GLOBAL, name, &type, &length) != NC_NOERR || length != 1) return false;
    if (type == NC_CHAR || type == NC_STRING || type > NC_UINT64) return false;
    return nc_get_att_double(ncid, NC_GLOBAL, name, &value) == NC_NOERR && std::isfinite(value);
}

bool hasDimension(int ncid, const char* name)
{
    int id = -1;
    return nc_inq_dimid(ncid, name, &id) == NC_NOERR;
}

std::string dimensionName(int ncid, int dimid)
{
    char name[NC_MAX_NAME + 1] = {0};
    nc_inq_dimname(ncid, dimid, name);
    return name;
}

std::string number(double v)
{
    std::ostringstream out;
    out.precision(6);
    out << v;
    return out.str();
}

} // namespace

bool WrfLayout::isWrf(int ncid)
{
    double d = 0.0;
    return numberAttribute(ncid, "DX", d) && numberAttribute(ncid, "DY", d) &&
           hasDimension(ncid, "west_east") && hasDimension(ncid, "south_north") &&
           hasDimension(ncid, "bottom_top");
}

int WrfLayout::gridAxis(const std::string& dimension, bool& staggered)
{
    const char* const names[3] = {"west_east", "south_north", "bottom_top"};
    for (int i = 0; i < 3; ++i) {
        const std::string name = names[i];
        staggered = dimension == name + "_stag";
        if (staggered || dimension == name) return i;
    }
    staggered = false;
    return -1;
}

void WrfLayout::read(int ncid, int levels)
{
    numberAttribute(ncid, "DX", _dx);
    numberAttribute(ncid, "DY", _dy);
    readHeights(ncid, levels);
    readTimes(ncid);
}

void WrfLayout::readHeights(int ncid, int levels)
{
    _heights.clear();
    const std::string fallback = "; z is the level index";
    int varid = -1;
    if (nc_inq_varid(ncid, "PHB", &varid) != NC_NOERR) {
        _levelNote = "no base-state geopotential PHB to give the levels' heights" + fallback;
        return;
    }
    int ndims = 0;
    int dims[NC_MAX_VAR_DIMS];
    nc_inq_varndims(ncid, varid, &ndims);
    if (ndims > NC_MAX_VAR_DIMS) ndims = 0;
    nc_inq_vardimid(ncid, varid, dims);
    std::size_t len[4] = {1, 1, 1, 1};
    for (int d = 0; d < ndims && d < 4; ++d)
        nc_inq_dimlen(ncid, dims[d], &len[d]);
    const int first = ndims - 3;
    const bool laidOut = (ndims == 3 || ndims == 4) &&
                         dimensionName(ncid, dims[first]) == "bottom_top_stag" &&
                         dimensionName(ncid, dims[first + 1]) == "south_north" &&
                         dimensionName(ncid, dims[first + 2]) == "west_east" &&
                         len[first] == static_cast<std::size_t>(levels) + 1 && len[0] > 0;
    if (!laidOut) {
        _levelNote = "PHB is not laid out (Time, bottom_top_stag, south_north, west_east)" + fallback;
        return;
    }
    const std::size_t plane = len[first + 1] * len[first + 2];
    std::vector<double> phb;
    try {
        phb.resize(len[first] * plane);
    } catch (const std::bad_alloc&) {
        _levelNote = "not enough memory to read PHB" + fallback;
        return;
    }
    const std::size_t start[4] = {0, 0, 0, 0};
    std::size_t edges[4] = {1, 1, 1, 1};
    for (int d = 0; d < 3; ++d)
        edges[ndims - 3 + d] = len[first + d];
    if (nc_get_vara_double(ncid, varid, start, edges, phb.data()) != NC_NOERR) {
        _levelNote = "PHB cannot be read" + fallback;
        return;
    }
    // Each mass level lies halfway between two levels of the geopotential. The levels follow
    // the terrain: their mean over the domain is the height the box can show, and the note says
    // how far the levels stray from it.
    std::vector<double> heights(static_cast<std::size_t>(levels), 0.0);
    double departure = 0.0;
    for (std::size_t k = 0; k < heights.size(); ++k) {
        const double* below = phb.data() + k * plane;
        const double* above = below + plane;
        double sum = 0.0;
        for (std::size_t i = 0; i < plane; ++i)
            sum += 0.5 * (below[i] + above[i]);
        heights[k] = sum / static_cast<double>(plane) / Gravity;
        for (std::size_t i = 0; i < plane; ++i)
            departure = std::max(departure, std::fabs(0.5 * (below[i] + above[i]) / Gravity - heights[k]));
    }
    for (std::size_t k = 0; k < heights.size(); ++k) {
        if (!std::isfinite(heights[k]) || (k > 0 && !(heights[k] > heights[k - 1]))) {
            _levelNote = "the levels' mean heights from PHB do not rise with the level" + fallback;
            return;
        }
    }
    _heights = heights;
    _levelNote = "z: the height of each level averaged over the domain, from the base-state geopotential "
                 "PHB / " +
                 number(Gravity) + " (the same at every time; the levels follow the terrain, up to " +
                 number(departure) + " m from these heights)";
}

void WrfLayout::readTimes(int ncid)
{
    _times.clear();
    _timeUnits.clear();
    _timeProblem.clear();
    int varid = -1;
    int ndims = 0;
    int dims[NC_MAX_VAR_DIMS];
    nc_type type = NC_NAT;
    if (nc_inq_varid(ncid, "Times", &varid) != NC_NOERR) {
        _timeProblem = "is missing";
        return;
    }
    nc_inq_varndims(ncid, varid, &ndims);
    nc_inq_vartype(ncid, varid, &type);
    if (ndims != 2 || type != NC_CHAR) {
        _timeProblem = "is not text of one date a step";
        return;
    }
    nc_inq_vardimid(ncid, varid, dims);
    std::size_t steps = 0, length = 0;
    nc_inq_dimlen(ncid, dims[0], &steps);
    nc_inq_dimlen(ncid, dims[1], &length);
    if (steps == 0 || length == 0 || length > 256 || steps > (std::size_t(1) << 24)) {
        _timeProblem = "is not text of one date a step";
        return;
    }
    std::string text(steps * length, '\0');
    if (nc_get_var_text(ncid, varid, text.data()) != NC_NOERR) {
        _timeProblem = "cannot be read";
        return;
    }
    long long origin = 0;
    for (std::size_t s = 0; s < steps; ++s) {
        std::string date = text.substr(s * length, length);
        date.erase(std::find(date.begin(), date.end(), '\0'), date.end());
        long long seconds = 0;
        if (!parseDate(date, seconds)) {
            _times.clear();
            _timeProblem = "holds \"" + date + "\" at step " + std::to_string(s + 1) +
                           ", not a date YYYY-MM-DD_HH:MM:SS";
            return;
        }
        if (s == 0) {
            origin = seconds;
            _timeUnits = "seconds since " + date.substr(0, 10) + " " + date.substr(11, 8);
        }
        _times.push_back(static_cast<double>(seconds - origin));
    }
}

bool WrfLayout::parseDate(const std::string& text, long long& seconds)
{
    if (text.size() != 19) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool ok = i == 4 || i == 7     ? c == '-'
                        : i == 10            ? c == '_' || c == ' ' || c == 'T'
                        : i == 13 || i == 16 ? c == ':'
                                             : c >= '0' && c <= '9';
        if (!ok) return false;
    }
    std::tm t{};
    t.tm_year = std::stoi(text.substr(0, 4)) - 1900;
    t.tm_mon = std::stoi(text.substr(5, 2)) - 1;
    t.tm_mday = std::stoi(text.substr(8, 2));
    t.tm_hour = std::stoi(text.substr(11, 2));
    t.tm_min = std::stoi(text.substr(14, 2));
    t.tm_sec = std::stoi(text.substr(17, 2));
    if (t.tm_mon > 11 || t.tm_mday < 1 || t.tm_mday > 31 || t.tm_hour > 23 || t.tm_min > 59 || t.tm_sec > 60)
        return false;
    const int day = t.tm_mday;
    const int month = t.tm_mon;
    seconds = static_cast<long long>(timegm(&t));
    // timegm carries a day past the month's end into the next month: such a date is no date.
    return t.tm_mday == day && t.tm_mon == month;
}

bool WrfLayout::unitsOrigin(const std::string& units, long long& seconds)
{
    const std::string prefix = "seconds since ";
    return units.compare(0, prefix.size(), prefix) == 0 && parseDate(units.substr(prefix.size()), seconds);
}

osg::ref_ptr<osg::Image> WrfLayout::destagger(const osg::Image& volume, int axis, std::string& error)
{
    int size[3] = {volume.s(), volume.t(), volume.r()};
    if (size[axis] < 2) {
        error = "a staggered axis of " + std::to_string(size[axis]) + " point has no cell to average onto";
        return nullptr;
    }
    const std::size_t stride[3] = {1, static_cast<std::size_t>(size[0]),
                                   static_cast<std::size_t>(size[0]) * static_cast<std::size_t>(size[1])};
    size[axis] -= 1;
    osg::ref_ptr<osg::Image> out = FloatVolume::allocate(size[0], size[1], size[2], error);
    if (!out) return nullptr;
    const auto* in = reinterpret_cast<const float*>(volume.data());
    auto* to = reinterpret_cast<float*>(out->data());
    const std::size_t step = stride[axis];
    std::size_t n = 0;
    for (int k = 0; k < size[2]; ++k) {
        for (int j = 0; j < size[1]; ++j) {
            for (int i = 0; i < size[0]; ++i) {
                const std::size_t at = static_cast<std::size_t>(i) * stride[0] +
                                       static_cast<std::size_t>(j) * stride[1] +
                                       static_cast<std::size_t>(k) * stride[2];
                // NaN on either side stays NaN: a mean beside a masked point is no value.
                to[n++] = static_cast<float>(0.5 * (static_cast<double>(in[at]) + in[at + step]));
            }
        }
    }
    return out;
}

} // namespace ozmTools
