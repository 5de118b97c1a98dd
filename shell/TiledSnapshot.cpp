#include "shell/TiledSnapshot.h"

#include "shell/FrameGrabber.h"
#include "shell/QViewer.h"
#include "shell/ViewDecorations.h"

#include <osg/Viewport>

#include <algorithm>
#include <cstring>

namespace ozmGUI {

TiledSnapshot::TiledSnapshot(QViewer& viewer, ViewDecorations* decorations)
    : m_viewer(viewer), m_pDecorations(decorations)
{
}

osg::ref_ptr<osg::Image> TiledSnapshot::grab()
{
    if (!m_viewer.isRealized()) return nullptr;
    osg::Camera* camera = m_viewer.getCamera();
    osg::ref_ptr<osg::Camera::DrawCallback> previous = camera->getFinalDrawCallback();
    osg::ref_ptr<FrameGrabber> grabber = new FrameGrabber;
    camera->setFinalDrawCallback(grabber.get());
    // Drawn even when nothing changed since the last frame, which frames on demand would skip,
    // whole and at full quality even if the user has just moved the view.
    m_viewer.settle();
    m_viewer.requestFullFrame();
    m_viewer.frame();
    camera->setFinalDrawCallback(previous.get());
    osg::Image* image = grabber->getImage();
    return image->data() != nullptr ? image : nullptr;
}

osg::Matrixd TiledSnapshot::imageProjection(const osg::Matrixd& view, int viewWidth, int viewHeight,
                                            int imageWidth, int imageHeight)
{
    const double viewAspect = double(viewWidth) / double(std::max(viewHeight, 1));
    const double imageAspect = double(imageWidth) / double(std::max(imageHeight, 1));
    return view * osg::Matrixd::scale(viewAspect / imageAspect, 1.0, 1.0);
}

osg::Matrixd TiledSnapshot::tileProjection(const osg::Matrixd& image, int imageWidth, int imageHeight, int x,
                                           int y, int tileWidth, int tileHeight)
{
    // Maps the tile's part of the picture's clip space, [l, r] x [b, t], onto [-1, 1]^2.
    const double sx = double(imageWidth) / tileWidth;
    const double sy = double(imageHeight) / tileHeight;
    const double tx = double(imageWidth - 2 * x - tileWidth) / tileWidth;
    const double ty = double(imageHeight - 2 * y - tileHeight) / tileHeight;
    return image * osg::Matrixd::scale(sx, sy, 1.0) * osg::Matrixd::translate(tx, ty, 0.0);
}

osg::ref_ptr<osg::Image> TiledSnapshot::render(int width, int height)
{
    if (!m_viewer.isRealized() || width < 1 || height < 1 || width > kMaxSide || height > kMaxSide)
        return nullptr;
    osg::Camera* camera = m_viewer.getCamera();
    const osg::Viewport* viewport = camera->getViewport();
    if (viewport == nullptr || viewport->width() < 1 || viewport->height() < 1) return nullptr;
    const int tileWidth = int(viewport->width());
    const int tileHeight = int(viewport->height());
    if (width == tileWidth && height == tileHeight) return grab();

    const osg::Matrixd projection = camera->getProjectionMatrix();
    const osg::Matrixd image = imageProjection(projection, tileWidth, tileHeight, width, height);
    // The decorations grow with the picture's height, as its vertical field is the view's.
    const float scale = float(height) / float(tileHeight);
    osg::ref_ptr<osg::Image> picture = new osg::Image;
    picture->allocateImage(width, height, 1, GL_RGB, GL_UNSIGNED_BYTE, 1);
    bool drawn = true;
    for (int y = 0; y < height && drawn; y += tileHeight) {
        for (int x = 0; x < width && drawn; x += tileWidth) {
            if (m_pDecorations != nullptr) m_pDecorations->setTile(width, height, scale, x, y);
            camera->setProjectionMatrix(tileProjection(image, width, height, x, y, tileWidth, tileHeight));
            osg::ref_ptr<osg::Image> tile = grab();
            drawn = tile.valid() && tile->s() == tileWidth && tile->t() == tileHeight;
            if (!drawn) break;
            // The last column and row of tiles reach past the picture; their rest is dropped.
            const int columns = std::min(tileWidth, width - x);
            for (int row = 0; row < std::min(tileHeight, height - y); ++row) {
                std::memcpy(picture->data(x, y + row), tile->data(0, row), std::size_t(columns) * 3);
            }
        }
    }
    camera->setProjectionMatrix(projection);
    if (m_pDecorations != nullptr) m_pDecorations->clearTile();
    // The screen shows the last tile until the view is drawn again.
    m_viewer.requestRedraw();
    m_viewer.frame();
    return drawn ? picture : nullptr;
}

} // namespace ozmGUI
