#include "shell/ClipHandles.h"

#include <osg/Camera>
#include <osg/Depth>
#include <osg/Point>
#include <osg/Viewport>
#include <osgViewer/View>

#include <algorithm>
#include <cmath>

namespace ozmGUI {

namespace {

const int kFaces = 6;

int axisOf(int face)
{
    return face / 2;
}

bool isUpper(int face)
{
    return face % 2 == 1;
}

} // namespace

ClipHandles::ClipHandles() : _switch(new osg::Switch), _points(new osg::Geometry)
{
    _points->setName("ClipHandles");
    _points->setUseDisplayList(false);
    _points->setUseVertexBufferObjects(true);
    _points->setVertexArray(new osg::Vec3Array(kFaces));
    osg::ref_ptr<osg::Vec4Array> colours = new osg::Vec4Array;
    // The axes' colours, as the view's axes have them; the upper face's a little lighter.
    for (int face = 0; face < kFaces; ++face) {
        osg::Vec4 c(0.25f, 0.25f, 0.25f, 1.f);
        c[axisOf(face)] = 1.f;
        if (isUpper(face)) c = c * 0.6f + osg::Vec4(0.4f, 0.4f, 0.4f, 0.4f);
        colours->push_back(c);
    }
    _points->setColorArray(colours.get(), osg::Array::BIND_PER_VERTEX);
    _points->addPrimitiveSet(new osg::DrawArrays(GL_POINTS, 0, kFaces));
    osg::StateSet* ss = _points->getOrCreateStateSet();
    ss->setAttributeAndModes(new osg::Point(12.f), osg::StateAttribute::ON);
    ss->setMode(GL_LIGHTING, osg::StateAttribute::OFF | osg::StateAttribute::PROTECTED);
    // Over the volume, wherever the face lies.
    ss->setMode(GL_DEPTH_TEST, osg::StateAttribute::OFF);
    ss->setRenderBinDetails(20, "RenderBin");
    _switch->addChild(_points.get(), false);
    place();
}

void ClipHandles::setClip(const RayCaster::ClipRegion& clip, const osg::Vec3f& extents)
{
    if (clip == _clip && extents == _extents) return;
    _clip = clip;
    _extents = extents;
    place();
}

void ClipHandles::setVisible(bool visible)
{
    _visible = visible;
    _switch->setValue(0, visible);
    if (!visible) _dragged = -1;
}

osg::Vec3f ClipHandles::getHandlePosition(int face) const
{
    const osg::Vec3f& lo = _clip.getBoxMin();
    const osg::Vec3f& hi = _clip.getBoxMax();
    osg::Vec3f p = (lo + hi) * 0.5f;
    p[axisOf(face)] = isUpper(face) ? hi[axisOf(face)] : lo[axisOf(face)];
    return osg::Vec3f(p.x() * _extents.x(), p.y() * _extents.y(), p.z() * _extents.z());
}

void ClipHandles::place()
{
    auto* vertices = static_cast<osg::Vec3Array*>(_points->getVertexArray());
    for (int face = 0; face < kFaces; ++face)
        (*vertices)[static_cast<std::size_t>(face)] = getHandlePosition(face);
    vertices->dirty();
    _points->dirtyBound();
}

int ClipHandles::pick(const osgGA::GUIEventAdapter& ea, const osg::Matrixd& viewProjection, double width,
                      double height) const
{
    int best = -1;
    double bestDistance = kReach;
    for (int face = 0; face < kFaces; ++face) {
        const osg::Vec3d ndc = osg::Vec3d(getHandlePosition(face)) * viewProjection;
        const double dx = (ndc.x() - double(ea.getXnormalized())) * 0.5 * width;
        const double dy = (ndc.y() - double(ea.getYnormalized())) * 0.5 * height;
        const double distance = std::sqrt(dx * dx + dy * dy);
        if (ndc.z() >= -1.0 && ndc.z() <= 1.0 && distance <= bestDistance) {
            best = face;
            bestDistance = distance;
        }
    }
    return best;
}

bool ClipHandles::alongAxis(const osgGA::GUIEventAdapter& ea, const osg::Matrixd& viewProjection,
                            double& at) const
{
    const osg::Matrixd inverse = osg::Matrixd::inverse(viewProjection);
    const double x = ea.getXnormalized(), y = ea.getYnormalized();
    const osg::Vec3d nearPoint = osg::Vec3d(x, y, -1.0) * inverse;
    const osg::Vec3d farPoint = osg::Vec3d(x, y, 1.0) * inverse;
    const osg::Vec3d d2 = farPoint - nearPoint;
    osg::Vec3d d1;
    d1[axisOf(_dragged)] = 1.0;
    const osg::Vec3d origin(getHandlePosition(_dragged));
    // The points of the axis line and of the ray closest to each other.
    const osg::Vec3d w0 = origin - nearPoint;
    const double b = d1 * d2, c = d2 * d2, d = d1 * w0, e = d2 * w0;
    const double denominator = c - b * b;
    if (!(std::abs(denominator) > 1e-9 * c)) return false;
    at = origin[axisOf(_dragged)] + (b * e - c * d) / denominator;
    return std::isfinite(at);
}

bool ClipHandles::handle(const osgGA::GUIEventAdapter& ea, osgGA::GUIActionAdapter& aa,
                         osg::Object* /*object*/, osg::NodeVisitor* /*visitor*/)
{
    if (!_visible || ea.getHandled()) return false;
    auto* view = dynamic_cast<osgViewer::View*>(&aa);
    const osg::Camera* camera = view != nullptr ? view->getCamera() : nullptr;
    const osg::Viewport* viewport = camera != nullptr ? camera->getViewport() : nullptr;
    if (viewport == nullptr) return false;
    const osg::Matrixd viewProjection = camera->getViewMatrix() * camera->getProjectionMatrix();
    switch (ea.getEventType()) {
    case osgGA::GUIEventAdapter::PUSH: {
        if (ea.getButtonMask() != osgGA::GUIEventAdapter::LEFT_MOUSE_BUTTON) return false;
        _dragged = pick(ea, viewProjection, viewport->width(), viewport->height());
        if (_dragged < 0) return false;
        const int axis = axisOf(_dragged);
        _grabbedBound = isUpper(_dragged) ? _clip.getBoxMax()[axis] : _clip.getBoxMin()[axis];
        if (!alongAxis(ea, viewProjection, _grabbedAt)) _dragged = -1;
        return _dragged >= 0;
    }
    case osgGA::GUIEventAdapter::DRAG: {
        if (_dragged < 0) return false;
        double at = 0.0;
        if (!alongAxis(ea, viewProjection, at)) return true;
        const int axis = axisOf(_dragged);
        const auto bound = static_cast<float>(_grabbedBound + (at - _grabbedAt) / double(_extents[axis]));
        osg::Vec3f lower = _clip.getBoxMin(), upper = _clip.getBoxMax();
        // A face pushed past the other one takes it along, as in the Clip panel.
        if (isUpper(_dragged)) {
            upper[axis] = bound;
            lower[axis] = std::min(lower[axis], bound);
        } else {
            lower[axis] = bound;
            upper[axis] = std::max(upper[axis], bound);
        }
        RayCaster::ClipRegion moved = _clip;
        moved.setBox(lower, upper);
        if (moved != _clip) {
            _clip = moved;
            place();
            if (_moved) _moved(_clip);
        }
        return true;
    }
    case osgGA::GUIEventAdapter::RELEASE: {
        const bool dragging = _dragged >= 0;
        _dragged = -1;
        return dragging;
    }
    default: return false;
    }
}

} // namespace ozmGUI
