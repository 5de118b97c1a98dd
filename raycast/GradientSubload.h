#pragma once

#include <osg/GLExtensions>
#include <osg/Image>
#include <osg/Texture3D>
#include <osg/Vec3f>
#include <osg/observer_ptr>
#include <osg/ref_ptr>

namespace RayCaster {

// Uploads a volume's gradient (see GradientVolume) a slab of z slices at a time: the texture is
// allocated empty and each slab computed and sent on its own, so the whole gradient never
// exists in memory beside the volume. When the volume's own float texture is already on the
// GPU (it comes first in the state) and the driver can read a part of a texture back, the
// slabs are computed from that texture, and the volume's memory may go before the gradient's
// texture is allocated; otherwise from the volume, which is kept until every context has the
// gradient.
class GradientSubload : public osg::Texture3D::SubloadCallback
{
public:
    static const int kSlab = 16; // slices a slab

    // A linear RGBA8 texture of the volume's size that loads through this callback; null when
    // the volume's pixel type is not read as a number. `volumeTexture` (may be null) is the
    // volume's texture.
    static osg::ref_ptr<osg::Texture3D> createTexture(osg::Image* volume, osg::Texture3D* volumeTexture,
                                                      const osg::Vec3f& extents, float range,
                                                      int slab = kSlab);

    void load(const osg::Texture3D& texture, osg::State& state) const override;
    // The gradient never changes once loaded.
    void subload(const osg::Texture3D&, osg::State&) const override {}

    // Whether the volume is still held (until every context has loaded).
    bool holdsVolume() const { return _volume.valid(); }
    // Whether the last load read the volume's texture rather than the volume.
    bool readTheTexture() const { return _readTexture; }

protected:
    GradientSubload(osg::Image* volume, osg::Texture3D* volumeTexture, const osg::Vec3f& extents, float range,
                    int slab);
    ~GradientSubload() override = default;

private:
    // Computes slab after slab by `slices(z0, z1, out)` and uploads each.
    template <typename Slices>
    void uploadSlabs(const osg::GLExtensions* gl, Slices slices) const;
    bool loadFromTexture(osg::State& state) const;

    mutable osg::ref_ptr<osg::Image> _volume;
    osg::observer_ptr<osg::Texture3D> _volumeTexture;
    bool _floatVolume;
    osg::Vec3f _voxel;
    float _range;
    int _slab;
    int _s, _t, _r;
    mutable bool _readTexture = false;
};

} // namespace RayCaster
