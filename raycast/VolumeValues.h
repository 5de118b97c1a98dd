#pragma once

#include <osg/Image>

#include <cstddef>

namespace RayCaster {

// Reads the first component of each voxel of an image as the ray caster's textures see it:
// floats as they are, integers normalised (unsigned to 0..1, signed to -1..1).
class VolumeValues
{
public:
    explicit VolumeValues(const osg::Image& image);

    // False for a pixel type no texture reads as a number.
    bool isValid() const { return _read != nullptr; }
    float at(int x, int y, int z) const
    {
        return _read(_data + ((static_cast<std::size_t>(z) * _t + y) * _s + x) * _stride);
    }
    int s() const { return _s; }
    int t() const { return _t; }
    int r() const { return _r; }

private:
    using Reader = float (*)(const unsigned char*);
    const unsigned char* _data;
    std::size_t _stride;
    int _s, _t, _r;
    Reader _read;
};

} // namespace RayCaster
