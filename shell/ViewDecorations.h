#pragma once

#include <osg/Camera>
#include <osg/Group>
#include <osg/Referenced>
#include <osg/Switch>
#include <osg/Texture1D>
#include <osg/ref_ptr>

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

    void setOutlineVisible(bool visible);
    void setAxesVisible(bool visible);
    void setLegendVisible(bool visible);
    bool isOutlineVisible() const { return _outline; }
    bool isAxesVisible() const { return _axes; }
    bool isLegendVisible() const { return _legend; }

    // The view's size in pixels, so the legend keeps its size and place.
    void setViewSize(int width, int height);

protected:
    ~ViewDecorations() override = default;

private:
    void apply();

    osg::ref_ptr<osg::Switch> _switch;
    osg::ref_ptr<osg::Camera> _legendCamera;
    // The legend camera last laid out for the view's size.
    const osg::Camera* _placed = nullptr;
    bool _outline;
    bool _axes;
    bool _legend;
    int _width;
    int _height;
};

} // namespace ozmGUI
