#pragma once

#include <osg/GraphicsContext>
#include <osg/State>
#include <osg/ref_ptr>

namespace velktest {

// A small offscreen OpenGL context, made current on the calling thread for its lifetime.
class PbufferContext
{
public:
    explicit PbufferContext(int width = 16, int height = 16);
    ~PbufferContext();
    PbufferContext(const PbufferContext&) = delete;
    PbufferContext& operator=(const PbufferContext&) = delete;

    // False when no context could be made (no X server or no GLX pbuffer).
    bool isValid() const { return _valid; }
    osg::State* state() { return _context->getState(); }
    unsigned int contextID() { return state()->getContextID(); }

private:
    osg::ref_ptr<osg::GraphicsContext> _context;
    bool _valid;
};

} // namespace velktest
