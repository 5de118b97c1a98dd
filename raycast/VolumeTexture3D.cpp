/*
 * Puts a one-time test in front of the normal texture apply. The first apply in a graphics context
 * settles the internal format, compares the size with the driver's limits, and then either uploads
 * or marks the context as refused. Later applies take a short path: nothing for a refused context,
 * the base class for the others. Both flags are kept per context, because limits and uploads
 * belong to a context.
 */
#include "raycast/VolumeTexture3D.h"

#include <osg/GLExtensions>
#include <osg/Notify>
#include <osg/State>

#include <sstream>

#ifndef GL_PROXY_TEXTURE_3D
#define GL_PROXY_TEXTURE_3D 0x8070
#endif
#ifndef GL_INTENSITY32F_ARB
#define GL_INTENSITY32F_ARB 0x8817
#endif

namespace RayCaster {

std::uint64_t VolumeTexture3D::textureBytes(const osg::Image& image, GLint internalFormat)
{
    // A float intensity texel is 4 bytes whatever the data type; other formats are uploaded as
    // they are.
    const std::uint64_t texelBits =
        internalFormat == GL_INTENSITY32F_ARB
            ? 32u
            : osg::Image::computePixelSizeInBits(image.getPixelFormat(), image.getDataType());
    // Widened before multiplying, since the product can pass 32 bits: 2048 x 2048 x 1024 voxels of
    // 16 bits are 8 GiB.
    return static_cast<std::uint64_t>(image.s()) * static_cast<std::uint64_t>(image.t()) *
           static_cast<std::uint64_t>(image.r()) * texelBits / 8u;
}

std::string VolumeTexture3D::describe(const osg::Image& image, GLint internalFormat)
{
    std::ostringstream text;
    text << image.s() << "x" << image.t() << "x" << image.r() << " voxels, "
         << (textureBytes(image, internalFormat) + (1u << 20) - 1) / (1u << 20) << " MiB as a texture";
    return text.str();
}

std::string VolumeTexture3D::refusal(osg::State& state) const
{
    const osg::Image* image = getImage();
    // An empty answer means no objection; without pixels there is nothing to measure and the base
    // class deals with the image.
    if (image == nullptr || image->data() == nullptr) return "";
    const osg::GLExtensions* extensions = state.get<osg::GLExtensions>();
    const GLint maxSize = extensions->maxTexture3DSize;
    std::ostringstream why;
    if (image->s() > maxSize || image->t() > maxSize || image->r() > maxSize) {
        why << "more than the graphics driver's largest 3D texture (" << maxSize << " voxels a side)";
        return why.str();
    }
    if (extensions->glTexImage3D == nullptr) return "";
    // The proxy answers whether the driver could allocate the texture, without doing it.
    glGetError();
    // The arguments must match those of the real upload, or the answer would be for another
    // texture. The null pointer passes no pixels.
    extensions->glTexImage3D(GL_PROXY_TEXTURE_3D, 0, getInternalFormat(), image->s(), image->t(), image->r(),
                             0, image->getPixelFormat(), image->getDataType(), nullptr);
    GLint width = 0;
    glGetTexLevelParameteriv(GL_PROXY_TEXTURE_3D, 0, GL_TEXTURE_WIDTH, &width);
    const bool proxyError = glGetError() != GL_NO_ERROR;
    // A texture that is too large gives width 0 without an OpenGL error. An error means the
    // question itself failed, which says nothing about the size, so the upload is still tried.
    if (width == 0 && !proxyError) return "more than the graphics driver takes in one 3D texture";
    return "";
}

void VolumeTexture3D::apply(osg::State& state) const
{
    const unsigned int context = state.getContextID();
    if (_refused[context]) return; // nothing is bound: the volume stays empty
    if (_checked[context]) {
        osg::Texture3D::apply(state);
        return;
    }
    // Set before the test and the upload, so whatever their outcome the messages below appear once
    // per context.
    _checked[context] = 1;
    // Formats as they will be uploaded (the first apply chooses the internal format).
    computeInternalFormat();
    const osg::Image* image = getImage();
    const std::string size = image != nullptr ? describe(*image, getInternalFormat()) : std::string();
    const std::string why = refusal(state);
    if (!why.empty()) {
        _refused[context] = 1;
        osg::notify(osg::WARN) << "VolumeTexture3D::apply(): " << _fileName << ": " << size << ", " << why
                               << "; the volume is not shown." << std::endl;
        return;
    }
    glGetError(); // an error left by earlier drawing is not ours
    osg::Texture3D::apply(state);
    const GLenum error = glGetError();
    if (error != GL_NO_ERROR) {
        osg::notify(osg::WARN) << "VolumeTexture3D::apply(): " << _fileName << ": " << size
                               << ", the upload failed (OpenGL error 0x" << std::hex << error << std::dec
                               << "); the volume is not shown." << std::endl;
    }
}

} // namespace RayCaster
