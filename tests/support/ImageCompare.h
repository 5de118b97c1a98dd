#pragma once

#include <osg/Image>
#include <osg/ref_ptr>

namespace velktest {

// Comparison of two rendered pictures of the same size (8-bit RGB or RGBA).
struct ImageDifference
{
    double ssim = 0.0;     // mean structural similarity over the R, G and B channels, 1 = equal
    int outliers = 0;      // pixels where a channel differs by more than the threshold
    int maxDifference = 0; // largest difference of one channel, 0..255
};

// Mean SSIM over 8 x 8 windows (stride 4) per colour channel, and the outliers beyond
// `threshold`; false when the sizes or formats do not match.
bool compareImages(const osg::Image& expected, const osg::Image& actual, int threshold,
                   ImageDifference& result);

// An RGB picture of |expected - actual| per channel, amplified 4 times, for a person to look at.
osg::ref_ptr<osg::Image> differenceImage(const osg::Image& expected, const osg::Image& actual);

} // namespace velktest
