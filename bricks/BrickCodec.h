#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ozmBricks {

// Compression of one brick of float32 voxels (x fastest). zstd is lossless. ZFP runs in its
// fixed-accuracy mode with a tolerance relative to the brick's own value span, so a flat brick
// costs almost nothing and every brick keeps the same relative detail; ZFP does not take NaN,
// so a brick with masked voxels carries their mask beside it and its NaNs are filled before
// encoding. Every encoded brick decodes on its own (no shared state): bricks decode in
// parallel without a lock.
class BrickCodec
{
public:
    enum class Kind { Zstd, Zfp };

    BrickCodec() = default;
    BrickCodec(Kind kind, double zfpRelativeTolerance = kDefaultZfpTolerance,
               int zstdLevel = kDefaultZstdLevel);

    static constexpr double kDefaultZfpTolerance = 1e-3;
    static constexpr int kDefaultZstdLevel = 3;

    Kind kind() const { return _kind; }
    double zfpRelativeTolerance() const { return _zfpTolerance; }
    int zstdLevel() const { return _zstdLevel; }
    static const char* name(Kind kind);
    static bool fromName(const std::string& name, Kind& kind);

    // Encodes nx*ny*nz values; empty on failure.
    std::vector<std::uint8_t> encode(const float* values, std::int64_t nx, std::int64_t ny,
                                     std::int64_t nz) const;
    // Decodes into nx*ny*nz values at `out`; false with a reason when the bytes do not hold
    // a brick of that size.
    bool decode(const std::uint8_t* bytes, std::size_t size, float* out, std::int64_t nx, std::int64_t ny,
                std::int64_t nz, std::string& error) const;

    // The absolute tolerance ZFP is given for a brick whose values span [lo, hi].
    double zfpTolerance(float lo, float hi) const;

private:
    Kind _kind = Kind::Zfp;
    double _zfpTolerance = kDefaultZfpTolerance;
    int _zstdLevel = kDefaultZstdLevel;
};

} // namespace ozmBricks
