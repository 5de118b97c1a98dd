#pragma once

#include <osg/BoundingBox>
#include <osg/BoundingSphere>
#include <osg/Camera>
#include <osg/Group>
#include <osg/LineWidth>
#include <osg/Referenced>
#include <osg/Switch>
#include <osg/Texture1D>
#include <osg/observer_ptr>
#include <osg/ref_ptr>
#include <osgText/Text>

#include <string>
#include <utility>
#include <vector>

namespace ozmGUI {

// What the view draws around the volume to help read it: the outline of the volume's box,
// axes along the box's edges from its first corner (x red, y green, z blue), and a colour
// legend at the view's right: the transfer function's colours, below them its opacity over a
// checker, the data values of the range's ends beside it. The decorations are drawn after the
// volume, on top of it, so the box's edges stay visible through opaque data.
class ViewDecorations : public osg::Referenced
{
public:
    ViewDecorations();

    // Puts the decorations under `sceneRoot` for the volume `volume` (its bounds give the
    // box), the transfer function `tf` and the data range [lo, hi]. Called again for each new
    // scene; the visibility chosen is kept.
    void attach(osg::Group* sceneRoot, osg::Node* volume, osg::Texture1D* tf, float lo, float hi);

    // Builds the outline and the axes again when the volume's box has changed since (a series'
    // box takes its first step's spacing once that step has been read). The update traversal
    // runs it each frame.
    void followVolume();

    // A line over the legend naming what its values are ("Vorticity (1/s)"); "" for none.
    // Applies to the scenes attached after it.
    void setTitle(const std::string& title) { _title = title; }
    const std::string& getTitle() const { return _title; }

    void setOutlineVisible(bool visible);
    void setAxesVisible(bool visible);
    void setLegendVisible(bool visible);
    bool isOutlineVisible() const { return _outline; }
    bool isAxesVisible() const { return _axes; }
    bool isLegendVisible() const { return _legend; }

    // The view's size in pixels, so the legend keeps its size and place.
    void setViewSize(int width, int height);
    // Pixels of the screen per unit of the window's size (2 on a screen scaled to 200 %): the
    // legend, the labels and the lines grow with it, so they look as on an unscaled screen.
    void setPixelRatio(float ratio);
    float getPixelRatio() const { return _pixelRatio; }

    // The next frames draw one tile of a larger picture of `imageWidth` x `imageHeight` pixels:
    // the tile the view's size, its lower left corner at (x, y) of the picture. The legend is
    // laid out once for the whole picture, and it, the labels and the lines are `scale` times
    // their size on screen, so the picture looks like the view enlarged. clearTile() goes back
    // to the view.
    void setTile(int imageWidth, int imageHeight, float scale, int x, int y);
    void clearTile();

    // The legend's label of `v`, an end of the range [lo, hi]: rounded to three digits of the
    // range's span (0.05 and 1.27, 0 and 4000), or in four significant digits where the span
    // is too small or too large for that.
    static std::string rangeText(float v, float lo, float hi);

protected:
    ~ViewDecorations() override = default;

private:
    void apply();
    // The outline and the axes (the switch's first two children) for the box.
    void placeBox(const osg::BoundingBox& box);
    // Places the legend, sizes the labels and lines for the view or the tile.
    void layout();

    osg::ref_ptr<osg::Switch> _switch;
    // The volume decorated and the bound its outline and axes were made for.
    osg::observer_ptr<osg::Node> _volume;
    osg::BoundingSphere _volumeBound;
    osg::ref_ptr<osg::Camera> _legendCamera;
    // The legend camera last laid out for the view's size.
    const osg::Camera* _placed = nullptr;
    bool _outline;
    bool _axes;
    bool _legend;
    int _width;
    int _height;
    // The picture the tile belongs to, and where; without a tile the picture is the view.
    bool _tiled = false;
    int _imageWidth = 0;
    int _imageHeight = 0;
    int _tileX = 0;
    int _tileY = 0;
    float _scale = 1.f;
    float _pixelRatio = 1.f;
    std::string _title;
    // What scales with the picture: the lines' widths (at scale 1) and the axes' labels.
    std::vector<std::pair<osg::ref_ptr<osg::LineWidth>, float>> _lineWidths;
    std::vector<osg::ref_ptr<osgText::Text>> _axisLabels;
};

} // namespace ozmGUI
