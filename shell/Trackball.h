#pragma once

#include <osgGA/TrackballManipulator>

namespace ozmGUI {

// The view's camera manipulator: the library's trackball driven by the mouse alone. Its one
// key, Space for the home position, is the program's play/pause, and the camera's reset is the
// window's r; so it takes no keys and lists none in the on-screen help. Wheel forward brings
// the volume closer, as in the viewers people know (the library's trackball moves away on it).
class Trackball : public osgGA::TrackballManipulator
{
public:
    Trackball();
    Trackball(const Trackball& other, const osg::CopyOp& copyOp = osg::CopyOp::SHALLOW_COPY);
    META_Object(ozmGUI, Trackball)

        void getUsage(osg::ApplicationUsage& usage) const override;
    // An orthographic view is framed as the perspective one of the same angle at the eye's
    // distance (see QViewer), not from its depth range as the library would.
    void computeHomePosition(const osg::Camera* camera, bool useBoundingBox) override;

protected:
    ~Trackball() override = default;

    bool handleKeyDown(const osgGA::GUIEventAdapter& ea, osgGA::GUIActionAdapter& aa) override;
    bool handleKeyUp(const osgGA::GUIEventAdapter& ea, osgGA::GUIActionAdapter& aa) override;
};

} // namespace ozmGUI
