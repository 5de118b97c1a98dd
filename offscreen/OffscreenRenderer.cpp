#include "offscreen/OffscreenRenderer.h"

#include <osg/GraphicsContext>
#include <osgDB/WriteFile>

#include <unistd.h>

#include <filesystem>
#include <fstream>

OffscreenRenderer::OffscreenRenderer(int width, int height) : _valid(false)
{
    osg::ref_ptr<osg::GraphicsContext::Traits> traits = new osg::GraphicsContext::Traits;
    traits->readDISPLAY();
    if (traits->displayNum < 0) traits->displayNum = 0;
    traits->x = 0;
    traits->y = 0;
    traits->width = width;
    traits->height = height;
    traits->red = traits->green = traits->blue = traits->alpha = 8;
    traits->depth = 24;
    traits->windowDecoration = false;
    traits->doubleBuffer = false;
    traits->pbuffer = true;
    traits->sharedContext = nullptr;
    osg::ref_ptr<osg::GraphicsContext> context = osg::GraphicsContext::createGraphicsContext(traits.get());

    _viewer = new osgViewer::Viewer;
    _viewer->setThreadingModel(osgViewer::ViewerBase::SingleThreaded);
    // As in the viewer: no thread tied to one CPU, so the renderer's threads use them all.
    _viewer->setUseConfigureAffinity(false);
    _viewer->setReleaseContextAtEndOfFrameHint(false);
    if (!context.valid()) return;

    osg::Camera* camera = _viewer->getCamera();
    camera->setGraphicsContext(context.get());
    camera->setViewport(new osg::Viewport(0, 0, width, height));
    camera->setProjectionMatrixAsPerspective(30.0, double(width) / double(height), 0.01, 100.0);
    camera->setComputeNearFarMode(osg::CullSettings::DO_NOT_COMPUTE_NEAR_FAR);
    camera->setClearColor(osg::Vec4(0.2f, 0.2f, 0.2f, 1.0f));
    GLenum buffer = GL_FRONT;
    camera->setDrawBuffer(buffer);
    camera->setReadBuffer(buffer);
    _image = new osg::Image;
    _image->allocateImage(width, height, 1, GL_RGBA, GL_UNSIGNED_BYTE);
    camera->attach(osg::Camera::COLOR_BUFFER, _image.get());
    _valid = true;
}

void OffscreenRenderer::setScene(osg::Node* node)
{
    _viewer->setSceneData(node);
}

void OffscreenRenderer::lookAtBox(const osg::Vec3f& extents, const osg::Vec3d& from, double distance)
{
    const osg::Vec3d centre = osg::Vec3d(extents) * 0.5;
    osg::Vec3d dir = from;
    dir.normalize();
    const double diagonal = osg::Vec3d(extents).length();
    const osg::Vec3d eye = centre + dir * (diagonal * distance * 1.5);
    osg::Vec3d up(0.0, 0.0, 1.0);
    if (std::abs(dir * up) > 0.99) up = osg::Vec3d(0.0, 1.0, 0.0);
    setViewMatrix(osg::Matrixd::lookAt(eye, centre, up));
}

void OffscreenRenderer::setViewMatrix(const osg::Matrixd& view)
{
    _viewer->getCamera()->setViewMatrix(view);
}

osg::Image* OffscreenRenderer::renderFrame()
{
    if (!_valid) return nullptr;
    _viewer->frame();
    return _image.get();
}

osg::Image* OffscreenRenderer::renderFrame(double simulationTime)
{
    if (!_valid) return nullptr;
    _viewer->frame(simulationTime);
    return _image.get();
}

bool OffscreenRenderer::savePng(const osg::Image& image, const std::string& path)
{
    return osgDB::writeImageFile(image, path);
}

bool OffscreenRenderer::checkSize(int width, int height, std::string& error)
{
    if (width <= 0 || height <= 0 || width > MaxSize || height > MaxSize) {
        error = "the size must be from 1x1 to " + std::to_string(MaxSize) + "x" + std::to_string(MaxSize) +
                ", not " + std::to_string(width) + "x" + std::to_string(height);
        return false;
    }
    return true;
}

bool OffscreenRenderer::checkOutputFile(const std::string& path, std::string& error)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path dir = fs::path(path).parent_path();
    if (dir.empty()) dir = ".";
    if (path.empty() || fs::is_directory(path, ec)) {
        error = "cannot write \"" + path + "\": not a file name";
        return false;
    }
    if (!fs::is_directory(dir, ec)) {
        error = "cannot write \"" + path + "\": no folder " + dir.string();
        return false;
    }
    if (::access(dir.c_str(), W_OK) != 0) {
        error = "cannot write \"" + path + "\": the folder " + dir.string() + " is not writable";
        return false;
    }
    return true;
}

bool OffscreenRenderer::readTable(const std::string& path, std::size_t bytes,
                                  std::vector<unsigned char>& table, std::string& error)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) {
        error = path + (fs::exists(path, ec) ? " is not a regular file" : ": no such file");
        return false;
    }
    const std::uintmax_t size = fs::file_size(path, ec);
    if (ec || size != bytes) {
        error = path + " must hold exactly " + std::to_string(bytes) + " bytes, not " + std::to_string(size);
        return false;
    }
    table.resize(bytes);
    std::ifstream in(path, std::ios::binary);
    if (!in.read(reinterpret_cast<char*>(table.data()), static_cast<std::streamsize>(bytes))) {
        error = "cannot read " + path;
        return false;
    }
    return true;
}
