#include "shell/ViewDecorations.h"

#include <osg/BlendFunc>
#include <osg/ComputeBoundsVisitor>
#include <osg/Depth>
#include <osg/Geode>
#include <osg/Geometry>
#include <osg/LineWidth>
#include <osg/NodeCallback>
#include <osg/StateSet>
#include <osgText/Text>

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <sstream>

namespace ozmGUI {

namespace {

// Child positions in the switch: attach() must add the outline, axes and legend in this order,
// because apply() switches them by index.
enum Child { OUTLINE = 0, AXES = 1, LEGEND = 2 };

// The legend's layout in pixels, from the view's right edge.
const float kLegendWidth = 22.f;
// Measured from the view's right edge to the left edge of the colour bar, not free space: the two
// bars and their gap take 2 * 22 + 4 = 48 pixels, which leaves 12.
const float kLegendMargin = 60.f;
const float kLegendHeightShare = 0.5f;
const float kAxisLabelSize = 16.f;

// Drawn after the volume, unlit, without depth: always on top.
void overlayState(osg::StateSet* state, int bin)
{
    state->setMode(GL_LIGHTING, osg::StateAttribute::OFF | osg::StateAttribute::PROTECTED);
    state->setMode(GL_DEPTH_TEST, osg::StateAttribute::OFF);
    // ALWAYS lets each fragment pass whatever depth the volume wrote, and the final false keeps
    // the overlay from writing depth itself.
    state->setAttributeAndModes(new osg::Depth(osg::Depth::ALWAYS, 0.0, 1.0, false));
    state->setRenderBinDetails(bin, "RenderBin");
}

// Takes the vertices in pairs, one segment per pair. The colour array must hold either one entry
// for the whole geometry or one per vertex.
osg::Geometry* lines(osg::Vec3Array* vertices, osg::Vec4Array* colours)
{
    osg::Geometry* geometry = new osg::Geometry;
    geometry->setVertexArray(vertices);
    geometry->setColorArray(colours,
                            colours->size() == 1 ? osg::Array::BIND_OVERALL : osg::Array::BIND_PER_VERTEX);
    geometry->addPrimitiveSet(new osg::DrawArrays(GL_LINES, 0, GLsizei(vertices->size())));
    geometry->setUseDisplayList(false);
    geometry->setUseVertexBufferObjects(true);
    return geometry;
}

osg::Node* makeOutline(const osg::BoundingBox& box)
{
    osg::ref_ptr<osg::Vec3Array> v = new osg::Vec3Array;
    // corner() reads its index as bits: 1 picks the maximum x, 2 the maximum y, 4 the maximum z.
    // The ends of an edge differ in one bit, so the pairs run along x, then y, then z; corner 3,
    // for instance, is (xMax, yMax, zMin).
    const int edges[12][2] = {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {0, 2}, {1, 3},
                              {4, 6}, {5, 7}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
    for (const auto& e : edges) {
        v->push_back(box.corner(unsigned(e[0])));
        v->push_back(box.corner(unsigned(e[1])));
    }
    osg::ref_ptr<osg::Vec4Array> c = new osg::Vec4Array;
    c->push_back(osg::Vec4(0.85f, 0.85f, 0.85f, 1.f));
    osg::Geode* geode = new osg::Geode;
    geode->addDrawable(lines(v.get(), c.get()));
    geode->getOrCreateStateSet()->setAttributeAndModes(new osg::LineWidth(1.f));
    return geode;
}

osg::Node* makeAxes(const osg::BoundingBox& box)
{
    const osg::Vec3 o = box.corner(0);
    // All three axes share one length taken from the longest side, so they may overshoot a thin
    // box: 200 x 100 x 50 gives axes of 70, with labels at 75.6.
    const float length =
        0.35f * std::max(box.xMax() - box.xMin(), std::max(box.yMax() - box.yMin(), box.zMax() - box.zMin()));
    osg::ref_ptr<osg::Vec3Array> v = new osg::Vec3Array;
    osg::ref_ptr<osg::Vec4Array> c = new osg::Vec4Array;
    const osg::Vec3 dirs[3] = {osg::X_AXIS, osg::Y_AXIS, osg::Z_AXIS};
    const osg::Vec4 colours[3] = {{1.f, 0.2f, 0.2f, 1.f}, {0.2f, 1.f, 0.2f, 1.f}, {0.3f, 0.5f, 1.f, 1.f}};
    osg::Geode* geode = new osg::Geode;
    const char* names[3] = {"x", "y", "z"};
    for (int i = 0; i < 3; ++i) {
        v->push_back(o);
        v->push_back(o + dirs[i] * length);
        c->push_back(colours[i]);
        c->push_back(colours[i]);
        osg::ref_ptr<osgText::Text> label = new osgText::Text;
        label->setText(names[i]);
        label->setColor(colours[i]);
        // The character size counts in screen pixels here, so zooming does not change the labels;
        // layout() enlarges them for a tiled picture.
        label->setCharacterSizeMode(osgText::Text::SCREEN_COORDS);
        label->setCharacterSize(kAxisLabelSize);
        label->setAxisAlignment(osgText::Text::SCREEN);
        label->setPosition(o + dirs[i] * (length * 1.08f));
        label->setAlignment(osgText::Text::CENTER_CENTER);
        geode->addDrawable(label.get());
    }
    geode->addDrawable(lines(v.get(), c.get()));
    geode->getOrCreateStateSet()->setAttributeAndModes(new osg::LineWidth(2.f));
    return geode;
}

// Keeps the outline and the axes on the volume's box.
class FollowVolume : public osg::NodeCallback
{
public:
    explicit FollowVolume(ViewDecorations* decorations) : _decorations(decorations) {}

    void operator()(osg::Node* node, osg::NodeVisitor* nv) override
    {
        osg::ref_ptr<ViewDecorations> decorations;
        if (_decorations.lock(decorations)) decorations->followVolume();
        traverse(node, nv);
    }

private:
    osg::observer_ptr<ViewDecorations> _decorations;
};

// The corners go round the rectangle in order, which the legend's frame relies on when it draws
// the same four as a line loop.
osg::Geometry* quad(float x0, float y0, float x1, float y1, bool textured, const osg::Vec4& colour)
{
    osg::ref_ptr<osg::Vec3Array> v = new osg::Vec3Array;
    v->push_back({x0, y0, 0.f});
    v->push_back({x1, y0, 0.f});
    v->push_back({x1, y1, 0.f});
    v->push_back({x0, y1, 0.f});
    osg::Geometry* g = new osg::Geometry;
    g->setVertexArray(v.get());
    osg::ref_ptr<osg::Vec4Array> c = new osg::Vec4Array;
    c->push_back(colour);
    g->setColorArray(c.get(), osg::Array::BIND_OVERALL);
    if (textured) {
        // The table runs from the bottom (the range's minimum) to the top.
        osg::ref_ptr<osg::Vec2Array> t = new osg::Vec2Array;
        t->push_back({0.f, 0.f});
        t->push_back({0.f, 0.f});
        t->push_back({1.f, 0.f});
        t->push_back({1.f, 0.f});
        g->setTexCoordArray(0, t.get());
    }
    g->addPrimitiveSet(new osg::DrawArrays(GL_QUADS, 0, 4));
    g->setUseDisplayList(false);
    return g;
}

} // namespace

std::string ViewDecorations::rangeText(float v, float lo, float hi)
{
    const double span = std::fabs(double(hi) - double(lo));
    std::ostringstream s;
    if (!std::isfinite(v) || !(span >= 1e-3 && span < 1e6)) {
        s << std::setprecision(4) << v;
        return s.str();
    }
    // Three digits of the span: the end of a range that starts near zero reads 0, not 1.458e-07.
    const int decimals = std::max(0, 2 - int(std::floor(std::log10(span))));
    const double unit = std::pow(10.0, decimals);
    double rounded = std::round(double(v) * unit) / unit;
    if (rounded == 0.0) rounded = 0.0; // no "-0"
    s << std::fixed << std::setprecision(decimals) << rounded;
    std::string text = s.str();
    if (text.find('.') != std::string::npos) {
        text.erase(text.find_last_not_of('0') + 1);
        if (text.back() == '.') text.pop_back();
    }
    return text;
}

ViewDecorations::ViewDecorations() : _outline(true), _axes(false), _legend(true), _width(640), _height(480) {}

void ViewDecorations::attach(osg::Group* sceneRoot, osg::Node* volume, osg::Texture1D* tf, float lo, float hi)
{
    if (sceneRoot == nullptr || volume == nullptr) return;
    osg::ComputeBoundsVisitor bounds;
    volume->accept(bounds);
    _volume = volume;
    _volumeBound = volume->getBound();

    _switch = new osg::Switch;
    _switch->setName("ViewDecorations");
    _switch->setCullingActive(false);
    _switch->setUpdateCallback(new FollowVolume(this));
    placeBox(bounds.getBoundingBox());

    // The legend in a camera of its own, in the view's pixels.
    _legendCamera = new osg::Camera;
    _legendCamera->setReferenceFrame(osg::Transform::ABSOLUTE_RF);
    _legendCamera->setViewMatrix(osg::Matrix::identity());
    _legendCamera->setClearMask(0);
    _legendCamera->setRenderOrder(osg::Camera::POST_RENDER);
    _legendCamera->setAllowEventFocus(false);
    osg::Geode* legend = new osg::Geode;
    // Colours as they are, then the opacity: the table blended over a grey backing.
    osg::Geometry* colours = quad(0.f, 0.f, kLegendWidth, 1.f, true, osg::Vec4(1.f, 1.f, 1.f, 1.f));
    osg::Geometry* checker = quad(kLegendWidth + 4.f, 0.f, 2.f * kLegendWidth + 4.f, 1.f, false,
                                  osg::Vec4(0.55f, 0.55f, 0.55f, 1.f));
    osg::Geometry* opacity =
        quad(kLegendWidth + 4.f, 0.f, 2.f * kLegendWidth + 4.f, 1.f, true, osg::Vec4(1.f, 1.f, 1.f, 1.f));
    osg::Geometry* frame =
        quad(-1.f, 0.f, 2.f * kLegendWidth + 5.f, 1.f, false, osg::Vec4(0.9f, 0.9f, 0.9f, 1.f));
    frame->setPrimitiveSet(0, new osg::DrawArrays(GL_LINE_LOOP, 0, 4));
    if (tf != nullptr) {
        colours->getOrCreateStateSet()->setTextureAttributeAndModes(0, tf, osg::StateAttribute::ON);
        opacity->getOrCreateStateSet()->setTextureAttributeAndModes(0, tf, osg::StateAttribute::ON);
    }
    colours->getOrCreateStateSet()->setMode(GL_BLEND, osg::StateAttribute::OFF);
    opacity->getOrCreateStateSet()->setAttributeAndModes(
        new osg::BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA));
    opacity->getOrCreateStateSet()->setRenderBinDetails(1, "RenderBin");
    legend->addDrawable(checker);
    legend->addDrawable(colours);
    legend->addDrawable(opacity);
    legend->addDrawable(frame);
    legend->setName("legendBar");

    osg::Geode* labels = new osg::Geode;
    for (int end = 0; end < 2; ++end) {
        osg::ref_ptr<osgText::Text> text = new osgText::Text;
        text->setText(rangeText(end == 0 ? lo : hi, lo, hi));
        text->setCharacterSize(14.f);
        text->setColor(osg::Vec4(0.95f, 0.95f, 0.95f, 1.f));
        text->setAlignment(osgText::Text::RIGHT_CENTER);
        text->setPosition(osg::Vec3(-6.f, float(end), 0.f));
        text->setDataVariance(osg::Object::DYNAMIC);
        labels->addDrawable(text.get());
    }
    labels->setName("legendLabels");
    _legendCamera->addChild(legend);
    _legendCamera->addChild(labels);
    if (!_title.empty()) {
        osg::Geode* title = new osg::Geode;
        osg::ref_ptr<osgText::Text> text = new osgText::Text;
        text->setText(_title, osgText::String::ENCODING_UTF8);
        text->setCharacterSize(14.f);
        text->setColor(osg::Vec4(0.95f, 0.95f, 0.95f, 1.f));
        // Right-aligned with the bar's right edge, so a long name grows into the view.
        text->setAlignment(osgText::Text::RIGHT_BOTTOM);
        title->addDrawable(text.get());
        title->setName("legendTitle");
        _legendCamera->addChild(title);
    }
    overlayState(_legendCamera->getOrCreateStateSet(), 30);
    _switch->addChild(_legendCamera.get());

    sceneRoot->addChild(_switch.get());
    setViewSize(_width, _height);
    apply();
}

void ViewDecorations::placeBox(const osg::BoundingBox& box)
{
    osg::Node* outline = box.valid() ? makeOutline(box) : new osg::Group;
    osg::Node* axes = box.valid() ? makeAxes(box) : new osg::Group;
    overlayState(outline->getOrCreateStateSet(), 20);
    overlayState(axes->getOrCreateStateSet(), 21);
    if (_switch->getNumChildren() > AXES) {
        _switch->setChild(OUTLINE, outline);
        _switch->setChild(AXES, axes);
    } else {
        _switch->addChild(outline);
        _switch->addChild(axes);
    }
    _lineWidths.clear();
    _axisLabels.clear();
    for (osg::Node* node : {outline, axes}) {
        if (auto* width = dynamic_cast<osg::LineWidth*>(
                node->getOrCreateStateSet()->getAttribute(osg::StateAttribute::LINEWIDTH))) {
            _lineWidths.emplace_back(width, width->getWidth());
        }
        osg::Geode* geode = node->asGeode();
        for (unsigned int d = 0; geode != nullptr && d < geode->getNumDrawables(); ++d) {
            if (auto* text = dynamic_cast<osgText::Text*>(geode->getDrawable(d)))
                _axisLabels.emplace_back(text);
        }
    }
}

void ViewDecorations::followVolume()
{
    osg::ref_ptr<osg::Node> volume;
    if (!_switch.valid() || !_volume.lock(volume) || volume->getBound() == _volumeBound) return;
    _volumeBound = volume->getBound();
    osg::ComputeBoundsVisitor bounds;
    volume->accept(bounds);
    placeBox(bounds.getBoundingBox());
    apply();
    if (_legendCamera.valid()) layout();
}

void ViewDecorations::setViewSize(int width, int height)
{
    width = std::max(width, 1);
    height = std::max(height, 1);
    const bool changed = width != _width || height != _height;
    _width = width;
    _height = height;
    // A new legend camera needs placing even at an unchanged size, which is the case when attach()
    // passes the stored one. _placed is only compared, never dereferenced.
    if (!_legendCamera.valid() || (!changed && _placed == _legendCamera.get())) return;
    layout();
}

void ViewDecorations::setPixelRatio(float ratio)
{
    ratio = std::max(ratio, 1e-3f);
    if (ratio == _pixelRatio) return;
    _pixelRatio = ratio;
    if (_legendCamera.valid()) layout();
}

// Call before drawing each tile, and clearTile() after the last, or the view keeps the tile's
// layout. The lower limit on the scale keeps layout() from dividing by zero.
void ViewDecorations::setTile(int imageWidth, int imageHeight, float scale, int x, int y)
{
    _tiled = true;
    _imageWidth = std::max(imageWidth, 1);
    _imageHeight = std::max(imageHeight, 1);
    _scale = std::max(scale, 1e-3f);
    _tileX = x;
    _tileY = y;
    if (_legendCamera.valid()) layout();
}

void ViewDecorations::clearTile()
{
    _tiled = false;
    if (_legendCamera.valid()) layout();
}

void ViewDecorations::layout()
{
    _placed = _legendCamera.get();
    // The legend is laid out in view pixels over the whole picture; a tile's projection shows
    // its part of it, enlarged by the scale, so a legend crossing tiles is drawn once.
    const float scale = (_tiled ? _scale : 1.f) * _pixelRatio;
    const double imageWidth = (_tiled ? _imageWidth : _width) / double(scale);
    const double imageHeight = (_tiled ? _imageHeight : _height) / double(scale);
    const double left = _tiled ? _tileX / double(scale) : 0.0;
    const double bottom = _tiled ? _tileY / double(scale) : 0.0;
    _legendCamera->setProjectionMatrixAsOrtho2D(left, left + _width / double(scale), bottom,
                                                bottom + _height / double(scale));
    // Lines and screen-sized labels are sized in the pixels drawn, which the scale enlarges.
    for (const auto& width : _lineWidths)
        width.first->setWidth(width.second * scale);
    for (const auto& label : _axisLabels)
        label->setCharacterSize(kAxisLabelSize * scale);
    // The bar spans half the picture's height in the middle of its right side; the geometry is
    // one unit high, so it is placed and stretched from a copy of the unit shape.
    const float h = kLegendHeightShare * float(imageHeight);
    const float x = float(imageWidth) - kLegendMargin;
    const float y = 0.5f * (float(imageHeight) - h);
    _legendCamera->setViewMatrix(osg::Matrix::identity());
    for (unsigned int i = 0; i < _legendCamera->getNumChildren(); ++i) {
        osg::Geode* geode = _legendCamera->getChild(i)->asGeode();
        if (geode == nullptr) continue;
        for (unsigned int d = 0; d < geode->getNumDrawables(); ++d) {
            if (auto* text = dynamic_cast<osgText::Text*>(geode->getDrawable(d))) {
                if (geode->getName() == "legendTitle") {
                    text->setPosition(osg::Vec3(x + 2.f * kLegendWidth + 5.f, y + h + 12.f, 0.f));
                    continue;
                }
                text->setPosition(osg::Vec3(x - 6.f, y + h * float(d), 0.f));
            } else if (auto* g = dynamic_cast<osg::Geometry*>(geode->getDrawable(d))) {
                auto* v = static_cast<osg::Vec3Array*>(g->getVertexArray());
                if (g->getUserData() == nullptr) g->setUserData(new osg::Vec3Array(*v));
                const auto* unit = static_cast<const osg::Vec3Array*>(g->getUserData());
                for (unsigned int k = 0; k < v->size(); ++k) {
                    (*v)[k] = osg::Vec3(x + (*unit)[k].x(), y + h * (*unit)[k].y(), 0.f);
                }
                v->dirty();
                g->dirtyBound();
            }
        }
    }
}

void ViewDecorations::setOutlineVisible(bool visible)
{
    _outline = visible;
    apply();
}

void ViewDecorations::setAxesVisible(bool visible)
{
    _axes = visible;
    apply();
}

void ViewDecorations::setLegendVisible(bool visible)
{
    _legend = visible;
    apply();
}

// Does nothing until attach() has filled the switch; the flags wait in the members and take effect
// when attach() calls this at its end.
void ViewDecorations::apply()
{
    if (!_switch.valid() || _switch->getNumChildren() < 3) return;
    _switch->setValue(OUTLINE, _outline);
    _switch->setValue(AXES, _axes);
    _switch->setValue(LEGEND, _legend);
}

} // namespace ozmGUI
