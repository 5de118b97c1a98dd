#include "readers/NiftiHeaderParser.h"

#include "readers/VolumeGeometry.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace ozmIO {

namespace {

const std::size_t Nifti1HeaderSize = 348;
const std::size_t Nifti2HeaderSize = 540;

// Reads fields of the header in its byte order; the caller has checked the header's size.
class Fields
{
public:
    // Keeps the pointer without copying, so the buffer must outlive this object.
    Fields(const unsigned char* bytes, bool swap) : _bytes(bytes), _swap(swap) {}

    // Copies the bytes out instead of casting the pointer, since a field need not be aligned for T
    // in the caller's buffer. With swap set, the bytes 01 5C read as an int16 on a little-endian
    // host become 5C 01, which is 348. There is no bounds check: offset plus sizeof(T) must lie
    // inside the header.
    template <typename T>
    T get(std::size_t offset) const
    {
        unsigned char b[sizeof(T)];
        std::memcpy(b, _bytes + offset, sizeof(T));
        if (_swap) std::reverse(b, b + sizeof(T));
        T v;
        std::memcpy(&v, b, sizeof(T));
        return v;
    }

private:
    const unsigned char* _bytes;
    bool _swap;
};

// Reverses the four bytes: 348 is 0x0000015C and becomes 0x5C010000, the value seen when the file
// has the other byte order.
std::uint32_t swapped(std::uint32_t v)
{
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

// NIfTI datatype codes: element type and channels per voxel; false for the others.
bool niftiType(int code, ScalarType& type, unsigned int& channels)
{
    // One channel is the default that the colour codes below override. An unknown code leaves type
    // untouched.
    channels = 1;
    switch (code) {
    case 2: type = ScalarType::UInt8; return true;
    case 4: type = ScalarType::Int16; return true;
    case 8: type = ScalarType::Int32; return true;
    case 16: type = ScalarType::Float32; return true;
    case 64: type = ScalarType::Float64; return true;
    case 256: type = ScalarType::Int8; return true;
    case 512: type = ScalarType::UInt16; return true;
    case 768: type = ScalarType::UInt32; return true;
    case 128: // RGB24
        type = ScalarType::UInt8;
        channels = 3;
        return true;
    case 2304: // RGBA32
        type = ScalarType::UInt8;
        channels = 4;
        return true;
    default: return false;
    }
}

// Layout of the fields this parser reads, NIfTI-1 and NIfTI-2.
struct Layout
{
    std::size_t headerSize, magic, datatype, bitpix, dim, pixdim, voxOffset, sclSlope, sclInter, qformCode,
        sformCode, quatern, srow, intentCode;
    bool wide; // NIfTI-2: 64-bit dims and offset, double floats
};

const Layout Nifti1 = {Nifti1HeaderSize, 344, 70, 72, 40, 76, 108, 112, 116, 252, 254, 256, 280, 68, false};
const Layout Nifti2 = {Nifti2HeaderSize, 4, 12, 14, 16, 104, 168, 176, 184, 344, 348, 352, 400, 504, true};

} // namespace

bool NiftiHeaderParser::parse(const unsigned char* bytes, std::size_t size, VolumeHeader& header,
                              std::string& error)
{
    header = VolumeHeader();
    if (size < 4) {
        error = "not a NIfTI file (shorter than its header)";
        return false;
    }
    std::uint32_t first;
    std::memcpy(&first, bytes, 4);
    const Layout* layout = nullptr;
    bool swap = false;
    for (const Layout* l : {&Nifti1, &Nifti2}) {
        if (first == l->headerSize || swapped(first) == l->headerSize) {
            layout = l;
            swap = first != l->headerSize;
        }
    }
    if (layout == nullptr) {
        error = "not a NIfTI file (the header size is neither 348 nor 540)";
        return false;
    }
    if (size < layout->headerSize) {
        error = "truncated header: " + std::to_string(layout->headerSize) + " bytes expected, " +
                std::to_string(size) + " present";
        return false;
    }
    const Fields f(bytes, swap);
    const char* magic = reinterpret_cast<const char*>(bytes + layout->magic);
    if (!layout->wide) {
        if (std::memcmp(magic, "ni1", 4) == 0) {
            error = "the header of a .hdr/.img pair; only single-file .nii volumes are read";
            return false;
        }
        if (std::memcmp(magic, "n+1", 4) != 0) {
            error = "not a NIfTI-1 file (no n+1 magic; an Analyze header?)";
            return false;
        }
    } else {
        if (std::memcmp(magic, "ni2", 4) == 0) {
            error = "the header of a .hdr/.img pair; only single-file .nii volumes are read";
            return false;
        }
        if (std::memcmp(magic, "n+2\0\r\n\032\n", 8) != 0) {
            error = "not a NIfTI-2 file (no n+2 magic)";
            return false;
        }
    }
    {
        // The data's byte order is the header's.
        const std::uint16_t probe = 1;
        unsigned char low;
        std::memcpy(&low, &probe, 1);
        const bool hostBig = low == 0;
        header.bigEndian = swap ? !hostBig : hostBig;
    }

    auto dim = [&](std::size_t i) -> std::int64_t {
        return layout->wide ? f.get<std::int64_t>(layout->dim + 8 * i)
                            : static_cast<std::int64_t>(f.get<std::int16_t>(layout->dim + 2 * i));
    };
    auto real = [&](std::size_t offset) -> double {
        return layout->wide ? f.get<double>(offset) : static_cast<double>(f.get<float>(offset));
    };

    const std::int64_t ndim = dim(0);
    if (ndim < 3 || ndim > 7) {
        error = "dim[0] = " + std::to_string(ndim) + ": only 3D volumes are read";
        return false;
    }
    for (int i = 1; i <= 3; ++i) {
        if (dim(i) < 1) {
            error = "dim[" + std::to_string(i) + "] = " + std::to_string(dim(i)) + " is not a size";
            return false;
        }
        header.dims[i - 1] = static_cast<std::uint64_t>(dim(i));
    }
    // A vector per voxel (intent 1007): its components along dim[5], one whole volume each.
    const int intent =
        layout->wide ? f.get<std::int32_t>(layout->intentCode) : f.get<std::int16_t>(layout->intentCode);
    const bool vector = intent == 1007 && ndim >= 5 && dim(5) >= 2 && dim(5) <= 4;
    for (int i = 4; i <= ndim; ++i) {
        if (dim(i) > 1 && !(vector && i == 5)) {
            error = "dim[" + std::to_string(i) + "] = " + std::to_string(dim(i)) +
                    ": a series of volumes in one file is not read, only one 3D volume";
            return false;
        }
    }

    const int datatype = f.get<std::int16_t>(layout->datatype);
    if (!niftiType(datatype, header.type, header.channels)) {
        error = "unsupported datatype " + std::to_string(datatype) +
                " (integers up to 32 bits, float, double, RGB and RGBA are read)";
        return false;
    }
    const int bitpix = f.get<std::int16_t>(layout->bitpix);
    if (bitpix != static_cast<int>(scalarSize(header.type) * header.channels * 8)) {
        error = "bitpix " + std::to_string(bitpix) + " does not match datatype " + std::to_string(datatype);
        return false;
    }
    if (vector) {
        if (header.channels != 1) {
            error = "a vector of datatype " + std::to_string(datatype) + "; its components must be scalars";
            return false;
        }
        header.channels = static_cast<unsigned int>(dim(5));
        header.planarChannels = true;
    }

    const double offset =
        layout->wide ? static_cast<double>(f.get<std::int64_t>(layout->voxOffset)) : real(layout->voxOffset);
    if (!std::isfinite(offset) || offset < static_cast<double>(layout->headerSize) ||
        offset != std::floor(offset) || offset > 1e15) {
        error = "vox_offset " + std::to_string(offset) + " is not a byte offset after the header";
        return false;
    }
    header.dataOffset = static_cast<std::uint64_t>(offset);
    header.encoding = Encoding::Raw;

    // pixdim[1..3]: the spacing, when the file gives one (0 or nonsense: cubes).
    bool spacing = true;
    for (int i = 0; i < 3; ++i) {
        const double p =
            std::fabs(real(layout->pixdim + (layout->wide ? 8 : 4) * static_cast<std::size_t>(i + 1)));
        spacing = spacing && p > 0.0 && std::isfinite(p);
        header.spacing[i] = p;
    }
    if (!spacing) header.spacing = {{1.0, 1.0, 1.0}};
    header.hasSpacing = spacing;
    std::string why;
    const int axis = spacing ? floatGeometryFault(header.spacing, header.dims, why) : -1;
    if (axis >= 0) {
        error = "pixdim[" + std::to_string(axis + 1) + "]: " + why;
        return false;
    }

    // Orientation: columns of the index-to-world matrix in NIfTI's right-anterior-superior
    // frame, turned into the left-posterior-superior one (x and y negated).
    const int sform =
        layout->wide ? f.get<std::int32_t>(layout->sformCode) : f.get<std::int16_t>(layout->sformCode);
    const int qform =
        layout->wide ? f.get<std::int32_t>(layout->qformCode) : f.get<std::int16_t>(layout->qformCode);
    const std::size_t realSize = layout->wide ? 8 : 4;
    std::array<std::array<double, 3>, 3> axes{};
    bool oriented = false;
    if (sform > 0) {
        for (int row = 0; row < 3; ++row) {
            for (int i = 0; i < 3; ++i)
                axes[i][row] = real(layout->srow + realSize * (4 * row + i));
        }
        oriented = true;
    } else if (qform > 0) {
        const double b = real(layout->quatern), c = real(layout->quatern + realSize),
                     d = real(layout->quatern + 2 * realSize);
        const double a = std::sqrt(std::max(0.0, 1.0 - (b * b + c * c + d * d)));
        const double r[3][3] = {{a * a + b * b - c * c - d * d, 2 * (b * c - a * d), 2 * (b * d + a * c)},
                                {2 * (b * c + a * d), a * a + c * c - b * b - d * d, 2 * (c * d - a * b)},
                                {2 * (b * d - a * c), 2 * (c * d + a * b), a * a + d * d - c * c - b * b}};
        const double qfac = real(layout->pixdim) < 0.0 ? -1.0 : 1.0;
        for (int row = 0; row < 3; ++row) {
            for (int i = 0; i < 3; ++i)
                axes[i][row] = r[row][i] * (i == 2 ? qfac : 1.0);
        }
        oriented = true;
    }
    if (oriented) {
        bool finite = true;
        for (auto& axis : axes) {
            axis[0] = -axis[0];
            axis[1] = -axis[1];
            for (double v : axis)
                finite = finite && std::isfinite(v);
        }
        if (finite) VolumeGeometry::orientationFromDirections(axes, header.axisOrder, header.flip);
    }

    // Stored values become value * scl_slope + scl_inter; a slope of 0 means unscaled.
    const double slope = real(layout->sclSlope);
    const double inter = real(layout->sclInter);
    if (header.channels == 1 && slope != 0.0 && std::isfinite(slope) && std::isfinite(inter)) {
        header.slope = slope;
        header.intercept = inter;
    }
    return true;
}

} // namespace ozmIO
