#include "raycast/GradientVolume.h"

#include "raycast/VolumeValues.h"

#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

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

osg::ref_ptr<osg::Image> GradientVolume::compute(const osg::Image& volume, const osg::Vec3f& extents,
                                                 float range)
{
    const VolumeValues values(volume);
    if (!values.isValid()) return nullptr;
    const int s = values.s(), t = values.t(), r = values.r();
    const osg::Vec3f voxel(extents.x() / float(s), extents.y() / float(t), extents.z() / float(r));
    const float scale = std::abs(range) < 1e-30f ? 1e30f : 1.f / std::abs(range);

    osg::ref_ptr<osg::Image> out = new osg::Image;
    out->allocateImage(s, t, r, GL_RGBA, GL_UNSIGNED_BYTE);
    if (out->data() == nullptr) return nullptr;

    auto slices = [&](int z0, int z1) {
        for (int z = z0; z < z1; ++z) {
            for (int y = 0; y < t; ++y) {
                unsigned char* p = out->data(0, y, z);
                for (int x = 0; x < s; ++x, p += 4) {
                    // Clamped at the border, as the texture is read.
                    const float c = values.at(x, y, z);
                    const float gx = difference(values.at(std::max(x - 1, 0), y, z), c,
                                                values.at(std::min(x + 1, s - 1), y, z), voxel.x());
                    const float gy = difference(values.at(x, std::max(y - 1, 0), z), c,
                                                values.at(x, std::min(y + 1, t - 1), z), voxel.y());
                    const float gz = difference(values.at(x, y, std::max(z - 1, 0)), c,
                                                values.at(x, y, std::min(z + 1, r - 1)), voxel.z());
                    const float len = std::sqrt(gx * gx + gy * gy + gz * gz);
                    if (!(len * scale >= kFlat) || !std::isfinite(len)) {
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
    const int threads = std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, 8);
    std::vector<std::thread> pool;
    for (int i = 0; i < threads; ++i) {
        const int z0 = r * i / threads;
        const int z1 = r * (i + 1) / threads;
        if (z1 > z0) pool.emplace_back(slices, z0, z1);
    }
    for (std::thread& th : pool)
        th.join();
    return out;
}

} // namespace RayCaster
