#pragma once

#include <osg/Image>
#include <osg/Matrixd>
#include <osg/ref_ptr>

namespace ozmGUI {

class QViewer;
class ViewDecorations;

// Takes pictures of the view: one fresh frame at full quality, or a picture of any size drawn
// in tiles of the view's size. Each tile is the camera's projection narrowed to its part of
// the picture (a sub-frustum), so the tiles join without seams; the decorations are laid out
// for the whole picture, and a picture wider or narrower than the view sees more or less to
// the sides, with the view's vertical field.
class TiledSnapshot
{
public:
    // The largest side a picture may have: 8192 x 8192 RGB is 200 MB in memory before the PNG
    // is written, and 64 tiles of a 1024-pixel view, which still draw in seconds.
    static const int kMaxSide = 8192;

    TiledSnapshot(QViewer& viewer, ViewDecorations* decorations);

    // Draws one frame and reads it back, or null when the view drew nothing.
    osg::ref_ptr<osg::Image> grab();
    // The view at `width` x `height` pixels (RGB, rows from the bottom), or null when a tile
    // could not be drawn or the size is out of range. The view shows itself again afterwards.
    osg::ref_ptr<osg::Image> render(int width, int height);

    // The projection of a picture of `imageWidth` x `imageHeight` from the view's projection
    // for `viewWidth` x `viewHeight`: the vertical field stays, the sides follow the aspect.
    static osg::Matrixd imageProjection(const osg::Matrixd& view, int viewWidth, int viewHeight,
                                        int imageWidth, int imageHeight);
    // The part of `image` (a picture's projection) that a tile of `tileWidth` x `tileHeight`
    // pixels shows, its lower left corner at (x, y) of the picture.
    static osg::Matrixd tileProjection(const osg::Matrixd& image, int imageWidth, int imageHeight, int x,
                                       int y, int tileWidth, int tileHeight);

private:
    QViewer& m_viewer;
    ViewDecorations* m_pDecorations;
};

} // namespace ozmGUI
