/*
 * Copies the current camera's viewport from the framebuffer into the one image it keeps, so each
 * grab replaces the last; without a viewport the image stays as it was.
 */
#include "shell/FrameGrabber.h"

#include <osg/RenderInfo>
#include <osg/Viewport>

namespace ozmGUI {

void FrameGrabber::operator()(osg::RenderInfo& renderInfo) const
{
    const osg::Camera* camera = renderInfo.getCurrentCamera();
    const osg::Viewport* viewport = camera != nullptr ? camera->getViewport() : nullptr;
    if (viewport == nullptr) return;
    _image->readPixels(int(viewport->x()), int(viewport->y()), int(viewport->width()),
                       int(viewport->height()), GL_RGB, GL_UNSIGNED_BYTE);
}

} // namespace ozmGUI
