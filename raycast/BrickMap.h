#pragma once

#include <osg/Image>
#include <osg/ref_ptr>

#include <vector>

namespace RayCaster {

// The value range of each 8^3 brick of a volume, grown by one brick on every side (a sample
// between two bricks mixes both, and the ray caster's probes may land in a neighbour), and a
// one-byte-per-brick image of the bricks where a transfer function shows anything. The ray
// caster clips each ray to the first and last brick so marked.
class BrickMap
{
public:
    static const int kBrick = 8;

    // The ranges of `volume` (one value per voxel: the first component, as the texture reads
    // it); false when its pixel type is not one a texture reads as a number.
    bool build(const osg::Image& volume);

    // Marks the bricks in which any value maps onto an entry of `rgba` (512 RGBA entries) that
    // is drawn: a translucent entry, or an opaque one at or above the surface threshold (see
    // the shader). Values map onto the table as the shader maps them, through [dataMin, dataMax].
    void mark(const unsigned char* rgba, float dataMin, float dataMax, float isoValue);

    osg::Image* image() const { return _image.get(); }
    bool isValid() const { return _image.valid(); }

private:
    int _s = 0, _t = 0, _r = 0;
    std::vector<float> _min, _max;
    osg::ref_ptr<osg::Image> _image;
};

} // namespace RayCaster
