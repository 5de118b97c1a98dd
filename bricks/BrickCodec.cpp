#include "bricks/BrickCodec.h"

#include <zfp.h>
#include <zstd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

namespace ozmBricks {

namespace {

// A ZFP brick: one flag byte (1: a NaN mask follows), then, with a mask, its zstd size as four
// little-endian bytes and the zstd-compressed mask (one byte per voxel, 1 for NaN), then the
// ZFP stream with its full header.
constexpr std::uint8_t kHasMask = 1;

void putU32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::uint32_t getU32(const std::uint8_t* p)
{
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= static_cast<std::uint32_t>(p[i]) << (8 * i);
    return v;
}

struct ZfpStreamDeleter
{
    void operator()(zfp_stream* s) const { zfp_stream_close(s); }
};
struct ZfpFieldDeleter
{
    void operator()(zfp_field* f) const { zfp_field_free(f); }
};
struct BitStreamDeleter
{
    void operator()(bitstream* b) const { stream_close(b); }
};

} // namespace

BrickCodec::BrickCodec(Kind kind, double zfpRelativeTolerance, int zstdLevel)
    : _kind(kind), _zfpTolerance(zfpRelativeTolerance), _zstdLevel(zstdLevel)
{
}

const char* BrickCodec::name(Kind kind)
{
    return kind == Kind::Zstd ? "zstd" : "zfp";
}

bool BrickCodec::fromName(const std::string& name, Kind& kind)
{
    if (name == "zstd") {
        kind = Kind::Zstd;
        return true;
    }
    if (name == "zfp") {
        kind = Kind::Zfp;
        return true;
    }
    return false;
}

double BrickCodec::zfpTolerance(float lo, float hi) const
{
    const double span = std::isfinite(lo) && std::isfinite(hi) ? static_cast<double>(hi) - lo : 0.0;
    // A flat brick still needs a tolerance above zero, or ZFP keeps every bit.
    const double scale = std::max({span, std::fabs(static_cast<double>(lo)) * 1e-6, 1e-30});
    return _zfpTolerance * scale;
}

std::vector<std::uint8_t> BrickCodec::encode(const float* values, std::int64_t nx, std::int64_t ny,
                                             std::int64_t nz) const
{
    const std::size_t count = static_cast<std::size_t>(nx * ny * nz);
    std::vector<std::uint8_t> out;
    if (_kind == Kind::Zstd) {
        const std::size_t bytes = count * sizeof(float);
        out.resize(ZSTD_compressBound(bytes));
        const std::size_t written = ZSTD_compress(out.data(), out.size(), values, bytes, _zstdLevel);
        if (ZSTD_isError(written)) return {};
        out.resize(written);
        return out;
    }

    float lo = std::numeric_limits<float>::infinity();
    float hi = -lo;
    std::size_t masked = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (std::isnan(values[i])) {
            ++masked;
            continue;
        }
        lo = std::min(lo, values[i]);
        hi = std::max(hi, values[i]);
    }
    std::vector<float> filled;
    const float* source = values;
    out.push_back(masked > 0 ? kHasMask : 0);
    if (masked > 0) {
        std::vector<std::uint8_t> mask(count);
        filled.assign(values, values + count);
        const float fill = masked == count ? 0.f : lo;
        for (std::size_t i = 0; i < count; ++i) {
            mask[i] = std::isnan(values[i]) ? 1 : 0;
            if (mask[i] != 0) filled[i] = fill;
        }
        std::vector<std::uint8_t> packed(ZSTD_compressBound(count));
        const std::size_t written = ZSTD_compress(packed.data(), packed.size(), mask.data(), count, 1);
        if (ZSTD_isError(written)) return {};
        putU32(out, static_cast<std::uint32_t>(written));
        out.insert(out.end(), packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(written));
        source = filled.data();
        if (masked == count) lo = hi = 0.f;
    }

    // ZFP's field takes a pointer to mutable data even for compression, which only reads it.
    float* readOnly = const_cast<float*>(source); // NOLINT(cppcoreguidelines-pro-type-const-cast)
    std::unique_ptr<zfp_field, ZfpFieldDeleter> field(
        zfp_field_3d(readOnly, zfp_type_float, static_cast<std::size_t>(nx), static_cast<std::size_t>(ny),
                     static_cast<std::size_t>(nz)));
    std::unique_ptr<zfp_stream, ZfpStreamDeleter> zfp(zfp_stream_open(nullptr));
    zfp_stream_set_accuracy(zfp.get(), zfpTolerance(lo, hi));
    // ZFP's bit stream works in aligned 64-bit words.
    std::vector<std::uint64_t> words((zfp_stream_maximum_size(zfp.get(), field.get()) + 7) / 8 + 1);
    std::unique_ptr<bitstream, BitStreamDeleter> bits(stream_open(words.data(), words.size() * 8));
    zfp_stream_set_bit_stream(zfp.get(), bits.get());
    zfp_stream_rewind(zfp.get());
    if (zfp_write_header(zfp.get(), field.get(), ZFP_HEADER_FULL) == 0) return {};
    if (zfp_compress(zfp.get(), field.get()) == 0) return {};
    zfp_stream_flush(zfp.get());
    const std::size_t written = zfp_stream_compressed_size(zfp.get());
    const auto* first = reinterpret_cast<const std::uint8_t*>(words.data());
    out.insert(out.end(), first, first + written);
    return out;
}

bool BrickCodec::decode(const std::uint8_t* bytes, std::size_t size, float* out, std::int64_t nx,
                        std::int64_t ny, std::int64_t nz, std::string& error) const
{
    const std::size_t count = static_cast<std::size_t>(nx * ny * nz);
    if (_kind == Kind::Zstd) {
        const std::size_t got = ZSTD_decompress(out, count * sizeof(float), bytes, size);
        if (ZSTD_isError(got)) {
            error = std::string("zstd: ") + ZSTD_getErrorName(got);
            return false;
        }
        if (got != count * sizeof(float)) {
            error = "zstd: " + std::to_string(got) + " bytes decoded, " +
                    std::to_string(count * sizeof(float)) + " expected";
            return false;
        }
        return true;
    }

    if (size < 1) {
        error = "zfp: empty brick";
        return false;
    }
    std::size_t at = 1;
    std::vector<std::uint8_t> mask;
    if ((bytes[0] & kHasMask) != 0) {
        if (size < at + 4) {
            error = "zfp: mask cut short";
            return false;
        }
        const std::uint32_t packed = getU32(bytes + at);
        at += 4;
        if (size - at < packed) {
            error = "zfp: mask cut short";
            return false;
        }
        mask.resize(count);
        const std::size_t got = ZSTD_decompress(mask.data(), count, bytes + at, packed);
        if (ZSTD_isError(got) || got != count) {
            error = "zfp: bad mask";
            return false;
        }
        at += packed;
    }
    // Copied into whole aligned words: ZFP's bit stream reads 64 bits at a time.
    std::vector<std::uint64_t> words((size - at + 7) / 8 + 1, 0);
    std::memcpy(words.data(), bytes + at, size - at);
    std::unique_ptr<bitstream, BitStreamDeleter> bits(stream_open(words.data(), words.size() * 8));
    std::unique_ptr<zfp_stream, ZfpStreamDeleter> zfp(zfp_stream_open(bits.get()));
    std::unique_ptr<zfp_field, ZfpFieldDeleter> field(zfp_field_alloc());
    zfp_stream_rewind(zfp.get());
    if (zfp_read_header(zfp.get(), field.get(), ZFP_HEADER_FULL) == 0) {
        error = "zfp: bad header";
        return false;
    }
    if (field->type != zfp_type_float || zfp_field_dimensionality(field.get()) != 3 ||
        field->nx != static_cast<std::size_t>(nx) || field->ny != static_cast<std::size_t>(ny) ||
        field->nz != static_cast<std::size_t>(nz)) {
        error = "zfp: the brick is not of the expected size";
        return false;
    }
    zfp_field_set_pointer(field.get(), out);
    if (zfp_decompress(zfp.get(), field.get()) == 0) {
        error = "zfp: corrupt stream";
        return false;
    }
    for (std::size_t i = 0; i < mask.size(); ++i) {
        if (mask[i] != 0) out[i] = std::numeric_limits<float>::quiet_NaN();
    }
    return true;
}

} // namespace ozmBricks
