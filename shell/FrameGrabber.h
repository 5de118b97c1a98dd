#pragma once

#include <osg/Camera>
#include <osg/Image>
#include <osg/ref_ptr>

namespace ozmGUI {

// Reads back what the camera drew, at the end of its drawing and before the buffers swap, so
// a saved picture is exactly the frame the view shows.
class FrameGrabber : public osg::Camera::DrawCallback
{
public:
    FrameGrabber() : _image(new osg::Image) {}

    void operator()(osg::RenderInfo& renderInfo) const override;

    // The last frame read, or an image without data when none was.
    osg::Image* getImage() const { return _image.get(); }

protected:
    ~FrameGrabber() override = default;

private:
    osg::ref_ptr<osg::Image> _image;
};

} // namespace ozmGUI
