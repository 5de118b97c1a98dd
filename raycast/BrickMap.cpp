#include "raycast/BrickMap.h"

#include "raycast/VolumeValues.h"
#include "shader/ShaderConstants.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace RayCaster {

namespace {

const int kEntries = Shader::kTfEntries;
// The one byte the shader's surface threshold lets through.
const unsigned char kOpaque = 255;
static_assert(254.f / 255.f < Shader::kOpaqueAlpha && Shader::kOpaqueAlpha <= 1.f, "only 255 is opaque");

} // namespace

bool BrickMap::build(const osg::Image& volume)
{
    const VolumeValues values(volume);
    if (!values.isValid()) return false;
    // Rounds up so that a partial brick at the end counts: 17 voxels give (17 + 7) / 8 = 3 bricks.
    _s = (values.s() + kBrick - 1) / kBrick;
    _t = (values.t() + kBrick - 1) / kBrick;
    _r = (values.r() + kBrick - 1) / kBrick;
    const std::size_t n = static_cast<std::size_t>(_s) * _t * _r;
    // Starting inverted, a brick with nothing but masked points keeps min > max, which mark()
    // tests for.
    std::vector<float> lo(n, std::numeric_limits<float>::infinity());
    std::vector<float> hi(n, -std::numeric_limits<float>::infinity());
    for (int z = 0; z < values.r(); ++z) {
        for (int y = 0; y < values.t(); ++y) {
            const std::size_t row = (static_cast<std::size_t>(z / kBrick) * _t + y / kBrick) * _s;
            for (int x = 0; x < values.s(); ++x) {
                const float v = values.at(x, y, z);
                if (std::isnan(v)) continue; // masked points are never drawn
                const std::size_t b = row + x / kBrick;
                lo[b] = std::min(lo[b], v);
                hi[b] = std::max(hi[b], v);
            }
        }
    }
    // Separate arrays, because widening in place would carry a value on from brick to brick.
    _min.assign(n, std::numeric_limits<float>::infinity());
    _max.assign(n, -std::numeric_limits<float>::infinity());
    for (int z = 0; z < _r; ++z) {
        for (int y = 0; y < _t; ++y) {
            for (int x = 0; x < _s; ++x) {
                const std::size_t b = (static_cast<std::size_t>(z) * _t + y) * _s + x;
                for (int dz = std::max(z - 1, 0); dz <= std::min(z + 1, _r - 1); ++dz) {
                    for (int dy = std::max(y - 1, 0); dy <= std::min(y + 1, _t - 1); ++dy) {
                        for (int dx = std::max(x - 1, 0); dx <= std::min(x + 1, _s - 1); ++dx) {
                            const std::size_t d = (static_cast<std::size_t>(dz) * _t + dy) * _s + dx;
                            _min[b] = std::min(_min[b], lo[d]);
                            _max[b] = std::max(_max[b], hi[d]);
                        }
                    }
                }
            }
        }
    }
    _image = new osg::Image;
    _image->allocateImage(_s, _t, _r, GL_LUMINANCE, GL_UNSIGNED_BYTE);
    std::fill(_image->data(), _image->data() + n, 255);
    return true;
}

void BrickMap::mark(const unsigned char* rgba, float dataMin, float dataMax, float isoValue)
{
    if (!_image.valid() || rgba == nullptr) return;
    // The opaque floor and the surface threshold, as the shaders find them.
    int floorEntries = 0;
    while (floorEntries < kEntries && rgba[4 * floorEntries + 3] >= kOpaque)
        ++floorEntries;
    // Without leading opaque entries the floor is -1, so the threshold excludes no opaque entry.
    // With 10 of them it is 9 / 511, and under a higher isoValue opaque entries count from i = 8.
    const float floorTop = floorEntries == 0 ? -1.f : float(floorEntries - 1) / float(kEntries - 1);
    const float surfaceMin = std::min(isoValue, floorTop);
    // shown[i]: entries below i that are drawn. An opaque entry counts from one entry below the
    // threshold, as the table is read between entries.
    std::vector<int> shown(kEntries + 1, 0);
    for (int i = 0; i < kEntries; ++i) {
        const unsigned char a = rgba[4 * i + 3];
        const bool drawn = a >= kOpaque ? float(i + 1) / float(kEntries - 1) >= surfaceMin : a > 0;
        shown[i + 1] = shown[i] + (drawn ? 1 : 0);
    }
    float range = dataMax - dataMin;
    if (std::abs(range) < 1e-30f) range = 1e-30f;
    unsigned char* out = _image->data();
    for (std::size_t b = 0; b < _min.size(); ++b) {
        if (!(_min[b] <= _max[b])) {
            out[b] = 0; // nothing but masked points
            continue;
        }
        double v0 = (double(_min[b]) - dataMin) / range * (kEntries - 1);
        double v1 = (double(_max[b]) - dataMin) / range * (kEntries - 1);
        if (!std::isfinite(v0) || !std::isfinite(v1)) {
            out[b] = 255; // no usable range: draw everything, as the shader would try to
            continue;
        }
        // A dataMin above dataMax runs the table backwards, so the ends trade places.
        if (v0 > v1) std::swap(v0, v1);
        // Rounded outwards to take in both entries a value is read between: 10.3 to 10.6 gives 10
        // and 11. The clamp comes before the cast, as int cannot hold every double.
        const int i0 = int(std::clamp(std::floor(v0), 0.0, double(kEntries - 1)));
        const int i1 = int(std::clamp(std::ceil(v1), 0.0, double(kEntries - 1)));
        // The difference of two running counts is the number of drawn entries in i0..i1, both
        // included.
        out[b] = shown[i1 + 1] - shown[i0] > 0 ? 255 : 0;
    }
    _image->dirty();
}

} // namespace RayCaster
