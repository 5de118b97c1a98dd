/*
 * Reverses the library trackball's wheel direction once at construction, and leaves every key
 * event unhandled by returning false, so other handlers can act on it and the help lists nothing
 * here.
 */
#include "shell/Trackball.h"

namespace ozmGUI {

Trackball::Trackball()
{
    setWheelZoomFactor(-getWheelZoomFactor());
}

Trackball::Trackball(const Trackball& other, const osg::CopyOp& copyOp)
    : osg::Object(other, copyOp), osg::Callback(other, copyOp), osgGA::TrackballManipulator(other, copyOp)
{
}

void Trackball::getUsage(osg::ApplicationUsage&) const {}

bool Trackball::handleKeyDown(const osgGA::GUIEventAdapter&, osgGA::GUIActionAdapter&)
{
    return false;
}

bool Trackball::handleKeyUp(const osgGA::GUIEventAdapter&, osgGA::GUIActionAdapter&)
{
    return false;
}

} // namespace ozmGUI
