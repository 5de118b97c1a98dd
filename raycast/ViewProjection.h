#pragma once

#include <osg/Matrixd>

namespace RayCaster {

// The camera's projection: perspective of a vertical view angle, or orthographic. The
// orthographic view is sized as the perspective one of the same angle is at the distance of
// the point the camera turns about, so switching keeps that plane's framing and zooming (which
// moves the eye) still zooms.
class ViewProjection
{
public:
    static constexpr double kDefaultFieldOfView = 30.0;
    // The view angles offered, degrees.
    static constexpr double kMinFieldOfView = 5.0;
    static constexpr double kMaxFieldOfView = 120.0;

    void setOrthographic(bool orthographic) { _orthographic = orthographic; }
    bool isOrthographic() const { return _orthographic; }
    // Clamped to [kMinFieldOfView, kMaxFieldOfView].
    void setFieldOfView(double degrees);
    double getFieldOfView() const { return _fieldOfView; }

    // The projection for a view of width over height `aspect` whose eye is `distance` from
    // the point it turns about. An orthographic view draws from `zFar` in front of the eye to
    // as far behind it: it has no eye that the volume could be behind.
    osg::Matrixd matrix(double aspect, double distance, double zNear, double zFar) const;

private:
    bool _orthographic = false;
    double _fieldOfView = kDefaultFieldOfView;
};

} // namespace RayCaster
