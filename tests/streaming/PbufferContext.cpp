/*
 * Builds an offscreen pbuffer context in the constructor and leaves it current; the destructor
 * releases and closes it.
 */
#include "PbufferContext.h"

#include <osgViewer/GraphicsWindow>

// Pulls in the viewer library's windowing system, which registers itself when loaded.
USE_GRAPHICSWINDOW()

namespace velktest {

PbufferContext::PbufferContext(int width, int height) : _valid(false)
{
    osg::ref_ptr<osg::GraphicsContext::Traits> traits = new osg::GraphicsContext::Traits;
    traits->readDISPLAY();
    traits->setUndefinedScreenDetailsToDefaultScreen();
    traits->x = 0;
    traits->y = 0;
    traits->width = width;
    traits->height = height;
    traits->red = traits->green = traits->blue = traits->alpha = 8;
    traits->doubleBuffer = false;
    traits->pbuffer = true;
    _context = osg::GraphicsContext::createGraphicsContext(traits.get());
    // Failing at realize or makeCurrent leaves _context set but _valid false, so only the flag
    // tells success.
    if (!_context.valid() || !_context->realize() || !_context->makeCurrent()) return;
    // Looks up GL entry points, so the context must already be current.
    _context->getState()->initializeExtensionProcs();
    _valid = true;
}

PbufferContext::~PbufferContext()
{
    if (!_context.valid()) return;
    // A context that was created but never made current skips the release and is still closed.
    if (_valid) _context->releaseContext();
    _context->close();
}

} // namespace velktest
