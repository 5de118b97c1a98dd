#pragma once

#include <osg/Image>
#include <osg/ref_ptr>

#include <array>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace ozmTools {

// One variable of a netCDF file as a sequence of float volumes. A variable of three dimensions
// (z, y, x) is one volume; one of four dimensions has the first (normally time) as steps.
// Fill values (_FillValue, missing_value; the library's default fill for float and double
// variables without _FillValue) and NaN become NaN, the viewer's mark for masked points;
// scale_factor / add_offset are applied to the other values.
// A WRF output file (WrfLayout) gives its volumes on the mass grid: a variable on a staggered
// grid is averaged onto it; the axes are DX and DY apart and z the levels' heights, and the
// steps' times come from Times.
class NetCdfVolumeSource
{
public:
    NetCdfVolumeSource() = default;
    ~NetCdfVolumeSource();
    NetCdfVolumeSource(const NetCdfVolumeSource&) = delete;
    NetCdfVolumeSource& operator=(const NetCdfVolumeSource&) = delete;

    // Whether the file looks like netCDF (by its first bytes: classic or HDF5-based).
    static bool isNetCdf(const std::string& path);

    // A variable of three or four dimensions that is not a coordinate: one open() may pick.
    struct VolumeVariable
    {
        std::string name;                                            // GROUP/NAME below the root group
        std::vector<std::pair<std::string, std::size_t>> dimensions; // slowest first, as stored
        std::string longName;                                        // long_name, "" without one
        std::string units;
    };
    // The file's volume variables, in the order open() looks through them; false (and `error`)
    // when the file cannot be read as netCDF.
    static bool listVolumeVariables(const std::string& path, std::vector<VolumeVariable>& variables,
                                    std::string& error);

    // Opens the file and picks the variable: `variable` (GROUP/NAME for one in a netCDF-4
    // group; a plain name is looked for in the root group, then in every group), or when empty
    // the only variable of three or four dimensions in any group. A classic file shorter than
    // its header declares is refused.
    bool open(const std::string& path, const std::string& variable, std::string& error);
    // The same on a file's bytes in memory (kept by the caller while the source is open).
    bool openMemory(const std::string& name, const void* bytes, std::size_t size, const std::string& variable,
                    std::string& error);

    unsigned int stepCount() const { return _steps; }
    std::array<int, 3> dimensions() const { return _dims; } // x (fastest), y, z, as readStep gives them
    const std::string& variableName() const { return _variable; }
    const std::string& stepDimension() const { return _stepDim; } // empty for a 3D variable
    std::string typeName() const; // the variable's type: "int16", "float", ...

    // A spatial axis of the variable (0 x, the last netCDF dimension; 1 y; 2 z) and what its
    // coordinate variable (1-D, named as the dimension) says about it.
    struct Axis
    {
        std::string name;           // the dimension's
        std::vector<double> values; // the coordinates; empty without a usable coordinate variable
        std::string units;
        bool positiveDown = false; // positive = "down": the coordinate grows downwards (depth)
        bool longitude = false;
        bool latitude = false;
        std::string problem; // why a coordinate variable was not used (not numeric, not monotonic)
        // The problem is entries never written (they hold the fill value): a fault of the file
        // worth a warning, not a property of its grid.
        bool unwritten = false;
    };
    const Axis& axis(int i) const { return _axes[static_cast<std::size_t>(i)]; }
    // The coordinate variable of the step dimension (the data's time of each step, with its
    // units, e.g. "days since 2000-01-01"), read as a spatial axis is; no values for a 3D
    // variable. Its calendar attribute, "" without one.
    const Axis& stepAxis() const { return _stepAxis; }
    const std::string& stepCalendar() const { return _stepCalendar; }

    // What open() read past in the file's attributes, one line each, for the user.
    const std::vector<std::string>& warnings() const { return _warnings; }
    // What open() took from the file's layout beyond its coordinate variables (a WRF file's
    // grid), one line each, for the user.
    const std::vector<std::string>& notes() const { return _notes; }
    // Whether the variable is read as WRF writes it (see above).
    bool isWrf() const { return _wrf; }

    // The volume of one step; `masked` receives the number of masked points. A file that has
    // become shorter than it was when opened is refused: the library reads what is gone as
    // zeros or fill values.
    osg::ref_ptr<osg::Image> readStep(unsigned int step, unsigned long long& masked, std::string& error);

private:
    void close();
    void readAxis(int dimid, Axis& axis) const;
    bool pickVariable(const std::string& variable, std::string& error);
    bool readAttributes(std::string& error);
    // Takes the grid from a WRF file's layout when the variable lies on it.
    bool readWrfGrid(const int* dimids, int ndims, std::string& error);

    int _ncid = -1;
    int _grpid = -1; // the group that holds the variable
    int _varid = -1;
    int _type = 0;       // as the values are read: _Unsigned = "true" makes a signed type unsigned
    int _storedType = 0; // as stored
    std::string _path;
    long long _openedSize = -1; // the file's bytes at open(); -1 for a file in memory
    std::string _variable;
    std::string _stepDim;
    unsigned int _steps = 0;
    std::array<int, 3> _dims{{0, 0, 0}};
    std::array<int, 3> _storedDims{{0, 0, 0}}; // before the staggered axes are averaged
    std::array<bool, 3> _staggered{{false, false, false}};
    bool _wrf = false;
    std::array<Axis, 3> _axes;
    Axis _stepAxis;
    std::string _stepCalendar;
    std::vector<double> _fill;
    double _scale = 1.0;
    double _offset = 0.0;
    std::vector<std::string> _warnings;
    std::vector<std::string> _notes;
};

} // namespace ozmTools
