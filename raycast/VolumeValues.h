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
        const std::size_t i = (static_cast<std::size_t>(z) * _t + y) * _s + x;
        // Single floats, the common case, read inline: the loaders of the gradient and the
        // bricks read every voxel several times.
        if (_floats != nullptr) return _floats[i];
        return _read(_data + i * _stride);
    }
    int s() const { return _s; }
    int t() const { return _t; }
    int r() const { return _r; }

private:
    using Reader = float (*)(const unsigned char*);
    const unsigned char* _data;
    const float* _floats;
    std::size_t _stride;
    int _s, _t, _r;
    Reader _read;
};

} // namespace RayCaster
