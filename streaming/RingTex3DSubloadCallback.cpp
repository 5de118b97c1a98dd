#include "streaming/RingTex3DSubloadCallback.h"

#include <osg/GLExtensions>
#include <osg/Notify>

namespace RayCaster {

RingTex3DSubloadCallback::RingTex3DSubloadCallback(osg::Image* image)
    : _image(image), _uploaded(false), _tooLargeReported(false)
{
}

RingTex3DSubloadCallback::~RingTex3DSubloadCallback()
{
    _image = nullptr;
}

void RingTex3DSubloadCallback::setImage(osg::Image* image)
{
    _image = image;
    _uploaded = false;
    _tooLargeReported = false;
}

bool RingTex3DSubloadCallback::hasValidFormat(const osg::Texture3D& texture) const
{
    if (texture.getTextureWidth() != _image->s() || texture.getTextureHeight() != _image->t() ||
        texture.getTextureDepth() != _image->r() ||
        texture.getInternalFormat() != _image->getInternalTextureFormat()) {
        osg::notify(osg::WARN)
            << "RingTex3DSubloadCallback::subload(): subload image does not have valid format." << std::endl;
        return false;
    }
    return true;
}

bool RingTex3DSubloadCallback::allocate(const osg::Texture3D& texture, osg::State& state,
                                        bool refusePendingError) const
{
    const osg::GLExtensions* extensions = state.get<osg::GLExtensions>();
    const GLint maxSize = extensions->maxTexture3DSize;
    if (_image->s() > maxSize || _image->t() > maxSize || _image->r() > maxSize) {
        if (!_tooLargeReported) {
            osg::notify(osg::FATAL)
                << "RingTex3DSubloadCallback::load(): image size cannot be handled by the hardware."
                << std::endl;
            _tooLargeReported = true;
        }
        return false;
    }
    if (!hasValidFormat(texture)) return false;

    if (glGetError() != GL_NO_ERROR && refusePendingError) {
        osg::notify(osg::WARN) << " RingTex3DSubloadCallback::load(): previous opengl error detected."
                               << std::endl;
        return false;
    }

    glPixelStorei(GL_UNPACK_ALIGNMENT, _image->getPacking());
    extensions->glTexImage3D(GL_TEXTURE_3D, 0, texture.getInternalFormat(), texture.getTextureWidth(),
                             texture.getTextureHeight(), texture.getTextureDepth(), 0,
                             _image->getPixelFormat(), _image->getDataType(), _image->data());
    if (glGetError() != GL_NO_ERROR) {
        osg::notify(osg::WARN)
            << "RingTex3DSubloadCallback::subload():something went wrong during glTexImage3D()." << std::endl;
        return false;
    }
    _allocated[state.getContextID()] = 1;
    _uploaded = true;
    return true;
}

void RingTex3DSubloadCallback::load(const osg::Texture3D& texture, osg::State& state) const
{
    if (!_image.valid()) return;
    _allocated[state.getContextID()] = 0;
    allocate(texture, state, true);
}

void RingTex3DSubloadCallback::subload(const osg::Texture3D& texture, osg::State& state) const
{
    if (_uploaded || !_image.valid()) return;
    const unsigned int contextID = state.getContextID();
    if (texture.getTextureObject(contextID) == nullptr) return;

    // A load that was refused (pending error, wrong image) left no storage behind: allocate it
    // now rather than failing glTexSubImage3D at every frame.
    if (!_allocated[contextID]) {
        glGetError();
        allocate(texture, state, false);
        return;
    }

    if (!hasValidFormat(texture)) return;

    const osg::GLExtensions* extensions = state.get<osg::GLExtensions>();
    glGetError(); // an error left by earlier drawing is not ours to report
    // Other uploads change the unpack alignment; rows of an odd width need the image's own.
    glPixelStorei(GL_UNPACK_ALIGNMENT, _image->getPacking());
    extensions->glTexSubImage3D(GL_TEXTURE_3D, 0, 0, 0, 0, _image->s(), _image->t(), _image->r(),
                                _image->getPixelFormat(), _image->getDataType(), _image->data());
    if (glGetError() != GL_NO_ERROR) {
        osg::notify(osg::WARN)
            << "RingTex3DSubloadCallback::subload():something went wrong during glTexSubImage3D()."
            << std::endl;
        return;
    }
    _uploaded = true;
}

} // namespace RayCaster
