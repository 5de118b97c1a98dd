#include "raycast/ReducedView.h"

#include <osg/Depth>
#include <osg/Geode>
#include <osg/Viewport>
#include <osgUtil/CullVisitor>

#include <algorithm>
#include <cmath>

namespace RayCaster {

namespace {

// The offscreen camera draws the first child of the group it belongs to without being its
// parent, so the scene keeps one parent path for bounds and updates.
class TargetCamera : public osg::Camera
{
public:
    explicit TargetCamera(osg::Group* source) : _source(source) {}
    void traverse(osg::NodeVisitor& nv) override
    {
        if (_source->getNumChildren() > 0) _source->getChild(0)->accept(nv);
    }

private:
    // The group owns the camera: a plain pointer, not a reference cycle.
    osg::Group* _source;
};

} // namespace

ReducedView::ReducedView()
    : _target(new TargetCamera(this)), _texture(new osg::Texture2D), _screen(new osg::Camera),
      _texCoords(new osg::Vec2Array(4)), _quad(new osg::Geometry), _scale(1.f),
      _interactiveScale(kInteractiveScale), _targetWidth(0), _targetHeight(0)
{
    _texture->setInternalFormat(GL_RGBA8);
    _texture->setSourceFormat(GL_RGBA);
    _texture->setSourceType(GL_UNSIGNED_BYTE);
    // Bilinear magnification: a smooth picture rather than blocks.
    _texture->setFilter(osg::Texture::MIN_FILTER, osg::Texture::LINEAR);
    _texture->setFilter(osg::Texture::MAG_FILTER, osg::Texture::LINEAR);
    _texture->setWrap(osg::Texture::WRAP_S, osg::Texture::CLAMP_TO_EDGE);
    _texture->setWrap(osg::Texture::WRAP_T, osg::Texture::CLAMP_TO_EDGE);
    _texture->setResizeNonPowerOfTwoHint(false);

    // The target sees what the window's camera sees, drawn before the window's own pass.
    _target->setReferenceFrame(osg::Transform::RELATIVE_RF);
    _target->setRenderOrder(osg::Camera::PRE_RENDER);
    _target->setRenderTargetImplementation(osg::Camera::FRAME_BUFFER_OBJECT);
    _target->setClearMask(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    _target->setComputeNearFarMode(osg::CullSettings::DO_NOT_COMPUTE_NEAR_FAR);
    _target->attach(osg::Camera::COLOR_BUFFER0, _texture.get());
    _target->attach(osg::Camera::DEPTH_BUFFER, GL_DEPTH_COMPONENT24);
    _target->setViewport(new osg::Viewport(0, 0, 1, 1));
    _target->setCullingActive(false);

    // The quad over the whole window, in its own unit square, drawn opaque: the target already
    // holds the background.
    osg::ref_ptr<osg::Vec3Array> corners = new osg::Vec3Array;
    corners->push_back(osg::Vec3(0.f, 0.f, 0.f));
    corners->push_back(osg::Vec3(1.f, 0.f, 0.f));
    corners->push_back(osg::Vec3(1.f, 1.f, 0.f));
    corners->push_back(osg::Vec3(0.f, 1.f, 0.f));
    _quad->setVertexArray(corners.get());
    (*_texCoords)[0].set(0.f, 0.f);
    (*_texCoords)[1].set(1.f, 0.f);
    (*_texCoords)[2].set(1.f, 1.f);
    (*_texCoords)[3].set(0.f, 1.f);
    _quad->setTexCoordArray(0, _texCoords.get(), osg::Array::BIND_PER_VERTEX);
    osg::ref_ptr<osg::Vec4Array> white = new osg::Vec4Array;
    white->push_back(osg::Vec4(1.f, 1.f, 1.f, 1.f));
    _quad->setColorArray(white.get(), osg::Array::BIND_OVERALL);
    _quad->addPrimitiveSet(new osg::DrawArrays(GL_QUADS, 0, 4));
    _quad->setUseDisplayList(false);
    _quad->setUseVertexBufferObjects(true);
    _quad->setCullingActive(false);
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->addDrawable(_quad.get());
    geode->setCullingActive(false);
    osg::StateSet* ss = geode->getOrCreateStateSet();
    ss->setTextureAttributeAndModes(0, _texture.get(), osg::StateAttribute::ON);
    ss->setMode(GL_LIGHTING, osg::StateAttribute::OFF | osg::StateAttribute::PROTECTED);
    ss->setMode(GL_BLEND, osg::StateAttribute::OFF | osg::StateAttribute::PROTECTED);
    ss->setMode(GL_DEPTH_TEST, osg::StateAttribute::OFF | osg::StateAttribute::PROTECTED);
    ss->setMode(GL_CULL_FACE, osg::StateAttribute::OFF | osg::StateAttribute::PROTECTED);
    ss->setAttribute(new osg::Depth(osg::Depth::ALWAYS, 0.0, 1.0, false));
    // Before anything else the window's pass draws.
    ss->setRenderBinDetails(-100, "RenderBin");

    _screen->setReferenceFrame(osg::Transform::ABSOLUTE_RF);
    _screen->setRenderOrder(osg::Camera::NESTED_RENDER);
    _screen->setClearMask(0);
    _screen->setComputeNearFarMode(osg::CullSettings::DO_NOT_COMPUTE_NEAR_FAR);
    _screen->setProjectionMatrixAsOrtho2D(0.0, 1.0, 0.0, 1.0);
    _screen->setViewMatrix(osg::Matrix::identity());
    _screen->setAllowEventFocus(false);
    _screen->addChild(geode.get());
}

void ReducedView::setScale(float scale)
{
    if (!std::isfinite(scale)) scale = 1.f;
    _scale = std::clamp(scale, kMinimumScale, 1.f);
}

void ReducedView::noteInteractiveFrame(double milliseconds)
{
    if (!(milliseconds > 0.0) || !std::isfinite(milliseconds)) return;
    const double ratio = kTargetFrameMs / milliseconds;
    if (ratio > 0.8 && ratio < 1.25) return;
    const double factor = std::clamp(std::sqrt(ratio), 0.5, 1.25);
    _interactiveScale = std::clamp(static_cast<float>(_interactiveScale * factor), kMinimumScale, 1.f);
}

void ReducedView::fitTarget(int width, int height)
{
    const int w = std::max(1, static_cast<int>(std::lround(width * _scale)));
    const int h = std::max(1, static_cast<int>(std::lround(height * _scale)));
    if (w == _targetWidth && h == _targetHeight) return;
    // A texture of exactly the target's size: bilinear filtering at the window's edges then
    // stays within the drawn pixels.
    _targetWidth = w;
    _targetHeight = h;
    _target->setViewport(0, 0, w, h);
    _texture->setTextureSize(w, h);
    _texture->dirtyTextureObject();
    _target->dirtyAttachmentMap();
}

void ReducedView::traverse(osg::NodeVisitor& nv)
{
    osgUtil::CullVisitor* cv =
        nv.getVisitorType() == osg::NodeVisitor::CULL_VISITOR ? nv.asCullVisitor() : nullptr;
    const osg::Viewport* viewport = cv != nullptr ? cv->getViewport() : nullptr;
    if (!isReduced() || viewport == nullptr || viewport->width() < 2 || viewport->height() < 2) {
        osg::Group::traverse(nv);
        return;
    }
    fitTarget(static_cast<int>(viewport->width()), static_cast<int>(viewport->height()));
    // The background of the window's own camera.
    if (const osg::Camera* camera = cv->getCurrentCamera()) _target->setClearColor(camera->getClearColor());
    _target->accept(nv);
    _screen->accept(nv);
    // What lies over the volume (outlines, a legend) stays sharp: drawn into the window, after
    // the scaled-up picture.
    for (unsigned int i = 1; i < getNumChildren(); ++i)
        getChild(i)->accept(nv);
}

} // namespace RayCaster
