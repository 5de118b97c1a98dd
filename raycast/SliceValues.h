#pragma once

#include "raycast/SlicePlanes.h"

#include <osg/Image>
#include <osg/Vec3i>

#include <vector>

namespace RayCaster {

// One axis-aligned plane of a volume's values, as the ray caster's textures see them (see
// VolumeValues), laid out for a 2D view: columns along the first other axis and rows along
// the second (x: y, z; y: x, z; z: x, y), row 0 at the lowest index.
class SliceValues
{
public:
    SliceValues() = default;
    // The index is kept inside the volume; a volume no texture reads as numbers gives none.
    SliceValues(const osg::Image& volume, SlicePlanes::Axis axis, int index);

    bool isValid() const { return !_values.empty(); }
    SlicePlanes::Axis getAxis() const { return _axis; }
    int getIndex() const { return _index; }
    int width() const { return _width; }
    int height() const { return _height; }
    // The volume axes along the columns and the rows.
    static int columnAxis(SlicePlanes::Axis axis) { return axis == SlicePlanes::X ? 1 : 0; }
    static int rowAxis(SlicePlanes::Axis axis) { return axis == SlicePlanes::Z ? 1 : 2; }
    float at(int column, int row) const { return _values[static_cast<std::size_t>(row) * _width + column]; }
    osg::Vec3i voxel(int column, int row) const;

private:
    SlicePlanes::Axis _axis = SlicePlanes::Z;
    int _index = 0;
    int _width = 0;
    int _height = 0;
    std::vector<float> _values;
};

} // namespace RayCaster
