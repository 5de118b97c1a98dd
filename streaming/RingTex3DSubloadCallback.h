#pragma once

#include <osg/Image>
#include <osg/State>
#include <osg/Texture3D>
#include <osg/buffered_value>
#include <osg/ref_ptr>

#include <string>

namespace RayCaster {

// Fills a ring slot's 3D texture from the image currently assigned to the slot: the storage is
// allocated once with glTexImage3D and refilled in place with glTexSubImage3D, only when a new
// image has been handed over. Images of another size or format than the texture are refused.
class RingTex3DSubloadCallback : public osg::Texture3D::SubloadCallback
{
public:
    explicit RingTex3DSubloadCallback(osg::Image* image = nullptr);

    void load(const osg::Texture3D& texture, osg::State& state) const override;
    void subload(const osg::Texture3D& texture, osg::State& state) const override;

    // Hands over the image to upload at the next apply, also when it is the one held already.
    void setImage(osg::Image* image);
    osg::Image* getImage() const { return _image.get(); }
    bool isUploaded() const { return _uploaded; }

    osg::ref_ptr<osg::Image> _image;
    mutable bool _uploaded;

protected:
    ~RingTex3DSubloadCallback() override;

    bool hasValidFormat(const osg::Texture3D& texture) const;
    // glTexImage3D of the whole image; true when the storage holds it.
    bool allocate(const osg::Texture3D& texture, osg::State& state, bool refusePendingError) const;

    // Whether the texture storage exists in a context. A refused allocation leaves a texture
    // object without storage, which glTexSubImage3D cannot fill.
    mutable osg::buffered_value<int> _allocated;
    // The file, size and bytes of the image, for messages.
    std::string describeImage() const;

    // The image was refused for good (too large, or the allocation failed): said once, not
    // tried again at every frame, until another image is handed over.
    mutable bool _refused;
};

} // namespace RayCaster
