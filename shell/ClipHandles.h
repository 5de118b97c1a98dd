#pragma once

#include "raycast/ClipRegion.h"

#include <osg/Geometry>
#include <osg/Matrixd>
#include <osg/Switch>
#include <osg/Vec3f>
#include <osg/ref_ptr>
#include <osgGA/GUIEventHandler>

#include <functional>

namespace ozmGUI {

// Handles on the six faces of the clip box, drawn as points over the volume, and their
// dragging: the left button pressed on a handle moves its face along its axis with the mouse
// (the camera stays), and each move is reported as the new clip. Faces: 2 * axis for the lower
// bound, 2 * axis + 1 for the upper one.
class ClipHandles : public osgGA::GUIEventHandler
{
public:
    ClipHandles();

    // The node to put into the scene, in the volume's box coordinates.
    osg::Node* getNode() const { return _switch.get(); }
    // The clip the handles show, and the box it lies in (the volume's extents).
    void setClip(const RayCaster::ClipRegion& clip, const osg::Vec3f& extents);
    const RayCaster::ClipRegion& getClip() const { return _clip; }
    void setVisible(bool visible);
    bool isVisible() const { return _visible; }
    using Moved = std::function<void(const RayCaster::ClipRegion&)>;
    void setMoved(Moved moved) { _moved = std::move(moved); }

    // Where the handle of `face` sits, in box coordinates.
    osg::Vec3f getHandlePosition(int face) const;
    // The face being dragged, -1 for none.
    int getDragged() const { return _dragged; }
    // A press this close to a handle (pixels) takes it.
    static constexpr double kReach = 10.0;

    bool handle(const osgGA::GUIEventAdapter& ea, osgGA::GUIActionAdapter& aa, osg::Object* object,
                osg::NodeVisitor* visitor) override;

protected:
    ~ClipHandles() override = default;

private:
    void place();
    // The handle nearest to the pointer within reach, or -1.
    int pick(const osgGA::GUIEventAdapter& ea, const osg::Matrixd& viewProjection, double width,
             double height) const;
    // How far along the dragged face's axis the pointer's ray passes closest to it; false when
    // the axis runs along the ray.
    bool alongAxis(const osgGA::GUIEventAdapter& ea, const osg::Matrixd& viewProjection, double& at) const;

    osg::ref_ptr<osg::Switch> _switch;
    osg::ref_ptr<osg::Geometry> _points;
    RayCaster::ClipRegion _clip;
    osg::Vec3f _extents{1.f, 1.f, 1.f};
    bool _visible = false;
    Moved _moved;
    int _dragged = -1;
    // Where the drag took the face's axis, and the face's bound then (box units).
    double _grabbedAt = 0.0;
    double _grabbedBound = 0.0;
};

} // namespace ozmGUI
