/*
 * Moves the assigned image into the texture's storage. setImage() marks the image as not uploaded;
 * load() then allocates storage with it, while subload() refills existing storage, or allocates it
 * when load() left none. Both go through allocate() for the size checks and the upload. _allocated
 * is kept per graphics context, whereas _uploaded and _refused belong to the image and are shared
 * by the contexts.
 */
#include "streaming/RingTex3DSubloadCallback.h"

#include <osg/GLExtensions>
#include <osg/Notify>

#include <cstdint>
#include <iomanip>
#include <sstream>

namespace RayCaster {

RingTex3DSubloadCallback::RingTex3DSubloadCallback(osg::Image* image)
    : _image(image), _uploaded(false), _refused(false)
{
}

RingTex3DSubloadCallback::~RingTex3DSubloadCallback()
{
    _image = nullptr;
}

void RingTex3DSubloadCallback::setImage(osg::Image* image)
{
    // The flags are cleared even for the same pointer, so changed contents are sent again.
    // _allocated stays as it is: existing storage is refilled, not allocated anew.
    _image = image;
    _uploaded = false;
    _refused = false;
}

bool RingTex3DSubloadCallback::hasValidFormat(const osg::Texture3D& texture) const
{
    // Reads _image unchecked; load() and subload() return before this when there is none.
    if (texture.getTextureWidth() != _image->s() || texture.getTextureHeight() != _image->t() ||
        texture.getTextureDepth() != _image->r() ||
        texture.getInternalFormat() != _image->getInternalTextureFormat()) {
        osg::notify(osg::WARN)
            << "RingTex3DSubloadCallback::subload(): subload image does not have valid format." << std::endl;
        return false;
    }
    return true;
}

std::string RingTex3DSubloadCallback::describeImage() const
{
    // Each factor is widened before multiplying, since 32 bits would overflow: 2048x2048x1024
    // voxels of 16 bits make 68719476736 bits, or 8589934592 bytes, printed as 8192.0 MiB.
    const std::uint64_t bytes = static_cast<std::uint64_t>(_image->s()) *
                                static_cast<std::uint64_t>(_image->t()) *
                                static_cast<std::uint64_t>(_image->r()) *
                                static_cast<std::uint64_t>(_image->getPixelSizeInBits()) / 8u;
    std::ostringstream text;
    text << "\"" << _image->getFileName() << "\" (" << _image->s() << "x" << _image->t() << "x" << _image->r()
         << ", " << std::fixed << std::setprecision(1) << static_cast<double>(bytes) / (1024.0 * 1024.0)
         << " MiB)";
    return text.str();
}

bool RingTex3DSubloadCallback::allocate(const osg::Texture3D& texture, osg::State& state,
                                        bool refusePendingError) const
{
    // A refusal is final for an image: said once, not tried again at every frame.
    if (_refused) return false;
    const osg::GLExtensions* extensions = state.get<osg::GLExtensions>();
    const GLint maxSize = extensions->maxTexture3DSize;
    if (_image->s() > maxSize || _image->t() > maxSize || _image->r() > maxSize) {
        osg::notify(osg::FATAL)
            << "RingTex3DSubloadCallback::load(): image size cannot be handled by the hardware."
            << " Image " << describeImage() << "; the largest 3D texture is " << maxSize << "." << std::endl;
        _refused = true;
        return false;
    }
    if (!hasValidFormat(texture)) return false;

    // glGetError() stands first so that it takes the pending error even when refusePendingError is
    // false. Returning here leaves _refused unset, so subload() can still allocate for this image.
    if (glGetError() != GL_NO_ERROR && refusePendingError) {
        osg::notify(osg::WARN) << " RingTex3DSubloadCallback::load(): previous opengl error detected."
                               << std::endl;
        return false;
    }

    // Ask the implementation whether it can hold the volume at all (its memory included)
    // before it is handed the data.
    extensions->glTexImage3D(GL_PROXY_TEXTURE_3D, 0, texture.getInternalFormat(), texture.getTextureWidth(),
                             texture.getTextureHeight(), texture.getTextureDepth(), 0,
                             _image->getPixelFormat(), _image->getDataType(), nullptr);
    // The proxy call carries no data; a volume the implementation cannot hold is answered with
    // width 0.
    GLint proxyWidth = 0;
    glGetTexLevelParameteriv(GL_PROXY_TEXTURE_3D, 0, GL_TEXTURE_WIDTH, &proxyWidth);
    glGetError(); // a proxy that is not supported says nothing about the volume
    if (proxyWidth == 0) {
        osg::notify(osg::FATAL) << "RingTex3DSubloadCallback::load(): image " << describeImage()
                                << " is too large for the OpenGL implementation." << std::endl;
        _refused = true;
        return false;
    }

    // Row padding must match the image's: rows of 5 one-byte voxels packed at 1 take 5 bytes, but
    // an alignment of 4 would step 8 bytes and shear the volume.
    glPixelStorei(GL_UNPACK_ALIGNMENT, _image->getPacking());
    extensions->glTexImage3D(GL_TEXTURE_3D, 0, texture.getInternalFormat(), texture.getTextureWidth(),
                             texture.getTextureHeight(), texture.getTextureDepth(), 0,
                             _image->getPixelFormat(), _image->getDataType(), _image->data());
    if (glGetError() != GL_NO_ERROR) {
        osg::notify(osg::WARN)
            << "RingTex3DSubloadCallback::subload():something went wrong during glTexImage3D()."
            << " Image " << describeImage() << "." << std::endl;
        _refused = true;
        return false;
    }
    // Set only after an upload without error; from here on subload() refills this context's
    // storage.
    _allocated[state.getContextID()] = 1;
    _uploaded = true;
    return true;
}

void RingTex3DSubloadCallback::load(const osg::Texture3D& texture, osg::State& state) const
{
    if (!_image.valid()) return;
    // Cleared before the attempt because allocate() can return early; a 1 left from before would
    // send subload() to glTexSubImage3D without storage.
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
        // Drops an error left by other drawing, which would otherwise put off the allocation at
        // each apply where it recurs.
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
    // _uploaded stays false on failure, so the next apply tries the same image again.
    if (glGetError() != GL_NO_ERROR) {
        osg::notify(osg::WARN)
            << "RingTex3DSubloadCallback::subload():something went wrong during glTexSubImage3D()."
            << std::endl;
        return;
    }
    _uploaded = true;
}

} // namespace RayCaster
