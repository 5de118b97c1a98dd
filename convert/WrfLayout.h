#pragma once

#include <osg/Image>
#include <osg/ref_ptr>

#include <string>
#include <vector>

namespace ozmTools {

// What a WRF output file says about its grid. Its volumes lie on the mass grid (dimensions
// west_east, south_north, bottom_top) or on a grid staggered by half a cell along one axis
// (west_east_stag for U, south_north_stag for V, bottom_top_stag for W and the geopotential),
// one point longer; the time of each step is the text of the Times variable.
class WrfLayout
{
public:
    // Whether a root group is laid out as WRF writes: numeric global attributes DX and DY and
    // the dimensions west_east, south_north and bottom_top.
    static bool isWrf(int ncid);
    // The axis (0 x, 1 y, 2 z) a WRF grid dimension runs along, and whether it is staggered;
    // -1 for any other dimension.
    static int gridAxis(const std::string& dimension, bool& staggered);

    // Reads the spacing, the heights of the levels and the times of a root group that isWrf().
    // `levels`: the mass grid's points along z.
    void read(int ncid, int levels);

    double dx() const { return _dx; }
    double dy() const { return _dy; }
    // The height of each mass level in metres, ascending; empty when the file gives none that
    // is usable (levelNote() says why).
    const std::vector<double>& levelHeights() const { return _heights; }
    const std::string& levelNote() const { return _levelNote; }
    // Seconds since the first step's time, one per step, and their units ("seconds since
    // YYYY-MM-DD HH:MM:SS"); empty with timeProblem() when Times is missing or unreadable.
    const std::vector<double>& times() const { return _times; }
    const std::string& timeUnits() const { return _timeUnits; }
    const std::string& timeProblem() const { return _timeProblem; }

    // Seconds since 1970-01-01 00:00:00 UTC of a WRF date (YYYY-MM-DD_HH:MM:SS; a blank or T
    // in place of the underscore is taken too); false for other text.
    static bool parseDate(const std::string& text, long long& seconds);
    // The origin of units "seconds since DATE", as parseDate gives it.
    static bool unitsOrigin(const std::string& units, long long& seconds);

    // A single-channel float volume one point shorter along `axis`, each point the mean of its
    // two neighbours on the staggered grid (NaN when either is). Null with a reason when the
    // axis has fewer than two points or the memory is not there.
    static osg::ref_ptr<osg::Image> destagger(const osg::Image& volume, int axis, std::string& error);

private:
    void readHeights(int ncid, int levels);
    void readTimes(int ncid);

    double _dx = 1.0;
    double _dy = 1.0;
    std::vector<double> _heights;
    std::string _levelNote;
    std::vector<double> _times;
    std::string _timeUnits;
    std::string _timeProblem;
};

} // namespace ozmTools
