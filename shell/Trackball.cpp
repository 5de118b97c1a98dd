#include "shell/Trackball.h"

#include <osg/Camera>

namespace ozmGUI {

Trackball::Trackball()
{
    setWheelZoomFactor(-getWheelZoomFactor());
}

Trackball::Trackball(const Trackball& other, const osg::CopyOp& copyOp)
    : osg::Object(other, copyOp), osg::Callback(other, copyOp), osgGA::TrackballManipulator(other, copyOp)
{
}

void Trackball::computeHomePosition(const osg::Camera* camera, bool useBoundingBox)
{
    double left = 0.0, right = 0.0, bottom = 0.0, top = 0.0, zNear = 0.0, zFar = 0.0;
    if (camera == nullptr || _distance <= 0.0 ||
        !camera->getProjectionMatrixAsOrtho(left, right, bottom, top, zNear, zFar)) {
        osgGA::TrackballManipulator::computeHomePosition(camera, useBoundingBox);
        return;
    }
    osg::ref_ptr<osg::Camera> perspective = new osg::Camera;
    perspective->setProjectionMatrixAsFrustum(left / _distance, right / _distance, bottom / _distance,
                                              top / _distance, 1.0, 2.0);
    osgGA::TrackballManipulator::computeHomePosition(perspective.get(), useBoundingBox);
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
