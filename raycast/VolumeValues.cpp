/*
 * The constructor looks at the image's data type once and keeps a matching reader function, which
 * at() then calls for each voxel. A null reader marks the image as unreadable. The pixels are not
 * copied, so the image must outlive this object.
 */
#include "raycast/VolumeValues.h"

#include <cstdint>
#include <cstring>
#include <limits>

namespace RayCaster {

namespace {

template <typename T>
float readAs(const unsigned char* p)
{
    T v;
    // Copied rather than dereferenced, because p need not be aligned for T.
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::is_floating_point_v<T>) {
        return static_cast<float>(v);
    } else {
        // Divided in double, as a float cannot hold every 32-bit integer; a byte of 51 gives 51 /
        // 255 = 0.2.
        return static_cast<float>(static_cast<double>(v) /
                                  static_cast<double>(std::numeric_limits<T>::max()));
    }
}

} // namespace

VolumeValues::VolumeValues(const osg::Image& image)
    : _data(image.data()), _floats(nullptr), _stride(0), _s(image.s()), _t(image.t()), _r(image.r()),
      _read(nullptr)
{
    const unsigned int components = osg::Image::computeNumComponents(image.getPixelFormat());
    switch (image.getDataType()) {
    case GL_FLOAT: _read = readAs<float>; break;
    case GL_UNSIGNED_BYTE: _read = readAs<std::uint8_t>; break;
    case GL_BYTE: _read = readAs<std::int8_t>; break;
    case GL_UNSIGNED_SHORT: _read = readAs<std::uint16_t>; break;
    case GL_SHORT: _read = readAs<std::int16_t>; break;
    case GL_UNSIGNED_INT: _read = readAs<std::uint32_t>; break;
    case GL_INT: _read = readAs<std::int32_t>; break;
    default: break;
    }
    // The step covers a whole pixel, so for RGBA bytes it is 4 and the other three components are
    // skipped.
    _stride = static_cast<std::size_t>(
                  osg::Image::computePixelSizeInBits(image.getPixelFormat(), image.getDataType())) /
              8;
    if (_data == nullptr || components == 0 || _stride == 0 || _s <= 0 || _t <= 0 || _r <= 0) _read = nullptr;
    if (_read != nullptr && image.getDataType() == GL_FLOAT && _stride == sizeof(float) &&
        reinterpret_cast<std::uintptr_t>(_data) % alignof(float) == 0) {
        _floats = reinterpret_cast<const float*>(_data);
    }
}

} // namespace RayCaster
