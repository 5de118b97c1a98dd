/*
 * Skips the traversal while a living ring has no picture; once the ring is gone, the node is
 * traversed.
 */
#include "streaming/RingCullCallback.h"

namespace RayCaster {

RingCullCallback::RingCullCallback(RingTexture3DCallback* ring) : _ring(ring) {}

void RingCullCallback::operator()(osg::Node* node, osg::NodeVisitor* nv)
{
    osg::ref_ptr<RingTexture3DCallback> ring;
    if (_ring.lock(ring) && !ring->hasPicture()) return;
    traverse(node, nv);
}

} // namespace RayCaster
