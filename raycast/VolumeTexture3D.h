#pragma once

#include <osg/Texture3D>
#include <osg/buffered_value>

#include <cstdint>
#include <string>
#include <utility>

namespace RayCaster {

// The static volume's texture. Before its first upload in a context it asks the driver whether
// the volume fits (the 3D texture size limit, and a proxy texture for what the driver takes in
// one texture); a volume that does not is reported once, naming the file and the size, and
// never uploaded, and an upload that fails all the same is reported once as well. Without this
// a volume too large shows an empty box without a word.
class VolumeTexture3D : public osg::Texture3D
{
public:
    explicit VolumeTexture3D(std::string fileName) : _fileName(std::move(fileName)) {}

    void apply(osg::State& state) const override;

    // Bytes the volume takes as a texture of the internal format chosen for it.
    static std::uint64_t textureBytes(const osg::Image& image, GLint internalFormat);
    // "WxHxD voxels, N MiB as a texture", for the messages.
    static std::string describe(const osg::Image& image, GLint internalFormat);

protected:
    ~VolumeTexture3D() override = default;

private:
    // Empty when the driver takes the volume, else why not.
    std::string refusal(osg::State& state) const;

    std::string _fileName;
    mutable osg::buffered_value<int> _checked;
    mutable osg::buffered_value<int> _refused;
};

} // namespace RayCaster
