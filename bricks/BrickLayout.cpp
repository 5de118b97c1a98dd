#include "bricks/BrickLayout.h"

#include <algorithm>

namespace ozmBricks {

BrickLayout::BrickLayout(const Size& dimensions, int brickSize, std::int64_t coarsestSide)
    : _dims(dimensions), _brickSize(brickSize), _coarsestSide(coarsestSide)
{
    if (brickSize <= 0 || coarsestSide <= 0 || dimensions[0] <= 0 || dimensions[1] <= 0 ||
        dimensions[2] <= 0) {
        _brickSize = 0;
        return;
    }
    Size d = dimensions;
    _levels = 1;
    while (std::max({d[0], d[1], d[2]}) > coarsestSide) {
        for (std::int64_t& n : d)
            n = (n + 1) / 2;
        ++_levels;
    }
}

BrickLayout::Size BrickLayout::levelDimensions(int level) const
{
    Size d = _dims;
    for (int l = 0; l < level; ++l) {
        for (std::int64_t& n : d)
            n = (n + 1) / 2;
    }
    return d;
}

BrickLayout::Size BrickLayout::brickGrid(int level) const
{
    const Size d = levelDimensions(level);
    Size g{};
    for (int a = 0; a < 3; ++a)
        g[a] = (d[a] + _brickSize - 1) / _brickSize;
    return g;
}

std::int64_t BrickLayout::brickCount(int level) const
{
    return voxelCount(brickGrid(level));
}

std::int64_t BrickLayout::brickIndex(int level, const Size& brick) const
{
    const Size g = brickGrid(level);
    return (brick[2] * g[1] + brick[1]) * g[0] + brick[0];
}

BrickLayout::Size BrickLayout::brickCoordinates(int level, std::int64_t index) const
{
    const Size g = brickGrid(level);
    return Size{{index % g[0], (index / g[0]) % g[1], index / (g[0] * g[1])}};
}

BrickLayout::Size BrickLayout::brickOrigin(const Size& brick) const
{
    return Size{{brick[0] * _brickSize, brick[1] * _brickSize, brick[2] * _brickSize}};
}

BrickLayout::Size BrickLayout::brickExtent(int level, const Size& brick) const
{
    const Size d = levelDimensions(level);
    const Size o = brickOrigin(brick);
    Size e{};
    for (int a = 0; a < 3; ++a)
        e[a] = std::min<std::int64_t>(_brickSize, d[a] - o[a]);
    return e;
}

BrickLayout::Size BrickLayout::storedExtent(int level, const Size& brick) const
{
    Size e = brickExtent(level, brick);
    for (std::int64_t& n : e)
        n += std::int64_t{2} * kApron;
    return e;
}

int BrickLayout::finestLevelWithin(std::int64_t maxSide, std::uint64_t maxBytes, int bytesPerVoxel) const
{
    for (int level = 0; level < _levels; ++level) {
        const Size d = levelDimensions(level);
        if (std::max({d[0], d[1], d[2]}) > maxSide) continue;
        // Compared by division: the product of a huge level's bytes could pass 2^64.
        const std::uint64_t voxels = static_cast<std::uint64_t>(voxelCount(d));
        if (voxels <= maxBytes / static_cast<std::uint64_t>(bytesPerVoxel)) return level;
    }
    return _levels - 1;
}

} // namespace ozmBricks
