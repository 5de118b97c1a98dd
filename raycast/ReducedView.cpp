#include "raycast/ReducedView.h"

#include "raycast/Raycaster.h"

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
      _texCoords(new osg::Vec2Array(4)), _quad(new osg::Geometry), _fullTarget(new TargetCamera(this)),
      _fullTexture(new osg::Texture2D), _scissor(new osg::Scissor), _pass(Pass::Window), _bandFirst(0),
      _bandCount(0), _fullWidth(0), _fullHeight(0), _scale(1.f), _interactiveScale(kInteractiveScale),
      _targetWidth(0), _targetHeight(0)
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

    // The full-size target keeps each band's pixels as drawn: shown one texel to a pixel.
    _fullTexture->setInternalFormat(GL_RGBA8);
    _fullTexture->setSourceFormat(GL_RGBA);
    _fullTexture->setSourceType(GL_UNSIGNED_BYTE);
    _fullTexture->setFilter(osg::Texture::MIN_FILTER, osg::Texture::NEAREST);
    _fullTexture->setFilter(osg::Texture::MAG_FILTER, osg::Texture::NEAREST);
    _fullTexture->setWrap(osg::Texture::WRAP_S, osg::Texture::CLAMP_TO_EDGE);
    _fullTexture->setWrap(osg::Texture::WRAP_T, osg::Texture::CLAMP_TO_EDGE);
    _fullTexture->setResizeNonPowerOfTwoHint(false);
    _fullTarget->setReferenceFrame(osg::Transform::RELATIVE_RF);
    _fullTarget->setRenderOrder(osg::Camera::PRE_RENDER);
    _fullTarget->setRenderTargetImplementation(osg::Camera::FRAME_BUFFER_OBJECT);
    _fullTarget->setComputeNearFarMode(osg::CullSettings::DO_NOT_COMPUTE_NEAR_FAR);
    _fullTarget->attach(osg::Camera::COLOR_BUFFER0, _fullTexture.get());
    _fullTarget->attach(osg::Camera::DEPTH_BUFFER, GL_DEPTH_COMPONENT24);
    _fullTarget->setViewport(new osg::Viewport(0, 0, 1, 1));
    _fullTarget->setCullingActive(false);
    // The viewport stays the window's, so every ray is the one a frame drawn in one go casts;
    // the scissor keeps the drawing to the band. (The camera's own clear ignores it: the
    // whole target is cleared with the first band, the later ones clear nothing.)
    _fullTarget->getOrCreateStateSet()->setAttributeAndModes(_scissor.get(), osg::StateAttribute::ON);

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
    _quadState = geode->getOrCreateStateSet();
    osg::StateSet* ss = _quadState.get();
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
    _pass = _scale < 1.f ? Pass::Reduced : Pass::Window;
}

void ReducedView::setBand(int first, int count)
{
    _bandFirst = std::max(0, first);
    _bandCount = std::max(1, count);
    _pass = Pass::Band;
}

float ReducedView::stepScaleFor(float scale)
{
    const float quarter = 0.25f;
    return Raycaster::kInteractiveStepScale * std::clamp(quarter / std::max(scale, kMinimumScale), 1.f, 2.f);
}

void ReducedView::seedInteractiveScale(double fullFrameMs)
{
    if (!(fullFrameMs > 0.0) || !std::isfinite(fullFrameMs)) return;
    const auto seed = static_cast<float>(std::sqrt(kTargetFrameMs / fullFrameMs));
    _interactiveScale = std::clamp(std::min(_interactiveScale, seed), kMinimumScale, 1.f);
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

void ReducedView::fitFullTarget(int width, int height)
{
    if (width == _fullWidth && height == _fullHeight) return;
    _fullWidth = width;
    _fullHeight = height;
    _fullTarget->setViewport(0, 0, width, height);
    _fullTexture->setTextureSize(width, height);
    _fullTexture->dirtyTextureObject();
    _fullTarget->dirtyAttachmentMap();
}

void ReducedView::showTexture(osg::Texture2D* texture)
{
    if (_quadState->getTextureAttribute(0, osg::StateAttribute::TEXTURE) != texture)
        _quadState->setTextureAttributeAndModes(0, texture, osg::StateAttribute::ON);
}

void ReducedView::traverse(osg::NodeVisitor& nv)
{
    osgUtil::CullVisitor* cv =
        nv.getVisitorType() == osg::NodeVisitor::CULL_VISITOR ? nv.asCullVisitor() : nullptr;
    const osg::Viewport* viewport = cv != nullptr ? cv->getViewport() : nullptr;
    if (_pass == Pass::Window || viewport == nullptr || viewport->width() < 2 || viewport->height() < 2) {
        osg::Group::traverse(nv);
        return;
    }
    const int width = static_cast<int>(viewport->width());
    const int height = static_cast<int>(viewport->height());
    // The background of the window's own camera.
    const osg::Camera* camera = cv->getCurrentCamera();
    const osg::Vec4 background = camera != nullptr ? camera->getClearColor() : osg::Vec4(0.f, 0.f, 0.f, 1.f);
    if (_pass == Pass::Reduced) {
        fitTarget(width, height);
        _target->setClearColor(background);
        _target->accept(nv);
        showTexture(_texture.get());
    } else {
        fitFullTarget(width, height);
        bool finished = _pass == Pass::Banded;
        if (_pass == Pass::Band) {
            _fullTarget->setClearColor(background);
            _fullTarget->setClearMask(_bandFirst == 0 ? GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT : 0);
            _scissor->setScissor(0, _bandFirst, width, _bandCount);
            _fullTarget->accept(nv);
            finished = _bandFirst + _bandCount >= height;
        }
        // Until the last band the reduced picture stays; without one, the background.
        if (!finished && _targetWidth == 0) {
            for (unsigned int i = 1; i < getNumChildren(); ++i)
                getChild(i)->accept(nv);
            return;
        }
        showTexture(finished ? _fullTexture.get() : _texture.get());
    }
    _screen->accept(nv);
    // What lies over the volume (outlines, a legend) stays sharp: drawn into the window, after
    // the scaled-up picture.
    for (unsigned int i = 1; i < getNumChildren(); ++i)
        getChild(i)->accept(nv);
}

} // namespace RayCaster
