#include "convert/FloatVolume.h"

#include "readers/VolumeHeader.h"

#include <new>

namespace ozmTools {

osg::ref_ptr<osg::Image> FloatVolume::allocate(int s, int t, int r, std::string& error)
{
    if (s <= 0 || t <= 0 || r <= 0) {
        error = "a dimension is 0";
        return nullptr;
    }
    std::uint64_t bytes = 0;
    if (!ozmIO::imageBytes(static_cast<std::uint64_t>(s), static_cast<std::uint64_t>(t),
                           static_cast<std::uint64_t>(r), sizeof(float), bytes, error))
        return nullptr;
    osg::ref_ptr<osg::Image> image = new osg::Image;
    try {
        image->allocateImage(s, t, r, GL_LUMINANCE, GL_FLOAT);
    } catch (const std::bad_alloc&) {
    }
    if (image->data() == nullptr || image->getTotalSizeInBytes() != bytes) {
        error = "not enough memory for " + std::to_string(s) + "x" + std::to_string(t) + "x" +
                std::to_string(r) + " float voxels (" + std::to_string(bytes) + " bytes)";
        return nullptr;
    }
    image->setInternalTextureFormat(GL_LUMINANCE32F_ARB);
    return image;
}

} // namespace ozmTools
