#pragma once

#include <osg/Camera>
#include <osg/Geometry>
#include <osg/Group>
#include <osg/Scissor>
#include <osg/StateSet>
#include <osg/Texture2D>
#include <osg/ref_ptr>

namespace RayCaster {

// The group that holds the view's scene and can draw it at a fraction of the window's
// resolution: the scene is then drawn into an offscreen target (a colour texture of the
// reduced size) and the target is shown scaled up, bilinearly, by a quad over the whole
// window. Only the first child (the volume) goes through the target; further children
// (outlines, a legend) are drawn into the window over it at full resolution. At scale 1 the
// scene is drawn straight into the window. A full-quality picture too slow for one frame is
// drawn in bands: each frame draws some rows of it into a second target of the window's size
// while the reduced picture stays on the screen, and the frame that draws the last band shows
// the whole picture at once. The scene stays the first child, so its bound, its update
// callbacks and whatever looks for the scene below the group do not notice the difference.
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

    // What the next frame draws.
    enum class Pass {
        Window,  // the scene, straight into the window
        Reduced, // the scene at the scale, scaled up
        Band,    // a band of the full-size target; the reduced picture shown (the background
                 // while there is none), or the full one once the band reaches the top
        Banded   // the full-size target's picture as the bands left it
    };

    ReducedView();

    // Fraction of the window's width and height drawn (clamped to [kMinimumScale, 1]); below
    // 1 the frames draw the reduced picture, at 1 straight into the window.
    void setScale(float scale);
    float getScale() const { return _scale; }
    bool isReduced() const { return _pass == Pass::Reduced; }

    // Rows [first, first + count) of the full-resolution picture, counted from the bottom;
    // the band at row 0 clears the target first.
    void setBand(int first, int count);
    int getBandFirst() const { return _bandFirst; }
    int getBandCount() const { return _bandCount; }
    // Shows the full-size target again without drawing into it (the window lost its picture).
    void showBanded() { _pass = Pass::Banded; }
    Pass getPass() const { return _pass; }

    // The sampling step, in multiples of the full-quality one, for a reduced picture at
    // `scale`: twice as coarse, and up to four times below a quarter of each side, where each
    // ray stands for so many pixels that the finer step is not seen.
    static float stepScaleFor(float scale);
    // Starts the moving view no larger than a full frame of `fullFrameMs` allows, so the first
    // frame of a drag does not take as long as a full one.
    void seedInteractiveScale(double fullFrameMs);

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
    // The full-size target the bands are drawn into.
    osg::Texture2D* getFullTexture() const { return _fullTexture.get(); }

protected:
    ~ReducedView() override = default;

private:
    // Makes the target fit a window of `width` x `height` at the current scale (a new texture
    // when the size changed).
    void fitTarget(int width, int height);
    void fitFullTarget(int width, int height);
    // The quad shows this texture.
    void showTexture(osg::Texture2D* texture);

    osg::ref_ptr<osg::Camera> _target;
    osg::ref_ptr<osg::Texture2D> _texture;
    osg::ref_ptr<osg::Camera> _screen;
    osg::ref_ptr<osg::Vec2Array> _texCoords;
    osg::ref_ptr<osg::Geometry> _quad;
    osg::ref_ptr<osg::StateSet> _quadState;
    osg::ref_ptr<osg::Camera> _fullTarget;
    osg::ref_ptr<osg::Texture2D> _fullTexture;
    osg::ref_ptr<osg::Scissor> _scissor;
    Pass _pass;
    int _bandFirst;
    int _bandCount;
    int _fullWidth;
    int _fullHeight;
    float _scale;
    float _interactiveScale;
    int _targetWidth;
    int _targetHeight;
};

} // namespace RayCaster
