#include "raycast/CoarseVolume.h"

#include "raycast/SliceWorkers.h"
#include "raycast/VolumeValues.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

namespace RayCaster {

namespace {

// The mean of the valid voxels of the 2^3 block of coarse voxel (x, y, z), cut at the volume's
// end; NaN when none is valid.
float blockMean(const VolumeValues& values, int x, int y, int z)
{
    float sum = 0.f;
    int count = 0;
    for (int k = 2 * z; k < std::min(2 * z + 2, values.r()); ++k) {
        for (int j = 2 * y; j < std::min(2 * y + 2, values.t()); ++j) {
            for (int i = 2 * x; i < std::min(2 * x + 2, values.s()); ++i) {
                const float v = values.at(i, j, k);
                if (std::isnan(v)) continue;
                sum += v;
                ++count;
            }
        }
    }
    return count > 0 ? sum / static_cast<float>(count) : std::numeric_limits<float>::quiet_NaN();
}

} // namespace

bool CoarseVolume::worthwhile(int s, int t, int r)
{
    return s > 1 && t > 1 && r > 1 && std::max({s, t, r}) >= kFromSide;
}

osg::ref_ptr<osg::Image> CoarseVolume::halve(const osg::Image& volume)
{
    const VolumeValues values(volume);
    if (!values.isValid() || values.s() <= 0 || values.t() <= 0 || values.r() <= 0) return nullptr;
    const int s = (values.s() + 1) / 2, t = (values.t() + 1) / 2, r = (values.r() + 1) / 2;
    osg::ref_ptr<osg::Image> coarse = new osg::Image;
    coarse->allocateImage(s, t, r, GL_LUMINANCE, GL_FLOAT);
    if (coarse->data() == nullptr) return nullptr;
    float* const out = reinterpret_cast<float*>(coarse->data());
    // A 512^3 volume is read in a fraction of a second on a few threads: it delays the first
    // picture.
    SliceWorkers::run(0, r, [&values, out, s, t](int z0, int z1) {
        float* next = out + static_cast<std::size_t>(z0) * s * t;
        for (int z = z0; z < z1; ++z) {
            for (int y = 0; y < t; ++y) {
                for (int x = 0; x < s; ++x)
                    *next++ = blockMean(values, x, y, z);
            }
        }
    });
    return coarse;
}

} // namespace RayCaster
