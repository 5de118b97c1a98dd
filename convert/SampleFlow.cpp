#include "convert/SampleFlow.h"

#include <osg/Vec3f>

#include <algorithm>
#include <cmath>

namespace ozmTools {

namespace {

const float TwoPi = 6.28318530718f;

// Vorticity of a ring with a Gaussian core: largest on the core circle, falling off with the
// distance from it.
float ring(const osg::Vec3f& p, const osg::Vec3f& centre, osg::Vec3f normal, float radius, float core)
{
    normal.normalize();
    const osg::Vec3f q = p - centre;
    const float h = q * normal;
    const float rho = (q - normal * h).length();
    const float d2 = (rho - radius) * (rho - radius) + h * h;
    return std::exp(-d2 / (core * core));
}

} // namespace

float SampleFlow::value(float x, float y, float z, float t)
{
    const float a = TwoPi * t;
    const osg::Vec3f p(x, y, z);

    // The rings orbit the centre in opposite phase, bob up and down and tilt as they go.
    const osg::Vec3f c1(0.5f + 0.17f * std::cos(a), 0.5f + 0.17f * std::sin(a),
                        0.5f + 0.12f * std::sin(2.f * a));
    const osg::Vec3f c2(0.5f - 0.17f * std::cos(a), 0.5f - 0.17f * std::sin(a),
                        0.5f - 0.12f * std::sin(2.f * a));
    const osg::Vec3f n1(0.5f * std::sin(a), 0.5f * std::cos(a), 1.f);
    const osg::Vec3f n2(-0.5f * std::cos(a), 0.5f * std::sin(a), 1.f);
    // The larger of the two where they meet, so the cores keep their strength there.
    const float rings = std::max(ring(p, c1, n1, 0.26f, 0.06f), 0.85f * ring(p, c2, n2, 0.21f, 0.055f));

    // ABC flow: a Beltrami field, so its vorticity is the velocity times the wave number and
    // the magnitude of one is that of the other.
    const float k = TwoPi * 1.5f;
    const float pa = a, pb = a + 2.1f, pc = 4.2f - a;
    const float u = std::sin(k * z + pa) + 0.8f * std::cos(k * y + pc);
    const float v = 0.9f * std::sin(k * x + pb) + std::cos(k * z + pa);
    const float w = 0.8f * std::sin(k * y + pc) + 0.9f * std::cos(k * x + pb);
    const float abc = std::sqrt(u * u + v * v + w * w) / 2.7f;

    return rings + 0.5f * abc * abc * abc;
}

osg::ref_ptr<osg::Image> SampleFlow::volume(int size, float t)
{
    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->allocateImage(size, size, size, GL_LUMINANCE, GL_FLOAT);
    image->setInternalTextureFormat(GL_LUMINANCE32F_ARB);
    planes(size, t, 0, size, reinterpret_cast<float*>(image->data()));
    return image;
}

void SampleFlow::planes(int size, float t, std::int64_t z0, std::int64_t count, float* out)
{
    const float inv = 1.f / static_cast<float>(size);
    for (std::int64_t k = z0; k < z0 + count; ++k) {
        for (int j = 0; j < size; ++j) {
            for (int i = 0; i < size; ++i) {
                *out++ = value((i + 0.5f) * inv, (j + 0.5f) * inv, (static_cast<float>(k) + 0.5f) * inv, t);
            }
        }
    }
}

} // namespace ozmTools
