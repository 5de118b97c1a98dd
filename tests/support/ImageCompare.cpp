/*
 * Scores how alike two rendered pictures are, counts the pixels that differ, and draws the
 * difference. Both public functions first pass the pair through sameShape, which lets their loops
 * step through each picture by its own channel count. Alpha is ignored, so an RGB picture can be
 * compared with an RGBA one.
 */
#include "ImageCompare.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace velktest {

namespace {

// Bytes per pixel, used as the step of the pixel loops; 0 marks a format they cannot read, which
// sameShape turns into a refusal.
int channels(const osg::Image& image)
{
    if (image.getDataType() != GL_UNSIGNED_BYTE) return 0;
    switch (image.getPixelFormat()) {
    case GL_RGB: return 3;
    case GL_RGBA: return 4;
    default: return 0;
    }
}

bool sameShape(const osg::Image& a, const osg::Image& b)
{
    return a.s() == b.s() && a.t() == b.t() && a.r() == 1 && b.r() == 1 && channels(a) >= 3 &&
           channels(b) >= 3;
}

// SSIM of one channel over windows of `w` pixels moved by `stride`.
double channelSsim(const osg::Image& a, const osg::Image& b, int c)
{
    const int w = 8;
    const int stride = 4;
    // Both constants keep the quotient defined for flat windows: two black ones give 1, and flat
    // 100 against flat 110 gives about 0.9955, from the means alone.
    const double c1 = (0.01 * 255.0) * (0.01 * 255.0);
    const double c2 = (0.03 * 255.0) * (0.03 * 255.0);
    const int na = channels(a);
    const int nb = channels(b);
    double sum = 0.0;
    int windows = 0;
    // Windows overlap by half and must fit whole: a width of 16 gives x0 = 0, 4 and 8.
    for (int y0 = 0; y0 + w <= a.t(); y0 += stride) {
        for (int x0 = 0; x0 + w <= a.s(); x0 += stride) {
            double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
            for (int y = y0; y < y0 + w; ++y) {
                const unsigned char* pa = a.data(0, y) + x0 * na + c;
                const unsigned char* pb = b.data(0, y) + x0 * nb + c;
                for (int x = 0; x < w; ++x, pa += na, pb += nb) {
                    const double va = *pa;
                    const double vb = *pb;
                    sa += va;
                    sb += vb;
                    saa += va * va;
                    sbb += vb * vb;
                    sab += va * vb;
                }
            }
            const double n = w * w;
            const double ma = sa / n;
            const double mb = sb / n;
            const double va = saa / n - ma * ma;
            const double vb = sbb / n - mb * mb;
            const double cov = sab / n - ma * mb;
            sum += ((2 * ma * mb + c1) * (2 * cov + c2)) / ((ma * ma + mb * mb + c1) * (va + vb + c2));
            ++windows;
        }
    }
    // A picture under 8 pixels wide or high has no window and scores 1, so only the pixel counts
    // can tell a difference there.
    return windows > 0 ? sum / windows : 1.0;
}

} // namespace

bool compareImages(const osg::Image& expected, const osg::Image& actual, int threshold,
                   ImageDifference& result)
{
    // Cleared first, so a refused pair leaves zeros and not the numbers of an earlier call.
    result = ImageDifference();
    if (!sameShape(expected, actual)) return false;
    result.ssim = (channelSsim(expected, actual, 0) + channelSsim(expected, actual, 1) +
                   channelSsim(expected, actual, 2)) /
                  3.0;
    const int ne = channels(expected);
    const int na = channels(actual);
    for (int y = 0; y < expected.t(); ++y) {
        const unsigned char* pe = expected.data(0, y);
        const unsigned char* pa = actual.data(0, y);
        for (int x = 0; x < expected.s(); ++x, pe += ne, pa += na) {
            int worst = 0;
            for (int c = 0; c < 3; ++c)
                worst = std::max(worst, std::abs(int(pe[c]) - int(pa[c])));
            result.maxDifference = std::max(result.maxDifference, worst);
            // A pixel counts once, by its worst channel: differences of 3, 12 and 5 against a
            // threshold of 10 add one outlier.
            if (worst > threshold) ++result.outliers;
        }
    }
    return true;
}

osg::ref_ptr<osg::Image> differenceImage(const osg::Image& expected, const osg::Image& actual)
{
    osg::ref_ptr<osg::Image> diff = new osg::Image;
    // A mismatch gives an empty image, not a null pointer.
    if (!sameShape(expected, actual)) return diff;
    diff->allocateImage(expected.s(), expected.t(), 1, GL_RGB, GL_UNSIGNED_BYTE);
    const int ne = channels(expected);
    const int na = channels(actual);
    for (int y = 0; y < expected.t(); ++y) {
        const unsigned char* pe = expected.data(0, y);
        const unsigned char* pa = actual.data(0, y);
        unsigned char* pd = diff->data(0, y);
        for (int x = 0; x < expected.s(); ++x, pe += ne, pa += na, pd += 3) {
            for (int c = 0; c < 3; ++c) {
                // Clamped before the cast, which would wrap: a difference of 64 gives 255, not 0.
                pd[c] = static_cast<unsigned char>(std::min(255, 4 * std::abs(int(pe[c]) - int(pa[c]))));
            }
        }
    }
    return diff;
}

} // namespace velktest
