#pragma once

#include <array>
#include <cstdint>

namespace ozmBricks {

// The geometry of a bricked, multi-resolution volume. Level 0 is the data; each further level
// halves every axis (rounding up) until the largest side is at most coarsestSide()
// (kCoarsestSide unless given). Every level
// is cut into bricks of brickSize() voxels a side (fewer at the far ends), each stored with an
// apron of kApron voxels copied from its neighbours (the edge voxel repeated beyond the volume),
// so that trilinear sampling inside a brick never needs another one.
// All voxel and brick counts are 64-bit: a level may hold far more than 2^32 voxels.
class BrickLayout
{
public:
    static constexpr int kApron = 1;
    static constexpr std::int64_t kCoarsestSide = 256;
    using Size = std::array<std::int64_t, 3>;

    BrickLayout() = default;
    // coarsestSide: the levels end with the first whose largest side is at most this.
    BrickLayout(const Size& dimensions, int brickSize, std::int64_t coarsestSide = kCoarsestSide);

    bool isValid() const { return _brickSize > 0 && _levels > 0; }
    const Size& dimensions() const { return _dims; }
    int brickSize() const { return _brickSize; }
    std::int64_t coarsestSide() const { return _coarsestSide; }
    int levelCount() const { return _levels; }

    // Voxels of level `level` along each axis.
    Size levelDimensions(int level) const;
    // Bricks of a level along each axis, and in all.
    Size brickGrid(int level) const;
    std::int64_t brickCount(int level) const;
    // Bricks are numbered x fastest, then y, then z.
    std::int64_t brickIndex(int level, const Size& brick) const;
    Size brickCoordinates(int level, std::int64_t index) const;
    // First voxel of a brick (without the apron) and its size without and with the apron.
    Size brickOrigin(const Size& brick) const;
    Size brickExtent(int level, const Size& brick) const;
    Size storedExtent(int level, const Size& brick) const;
    static std::int64_t voxelCount(const Size& size) { return size[0] * size[1] * size[2]; }

    // The finest level whose every side is at most maxSide and whose bytes, at bytesPerVoxel,
    // are at most maxBytes; the coarsest level when none is.
    int finestLevelWithin(std::int64_t maxSide, std::uint64_t maxBytes, int bytesPerVoxel) const;

private:
    Size _dims{{0, 0, 0}};
    int _brickSize = 0;
    std::int64_t _coarsestSide = kCoarsestSide;
    int _levels = 0;
};

} // namespace ozmBricks
