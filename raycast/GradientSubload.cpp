/*
 * Fills a 3D texture with gradient texels, slab by slab, when the texture is first applied in a
 * context. createTexture() sets size and format and attaches the callback; load() then tries
 * loadFromTexture() and, if that declines, works from the image in memory. Both routes give
 * uploadSlabs() a function that writes one slab into a reused buffer. _volume may be let go on the
 * way, so a load in a later context can find it gone.
 */
#include "raycast/GradientSubload.h"

#include "raycast/GradientVolume.h"
#include "raycast/VolumeValues.h"

#include <osg/GLExtensions>
#include <osg/State>

#include <algorithm>
#include <cstddef>
#include <vector>

#ifndef GL_INTENSITY32F_ARB
#define GL_INTENSITY32F_ARB 0x8817
#endif

namespace RayCaster {

namespace {

using GetTextureSubImage = void(GL_APIENTRY*)(GLuint, GLint, GLint, GLint, GLint, GLsizei, GLsizei, GLsizei,
                                              GLenum, GLenum, GLsizei, void*);

// Sets the pixel store parameters of one direction (pack or unpack) for tightly packed rows,
// and puts the previous ones back when it goes.
class PixelStore
{
public:
    // The old values are read before they are overwritten. Alignment 4 adds no padding here, since
    // RGBA8 and single float texels both take 4 bytes; 0 for the other two takes the lengths from
    // the transfer itself.
    PixelStore(GLenum alignment, GLenum rowLength, GLenum imageHeight)
        : _names{alignment, rowLength, imageHeight}
    {
        for (int i = 0; i < 3; ++i)
            glGetIntegerv(_names[i], &_values[i]);
        glPixelStorei(alignment, 4);
        glPixelStorei(rowLength, 0);
        glPixelStorei(imageHeight, 0);
    }
    ~PixelStore()
    {
        for (int i = 0; i < 3; ++i)
            glPixelStorei(_names[i], _values[i]);
    }
    // A copy would put the saved values back a second time.
    PixelStore(const PixelStore&) = delete;
    PixelStore& operator=(const PixelStore&) = delete;

private:
    GLenum _names[3];
    GLint _values[3] = {4, 0, 0};
};

} // namespace

// `volume` must not be null; createTexture() checks that first. Sizes and type are copied because
// the image may be gone when a later context loads. A slab has at least one slice, or the loop in
// uploadSlabs() would not advance.
GradientSubload::GradientSubload(osg::Image* volume, osg::Texture3D* volumeTexture, const osg::Vec3f& extents,
                                 float range, int slab)
    : _volume(volume), _volumeTexture(volumeTexture),
      _floatVolume(volume->getDataType() == GL_FLOAT &&
                   osg::Image::computeNumComponents(volume->getPixelFormat()) == 1),
      _voxel(extents.x() / float(volume->s()), extents.y() / float(volume->t()),
             extents.z() / float(volume->r())),
      _range(range), _slab(std::max(slab, 1)), _s(volume->s()), _t(volume->t()), _r(volume->r())
{
}

osg::ref_ptr<osg::Texture3D> GradientSubload::createTexture(osg::Image* volume, osg::Texture3D* volumeTexture,
                                                            const osg::Vec3f& extents, float range, int slab)
{
    if (volume == nullptr || !VolumeValues(*volume).isValid()) return nullptr;
    osg::ref_ptr<osg::Texture3D> texture = new osg::Texture3D;
    // Only level 0 is uploaded, so the filter must not ask for mipmaps.
    texture->setFilter(osg::Texture::MIN_FILTER, osg::Texture::LINEAR);
    texture->setFilter(osg::Texture::MAG_FILTER, osg::Texture::LINEAR);
    texture->setWrap(osg::Texture::WRAP_R, osg::Texture::CLAMP_TO_EDGE);
    texture->setWrap(osg::Texture::WRAP_S, osg::Texture::CLAMP_TO_EDGE);
    texture->setWrap(osg::Texture::WRAP_T, osg::Texture::CLAMP_TO_EDGE);
    texture->setTextureSize(volume->s(), volume->t(), volume->r());
    texture->setInternalFormatMode(osg::Texture::USE_USER_DEFINED_FORMAT);
    texture->setInternalFormat(GL_RGBA8);
    texture->setSourceFormat(GL_RGBA);
    texture->setSourceType(GL_UNSIGNED_BYTE);
    texture->setSubloadCallback(new GradientSubload(volume, volumeTexture, extents, range, slab));
    return texture;
}

// `slices` must write _s * _t * 4 bytes for each slice from z0 up to, not including, z1. The
// target texture has to be bound and allocated already, as glTexSubImage3D only replaces texels.
template <typename Slices>
void GradientSubload::uploadSlabs(const osg::GLExtensions* gl, Slices slices) const
{
    const int slab = std::min(_slab, _r);
    std::vector<unsigned char> buffer(static_cast<std::size_t>(_s) * static_cast<std::size_t>(_t) *
                                      static_cast<std::size_t>(slab) * 4u);
    const PixelStore unpack(GL_UNPACK_ALIGNMENT, GL_UNPACK_ROW_LENGTH, GL_UNPACK_IMAGE_HEIGHT);
    for (int z0 = 0; z0 < _r; z0 += slab) {
        // The last slab may be shorter: 40 slices in slabs of 16 go as 0-16, 16-32 and 32-40.
        const int z1 = std::min(z0 + slab, _r);
        slices(z0, z1, buffer.data());
        gl->glTexSubImage3D(GL_TEXTURE_3D, 0, 0, 0, z0, _s, _t, z1 - z0, GL_RGBA, GL_UNSIGNED_BYTE,
                            buffer.data());
    }
}

// Each return of false comes before the texture or _volume is touched, so load() can start again
// from the image.
bool GradientSubload::loadFromTexture(osg::State& state) const
{
    // Float texels read back are the volume's own values, so the gradient is the same.
    const osg::Texture3D* volumeTexture = _volumeTexture.get();
    if (!_floatVolume || volumeTexture == nullptr ||
        volumeTexture->getInternalFormat() != GL_INTENSITY32F_ARB)
        return false;
    // Texture objects belong to one context; null means the volume's texture has none in this one.
    const osg::Texture::TextureObject* object = volumeTexture->getTextureObject(state.getContextID());
    if (object == nullptr) return false;
    auto getSubImage =
        reinterpret_cast<GetTextureSubImage>(osg::getGLExtensionFuncPtr("glGetTextureSubImage"));
    if (getSubImage == nullptr) return false;

    // Before the gradient's texture takes its memory, the volume's may go (its texture let it go).
    _volume = nullptr;
    const osg::GLExtensions* gl = state.get<osg::GLExtensions>();
    gl->glTexImage3D(GL_TEXTURE_3D, 0, GL_RGBA8, _s, _t, _r, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    const PixelStore pack(GL_PACK_ALIGNMENT, GL_PACK_ROW_LENGTH, GL_PACK_IMAGE_HEIGHT);
    osg::ref_ptr<osg::Image> part = new osg::Image;
    const std::size_t slice = static_cast<std::size_t>(_s) * static_cast<std::size_t>(_t);
    std::vector<float> values(slice * static_cast<std::size_t>(std::min(_slab, _r) + 2));
    const GLuint id = object->id();
    uploadSlabs(gl, [&](int z0, int z1, unsigned char* out) {
        // The slab and a slice on either side, for the differences.
        const int from = std::max(z0 - 1, 0);
        const int to = std::min(z1 + 1, _r);
        // Names the texture by id, which leaves the gradient's texture bound for the upload that
        // follows.
        getSubImage(id, 0, 0, 0, from, _s, _t, to - from, GL_RED, GL_FLOAT,
                    static_cast<GLsizei>(slice * static_cast<std::size_t>(to - from) * sizeof(float)),
                    values.data());
        // NO_DELETE leaves the memory with the vector; the image only wraps it.
        part->setImage(_s, _t, to - from, GL_INTENSITY32F_ARB, GL_LUMINANCE, GL_FLOAT,
                       reinterpret_cast<unsigned char*>(values.data()), osg::Image::NO_DELETE);
        // Slice numbers count from the start of the part. For slices 16-32 of 40, from is 15 and
        // to is 33, so 1-17 of 18 slices are computed; in the first slab the offset is 0.
        GradientVolume(*part, _voxel, _range).computeSlices(z0 - from, z1 - from, out);
    });
    return true;
}

void GradientSubload::load(const osg::Texture3D& texture, osg::State& state) const
{
    const osg::GLExtensions* gl = state.get<osg::GLExtensions>();
    if (gl->glTexImage3D == nullptr || gl->glTexSubImage3D == nullptr) return;
    _readTexture = loadFromTexture(state);
    if (_readTexture) return;

    gl->glTexImage3D(GL_TEXTURE_3D, 0, GL_RGBA8, _s, _t, _r, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    if (_volume.valid()) {
        const GradientVolume gradient(*_volume, _voxel, _range);
        uploadSlabs(gl, [&](int z0, int z1, unsigned char* out) { gradient.computeSlices(z0, z1, out); });
    } else {
        // A context that comes after the volume was let go: flat, the samples keep their colour.
        const std::size_t slice = static_cast<std::size_t>(_s) * static_cast<std::size_t>(_t) * 4u;
        uploadSlabs(gl, [slice](int z0, int z1, unsigned char* out) {
            for (std::size_t i = 0; i < slice * static_cast<std::size_t>(z1 - z0); i += 4) {
                // The texel GradientVolume writes for flat data: a centred direction, with alpha 0
                // to mark it as unusable.
                out[i] = out[i + 1] = out[i + 2] = 128;
                out[i + 3] = 0;
            }
        });
    }
    // As the library lets an image go once every context has its texture.
    if (texture.areAllTextureObjectsLoaded()) _volume = nullptr;
}

} // namespace RayCaster
