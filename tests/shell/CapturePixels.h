#pragma once

#include <osg/Image>
#include <osg/Vec3>

namespace velktest {

// Measures on captures of velk's main window (1440 x 1080, the view below the menu bar),
// shared by the end-to-end tests.

// Pixel at window coordinates (x right, y down) as 0..255 RGB.
osg::Vec3 rgb(const osg::Image& image, int x, int y);
// The view's clear colour, (0.2, 0.2, 0.2), within rounding.
bool isGrey(const osg::Vec3& c);
// Pixels of the view's middle that are not the clear colour (sampled).
int volumePixels(const osg::Image& image);
// Pixels of the view's middle that have a colour (sampled): the volume under a coloured table,
// not the background nor the box's neutral outline, wherever its lines fall on the samples.
int colouredPixels(const osg::Image& image);
// Pixels (sampled) that differ between two captures of the same size.
int changedPixels(const osg::Image& a, const osg::Image& b);

} // namespace velktest
