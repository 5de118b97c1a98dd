#pragma once

#include "convert/NetCdfVolumeSource.h"

#include <osg/Image>
#include <osg/Vec3d>
#include <osg/ref_ptr>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace ozmTools {

// What the converter does to a netCDF volume so that the box shows it as it is, from the
// coordinate variables of its three axes:
// - orientation: an axis is reversed where its coordinate decreases (latitude from north to
//   south), or increases downwards (positive = "down": depth from the surface), so that the
//   last voxel of each axis is east, north and up;
// - uneven coordinates (ocean depth levels, stretched grids) are resampled linearly onto an
//   even grid, as fine as the finest step but at most `maxSize` points, and coarser still
//   when the resampled volume would be larger than a memory budget; masked points stay
//   masked (a sample next to one takes its nearest point's value);
// - spacing: the coordinates' steps; longitude and latitude in degrees become metres on the
//   sphere when the vertical axis is a length, and then a vertical exaggeration is proposed.
class GridGeometry
{
public:
    static const unsigned int DefaultMaxSize = 1024;
    // Bytes of floats a resampled volume may take unless the caller lifts the limit (0).
    static const std::uint64_t DefaultBudget = std::uint64_t(1) << 30;

    // `stored`: the volume's size as stored, x fastest.
    GridGeometry(const std::array<NetCdfVolumeSource::Axis, 3>& axes, const std::array<int, 3>& stored,
                 unsigned int maxSize, std::uint64_t budget = DefaultBudget);

    // The volume of a step, reversed and resampled; its size is dimensions().
    osg::ref_ptr<osg::Image> apply(const osg::Image& volume) const;

    std::array<int, 3> dimensions(const std::array<int, 3>& stored) const;
    // False, with why naming the coordinate variable, when float (the viewer's and the
    // configuration's) cannot hold an axis's spacing or the box's side along it.
    bool fitsFloat(const std::array<int, 3>& stored, std::string& error) const;
    const osg::Vec3d& spacing() const { return _spacing; }
    // Longitude, latitude and a vertical length: a box thousands of times wider than deep.
    bool geographic() const { return _geographic; }
    // The exaggeration that makes the box's height about a quarter of its width (1, 2 or 5
    // times a power of ten, never below 1); 1 when the grid is not geographic.
    float proposedExaggeration(const std::array<int, 3>& stored) const;
    // One line per thing done, for the user.
    const std::vector<std::string>& notes() const { return _notes; }
    // What the user should know was done against the file or their wishes (coordinates never
    // written, a coarser grid than the coordinates ask for), one line each.
    const std::vector<std::string>& warnings() const { return _warnings; }
    // Compares the plans of two files of one series.
    bool sameAs(const GridGeometry& other) const;

    // Sample positions of an even grid over ascending positions `from`: the finest step of
    // `from`, at most maxSize points (at least 2).
    static std::vector<double> evenPositions(const std::vector<double>& from, unsigned int maxSize);
    // Points of an even grid at the finest step of ascending positions `from`, without a limit.
    static double evenCount(const std::vector<double>& from);
    // Whether ascending positions are evenly spaced (to a relative 1e-3 of the step).
    static bool isEven(const std::vector<double>& positions);
    // Resamples a single-channel float volume along one axis from ascending positions `from`
    // (one per voxel) to positions `to` inside their range: linear between two valid
    // neighbours, else the nearest neighbour's value (NaN stays NaN).
    static osg::ref_ptr<osg::Image> resampleAxis(const osg::Image& volume, int axis,
                                                 const std::vector<double>& from,
                                                 const std::vector<double>& to);

private:
    // Fewer points on the resampled axes (points[i] > 0) when the volume would take more than
    // `budget` bytes of floats; 0 lifts the limit.
    void fitBudget(const std::array<int, 3>& stored, std::uint64_t budget,
                   std::array<std::size_t, 3>& points);

    struct AxisPlan
    {
        bool flip = false;
        std::vector<double> from; // ascending, after the flip; empty: kept as it is
        std::vector<double> to;   // empty: not resampled
        double spacing = 1.0;
        std::string name; // of the coordinate variable
    };
    std::array<AxisPlan, 3> _plans;
    osg::Vec3d _spacing{1.0, 1.0, 1.0};
    bool _geographic = false;
    std::vector<std::string> _notes;
    std::vector<std::string> _warnings;
};

} // namespace ozmTools
