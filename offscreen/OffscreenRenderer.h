#pragma once

#include <osg/Camera>
#include <osg/Image>
#include <osg/Node>
#include <osgViewer/Viewer>

#include <cstddef>
#include <string>
#include <vector>

// Renders a scene into a pbuffer the way the viewer does (grey clear colour, no near/far
// computation, blending over the background), and reads the pixels back. Used by the
// rendering tests and the benchmarks.
class OffscreenRenderer
{
public:
    OffscreenRenderer(int width, int height);

    // False when no pbuffer context could be created (no X server, no GLX).
    bool isValid() const { return _valid; }

    void setScene(osg::Node* node);
    // Looks at the box [0, extents] from direction `from` (need not be normalised) so that it
    // fills most of the view; `distance` in multiples of the box diagonal.
    void lookAtBox(const osg::Vec3f& extents, const osg::Vec3d& from, double distance = 1.6);
    void setViewMatrix(const osg::Matrixd& view);

    // Renders one frame and returns its pixels (RGBA, bottom row first).
    osg::Image* renderFrame();
    // Renders at simulation time `t` (for the update callbacks of a time series).
    osg::Image* renderFrame(double simulationTime);

    osgViewer::Viewer* viewer() { return _viewer.get(); }
    osg::Image* image() { return _image.get(); }
    static bool savePng(const osg::Image& image, const std::string& path);

    // Checks of the tools' arguments, each false with a reason.
    // Largest viewport side the tools render: a pbuffer of 100000 a side is 40 GB of pixels.
    static const int MaxSize = 8192;
    static bool checkSize(int width, int height, std::string& error);
    // A file that can be created: its folder exists and is writable (checked before the run,
    // not found out after it).
    static bool checkOutputFile(const std::string& path, std::string& error);
    // A transfer-function table: a regular file of exactly `bytes` bytes (a FIFO or a device
    // would be read without end).
    static bool readTable(const std::string& path, std::size_t bytes, std::vector<unsigned char>& table,
                          std::string& error);

private:
    osg::ref_ptr<osgViewer::Viewer> _viewer;
    osg::ref_ptr<osg::Image> _image;
    bool _valid;
};
