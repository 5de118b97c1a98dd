#pragma once

#include "streaming/RingTexture3DCallback.h"

#include <osg/NodeCallback>
#include <osg/observer_ptr>

namespace RayCaster {

// Cull callback of the volume's Geode in time-series mode: leaves the volume out of the picture
// until its ring can draw the first step. Before that the ring's textures have no size or no
// content, and a series whose first files take long to read shows the empty view meanwhile.
class RingCullCallback : public osg::NodeCallback
{
public:
    explicit RingCullCallback(RingTexture3DCallback* ring);

    void operator()(osg::Node* node, osg::NodeVisitor* nv) override;

protected:
    ~RingCullCallback() override = default;

    // The Geode holds the ring as its update callback.
    osg::observer_ptr<RingTexture3DCallback> _ring;
};

} // namespace RayCaster
