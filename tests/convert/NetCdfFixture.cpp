#include "NetCdfFixture.h"

#include <netcdf.h>

#include <stdexcept>

namespace velktest {

namespace {

void check(int status, const char* what)
{
    if (status != NC_NOERR) throw std::runtime_error(std::string(what) + ": " + nc_strerror(status));
}

} // namespace

void NetCdfFixture::write(const std::string& path, int steps, int nz, int ny, int nx,
                          const std::vector<Variable>& variables, const std::vector<Coordinate>& coordinates)
{
    write(path, steps, nz, ny, nx, variables, coordinates, Time());
}

void NetCdfFixture::write(const std::string& path, int steps, int nz, int ny, int nx,
                          const std::vector<Variable>& variables, const std::vector<Coordinate>& coordinates,
                          const Time& time)
{
    int ncid = 0, t = 0, z = 0, y = 0, x = 0;
    check(nc_create(path.c_str(), NC_CLOBBER | NC_NETCDF4, &ncid), "nc_create");
    check(nc_def_dim(ncid, "time", NC_UNLIMITED, &t), "time");
    check(nc_def_dim(ncid, "z", static_cast<size_t>(nz), &z), "z");
    check(nc_def_dim(ncid, "y", static_cast<size_t>(ny), &y), "y");
    check(nc_def_dim(ncid, "x", static_cast<size_t>(nx), &x), "x");
    // A coordinate variable, which must never be taken for a volume.
    int timeVar = 0;
    check(nc_def_var(ncid, "time", NC_DOUBLE, 1, &t, &timeVar), "time var");
    if (!time.units.empty())
        check(nc_put_att_text(ncid, timeVar, "units", time.units.size(), time.units.c_str()), "time units");
    if (!time.calendar.empty())
        check(nc_put_att_text(ncid, timeVar, "calendar", time.calendar.size(), time.calendar.c_str()),
              "calendar");
    std::vector<int> coordinateIds;
    const Coordinate* timeCoordinate = nullptr;
    for (const Coordinate& c : coordinates) {
        if (c.dimension == "time") {
            timeCoordinate = &c;
            if (!c.units.empty())
                check(nc_put_att_text(ncid, timeVar, "units", c.units.size(), c.units.c_str()), "time units");
            coordinateIds.push_back(timeVar);
            continue;
        }
        const int dim = c.dimension == "z" ? z : c.dimension == "y" ? y : x;
        int id = 0;
        check(nc_def_var(ncid, c.dimension.c_str(), NC_DOUBLE, 1, &dim, &id), "coordinate");
        if (!c.units.empty())
            check(nc_put_att_text(ncid, id, "units", c.units.size(), c.units.c_str()), "units");
        if (!c.positive.empty())
            check(nc_put_att_text(ncid, id, "positive", c.positive.size(), c.positive.c_str()), "positive");
        coordinateIds.push_back(id);
    }
    std::vector<int> ids;
    for (const Variable& v : variables) {
        int dims4[4] = {t, z, y, x};
        int dims3[3] = {z, y, x};
        int id = 0;
        check(nc_def_var(ncid, v.name.c_str(), v.type, v.timeDimension ? 4 : 3,
                         v.timeDimension ? dims4 : dims3, &id),
              "nc_def_var");
        if (v.hasFillValue) {
            if (v.type == NC_FLOAT) {
                const float f = static_cast<float>(v.fillValue);
                check(nc_put_att_float(ncid, id, "_FillValue", NC_FLOAT, 1, &f), "_FillValue");
            } else {
                check(nc_put_att_double(ncid, id, "_FillValue", v.type, 1, &v.fillValue), "_FillValue");
            }
        }
        if (!v.missingValues.empty()) {
            check(nc_put_att_double(ncid, id, "missing_value", v.type, v.missingValues.size(),
                                    v.missingValues.data()),
                  "missing_value");
        }
        if (v.scaleFactor != 1.0) {
            check(nc_put_att_double(ncid, id, "scale_factor", NC_DOUBLE, 1, &v.scaleFactor), "scale_factor");
        }
        if (!v.longName.empty())
            check(nc_put_att_text(ncid, id, "long_name", v.longName.size(), v.longName.c_str()), "long_name");
        if (!v.units.empty())
            check(nc_put_att_text(ncid, id, "units", v.units.size(), v.units.c_str()), "units");
        ids.push_back(id);
    }
    check(nc_enddef(ncid), "nc_enddef");
    std::vector<double> times(static_cast<size_t>(steps));
    for (int i = 0; i < steps; ++i)
        times[static_cast<size_t>(i)] =
            timeCoordinate != nullptr                     ? timeCoordinate->values.at(static_cast<size_t>(i))
            : static_cast<size_t>(i) < time.values.size() ? time.values[static_cast<size_t>(i)]
                                                          : i * 0.5;
    size_t start = 0, count = static_cast<size_t>(steps);
    check(nc_put_vara_double(ncid, timeVar, &start, &count, times.data()), "time values");
    for (std::size_t i = 0; i < coordinates.size(); ++i)
        check(nc_put_var_double(ncid, coordinateIds[i], coordinates[i].values.data()), "coordinate values");
    for (std::size_t i = 0; i < variables.size(); ++i) {
        const Variable& v = variables[i];
        size_t s4[4] = {0, 0, 0, 0};
        size_t c4[4] = {static_cast<size_t>(steps), static_cast<size_t>(nz), static_cast<size_t>(ny),
                        static_cast<size_t>(nx)};
        check(nc_put_vara_double(ncid, ids[i], v.timeDimension ? s4 : s4 + 1, v.timeDimension ? c4 : c4 + 1,
                                 v.values.data()),
              "values");
    }
    check(nc_close(ncid), "nc_close");
}

} // namespace velktest
