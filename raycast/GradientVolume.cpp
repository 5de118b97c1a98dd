#include "raycast/GradientVolume.h"

#include "raycast/SliceWorkers.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace RayCaster {

namespace {

// Below this gradient length (normalised value per box unit) a sample keeps its colour.
const float kFlat = 1e-3f;

float difference(float below, float c, float above, float voxel)
{
    const bool hasBelow = !std::isnan(below);
    const bool hasAbove = !std::isnan(above);
    if (hasBelow && hasAbove) return (above - below) / (2.f * voxel);
    if (std::isnan(c)) return 0.f;
    if (hasAbove) return (above - c) / voxel;
    if (hasBelow) return (c - below) / voxel;
    return 0.f;
}

unsigned char encode(float v)
{
    // Rounds half up like lround for the values that matter (those below zero clamp to 0), but
    // inline: a library call per component was a tenth of the load time.
    // NOLINTNEXTLINE(bugprone-incorrect-roundings): half up is meant, and negatives clamp to 0
    return static_cast<unsigned char>(std::clamp(static_cast<int>((v * 0.5f + 0.5f) * 255.f + 0.5f), 0, 255));
}

} // namespace

GradientVolume::GradientVolume(const osg::Image& volume, const osg::Vec3f& voxel, float range)
    : _values(volume), _voxel(voxel), _scale(std::abs(range) < 1e-30f ? 1e30f : 1.f / std::abs(range))
{
}

void GradientVolume::computeSlices(int z0, int z1, unsigned char* out) const
{
    if (!isValid()) return;
    const int s = _values.s(), t = _values.t(), r = _values.r();
    const std::size_t slice = static_cast<std::size_t>(s) * static_cast<std::size_t>(t) * 4u;
    auto slices = [&](int from, int to) {
        for (int z = from; z < to; ++z) {
            unsigned char* p = out + static_cast<std::size_t>(z - z0) * slice;
            for (int y = 0; y < t; ++y) {
                for (int x = 0; x < s; ++x, p += 4) {
                    // Clamped at the border, as the texture is read.
                    const float c = _values.at(x, y, z);
                    const float gx = difference(_values.at(std::max(x - 1, 0), y, z), c,
                                                _values.at(std::min(x + 1, s - 1), y, z), _voxel.x());
                    const float gy = difference(_values.at(x, std::max(y - 1, 0), z), c,
                                                _values.at(x, std::min(y + 1, t - 1), z), _voxel.y());
                    const float gz = difference(_values.at(x, y, std::max(z - 1, 0)), c,
                                                _values.at(x, y, std::min(z + 1, r - 1)), _voxel.z());
                    const float len = std::sqrt(gx * gx + gy * gy + gz * gz);
                    if (!(len * _scale >= kFlat) || !std::isfinite(len)) {
                        p[0] = p[1] = p[2] = 128;
                        p[3] = 0;
                        continue;
                    }
                    p[0] = encode(gx / len);
                    p[1] = encode(gy / len);
                    p[2] = encode(gz / len);
                    p[3] = 255;
                }
            }
        }
    };
    SliceWorkers::run(z0, z1, slices);
}

} // namespace RayCaster
