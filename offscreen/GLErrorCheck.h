#pragma once

#include <osg/Camera>
#include <osg/GL>

#include <atomic>
#include <cstddef>

namespace ozmTools {

// Final draw callback of a camera: empties the GL error queue at the end of every frame,
// in the draw thread with the context current, and counts what it finds.
class GLErrorCheck : public osg::Camera::DrawCallback
{
public:
    void operator()(osg::RenderInfo& renderInfo) const override;

    std::size_t errors() const { return _errors; }
    // First error seen and the frame (counted from 1) it was seen in; 0 / -1 while there is none.
    GLenum firstError() const { return _firstError; }
    long firstErrorFrame() const { return _firstErrorFrame; }
    long framesChecked() const { return _frames; }

private:
    mutable std::atomic<std::size_t> _errors{0};
    mutable std::atomic<GLenum> _firstError{GL_NO_ERROR};
    mutable std::atomic<long> _firstErrorFrame{-1};
    mutable std::atomic<long> _frames{0};
};

} // namespace ozmTools
