#include "raycast/SliceValues.h"

#include "raycast/VolumeValues.h"

#include <algorithm>

namespace RayCaster {

SliceValues::SliceValues(const osg::Image& volume, SlicePlanes::Axis axis, int index) : _axis(axis)
{
    const VolumeValues values(volume);
    if (!values.isValid() || values.s() < 1 || values.t() < 1 || values.r() < 1) return;
    const int sizes[3] = {values.s(), values.t(), values.r()};
    _index = std::clamp(index, 0, sizes[axis] - 1);
    _width = sizes[columnAxis(axis)];
    _height = sizes[rowAxis(axis)];
    _values.resize(static_cast<std::size_t>(_width) * _height);
    for (int row = 0; row < _height; ++row) {
        for (int column = 0; column < _width; ++column) {
            const osg::Vec3i v = voxel(column, row);
            _values[static_cast<std::size_t>(row) * _width + column] = values.at(v.x(), v.y(), v.z());
        }
    }
}

osg::Vec3i SliceValues::voxel(int column, int row) const
{
    osg::Vec3i v;
    v[_axis] = _index;
    v[columnAxis(_axis)] = column;
    v[rowAxis(_axis)] = row;
    return v;
}

} // namespace RayCaster
