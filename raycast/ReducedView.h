#pragma once

#include <osg/Camera>
#include <osg/Geometry>
#include <osg/Group>
#include <osg/Texture2D>
#include <osg/ref_ptr>

namespace RayCaster {

// The group that holds the view's scene and can draw it at a fraction of the window's
// resolution: the scene is then drawn into an offscreen target (a colour texture of the
// reduced size) and the target is shown scaled up, bilinearly, by a quad over the whole
// window. Only the first child (the volume) goes through the target; further children
// (outlines, a legend) are drawn into the window over it at full resolution. At scale 1 the
// scene is drawn straight into the window. The scene stays the group's
// only child, so its bound, its update callbacks and whatever looks for the scene below the
// group do not notice the difference.
class ReducedView : public osg::Group
{
public:
    // The scale of each side a moving view starts at: a quarter of the pixels.
    static constexpr float kInteractiveScale = 0.5f;
    // Smallest scale taken: below it the picture is too blurred to steer by.
    static constexpr float kMinimumScale = 0.125f;
    // What a moving frame should take. The interactive scale follows the measured times
    // towards it, with room for a slower frame on a shared machine below a tenth of a second.
    static constexpr double kTargetFrameMs = 60.0;

    ReducedView();

    // Fraction of the window's width and height drawn (clamped to [kMinimumScale, 1]).
    void setScale(float scale);
    float getScale() const { return _scale; }
    bool isReduced() const { return _scale < 1.f; }

    // The scale to draw a moving view at, adapted by noteInteractiveFrame().
    float getInteractiveScale() const { return _interactiveScale; }
    // The time a frame drawn at the interactive scale took: the pixel count follows the
    // target time (each side by the square root of the ratio, at most halved or grown by a
    // quarter per frame; times near the target change nothing).
    void noteInteractiveFrame(double milliseconds);

    void traverse(osg::NodeVisitor& nv) override;

    // The offscreen target and its texture (for tests).
    osg::Camera* getTargetCamera() const { return _target.get(); }
    osg::Texture2D* getTargetTexture() const { return _texture.get(); }
    // The viewport of the target's last reduced frame.
    int getTargetWidth() const { return _targetWidth; }
    int getTargetHeight() const { return _targetHeight; }

protected:
    ~ReducedView() override = default;

private:
    // Makes the target fit a window of `width` x `height` at the current scale (a new texture
    // when the size changed).
    void fitTarget(int width, int height);

    osg::ref_ptr<osg::Camera> _target;
    osg::ref_ptr<osg::Texture2D> _texture;
    osg::ref_ptr<osg::Camera> _screen;
    osg::ref_ptr<osg::Vec2Array> _texCoords;
    osg::ref_ptr<osg::Geometry> _quad;
    float _scale;
    float _interactiveScale;
    int _targetWidth;
    int _targetHeight;
};

} // namespace RayCaster
