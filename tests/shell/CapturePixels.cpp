/*
 * Reads captures through rgb, which every count here uses, so all coordinates run from the top of
 * the picture. The counts look at a grid of samples rather than at each pixel, so they compare
 * with thresholds, not with areas.
 */
#include "CapturePixels.h"

#include <algorithm>
#include <cmath>

namespace velktest {

osg::Vec3 rgb(const osg::Image& image, int x, int y)
{
    // OSG keeps row 0 at the bottom: with 1080 rows, y = 0 reads row 1079.
    const osg::Vec4 c = image.getColor(x, image.t() - 1 - y);
    return osg::Vec3(std::round(c.r() * 255.f), std::round(c.g() * 255.f), std::round(c.b() * 255.f));
}

bool isGrey(const osg::Vec3& c)
{
    // 0.2 * 255 = 51.
    return std::abs(c.x() - 51.f) <= 1.f && std::abs(c.y() - 51.f) <= 1.f && std::abs(c.z() - 51.f) <= 1.f;
}

int volumePixels(const osg::Image& image)
{
    int count = 0;
    for (int y = image.t() / 4; y < 3 * image.t() / 4; y += 4) {
        for (int x = image.s() / 4; x < 3 * image.s() / 4; x += 4) {
            if (!isGrey(rgb(image, x, y))) ++count;
        }
    }
    return count;
}

int colouredPixels(const osg::Image& image)
{
    int count = 0;
    for (int y = image.t() / 4; y < 3 * image.t() / 4; y += 4) {
        for (int x = image.s() / 4; x < 3 * image.s() / 4; x += 4) {
            const osg::Vec3 c = rgb(image, x, y);
            const float spread = std::max({c.x(), c.y(), c.z()}) - std::min({c.x(), c.y(), c.z()});
            if (spread > 24.f) ++count;
        }
    }
    return count;
}

int changedPixels(const osg::Image& a, const osg::Image& b)
{
    // Counts as wholly changed, far above what sampling every third pixel both ways can reach.
    if (a.s() != b.s() || a.t() != b.t()) return a.s() * a.t();
    int count = 0;
    for (int y = 0; y < a.t(); y += 3) {
        for (int x = 0; x < a.s(); x += 3) {
            if ((rgb(a, x, y) - rgb(b, x, y)).length() > 6.f) ++count;
        }
    }
    return count;
}

} // namespace velktest
