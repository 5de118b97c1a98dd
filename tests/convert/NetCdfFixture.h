#pragma once

#include <string>
#include <vector>

namespace velktest {

// Writes small netCDF files for the converter tests.
class NetCdfFixture
{
public:
    struct Variable
    {
        std::string name;
        bool timeDimension;              // (time, z, y, x), else (z, y, x)
        int type;                        // NC_FLOAT, NC_SHORT, ...
        std::vector<double> values = {}; // all steps, x fastest
        bool hasFillValue = false;
        double fillValue = 0.0;
        std::vector<double> missingValues = {};
        double scaleFactor = 1.0;  // written when not 1
        std::string longName = {}; // written when not empty
        std::string units = {};
    };

    // A coordinate variable of dimension "z", "y" or "x" (named as the dimension); "time" gives
    // the values and units of the time coordinate, which is otherwise 0, 0.5, 1, ... without units.
    struct Coordinate
    {
        std::string dimension;
        std::vector<double> values;
        std::string units = {};
        std::string positive = {}; // "down" for depth
    };

    // The coordinate variable "time": 0, 0.5, 1, ... without units unless given.
    struct Time
    {
        std::vector<double> values = {};
        std::string units = {};
        std::string calendar = {};
    };

    // Dimensions time (unlimited, `steps`), z, y, x shared by all variables.
    static void write(const std::string& path, int steps, int nz, int ny, int nx,
                      const std::vector<Variable>& variables,
                      const std::vector<Coordinate>& coordinates = {});
    static void write(const std::string& path, int steps, int nz, int ny, int nx,
                      const std::vector<Variable>& variables, const std::vector<Coordinate>& coordinates,
                      const Time& time);
};

} // namespace velktest
