#include "raycast/ViewProjection.h"

#include <osg/Math>

#include <algorithm>
#include <cmath>

namespace RayCaster {

void ViewProjection::setFieldOfView(double degrees)
{
    _fieldOfView = std::clamp(degrees, kMinFieldOfView, kMaxFieldOfView);
}

osg::Matrixd ViewProjection::matrix(double aspect, double distance, double zNear, double zFar) const
{
    if (!_orthographic) return osg::Matrixd::perspective(_fieldOfView, aspect, zNear, zFar);
    const double halfHeight = distance * std::tan(osg::DegreesToRadians(_fieldOfView) / 2.0);
    const double halfWidth = halfHeight * aspect;
    return osg::Matrixd::ortho(-halfWidth, halfWidth, -halfHeight, halfHeight, -zFar, zFar);
}

} // namespace RayCaster
