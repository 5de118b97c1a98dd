#include "offscreen/GLErrorCheck.h"

#include <osg/RenderInfo>

namespace ozmTools {

void GLErrorCheck::operator()(osg::RenderInfo&) const
{
    const long frame = ++_frames;
    // A context keeps one flag per error kind; a bounded loop reads them all without ever
    // spinning on a lost context, which reports an error at every call.
    for (int i = 0; i < 16; ++i) {
        const GLenum error = glGetError();
        if (error == GL_NO_ERROR) break;
        if (_errors++ == 0) {
            _firstError = error;
            _firstErrorFrame = frame;
        }
    }
}

} // namespace ozmTools
