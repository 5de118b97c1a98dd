#include "convert/BrickTreeWriter.h"

#include "bricks/BrickStoreWriter.h"

#include <algorithm>
#include <vector>

namespace ozmTools {

bool BrickTreeWriter::write(DataTreeWriter& tree, const std::array<int, 3>& dims, const PlaneSource& source,
                            const Settings& settings, std::string& error)
{
    const int brickSize =
        settings.brickSize > 0 ? settings.brickSize : ozmBricks::BrickStoreWriter::kDefaultBrickSize;
    ozmBricks::BrickStoreWriter store(tree.stagedBrickStorePath(), {{dims[0], dims[1], dims[2]}}, brickSize,
                                      settings.codec, settings.threads, settings.coarsestSide);
    if (!store.open(error)) return false;
    // One row of bricks a slab: the store needs no more before it writes them.
    const std::int64_t plane = static_cast<std::int64_t>(dims[0]) * dims[1];
    std::vector<float> slab(static_cast<std::size_t>(plane * brickSize));
    for (std::int64_t z = 0; z < dims[2]; z += brickSize) {
        const std::int64_t count = std::min<std::int64_t>(brickSize, dims[2] - z);
        if (!source(z, count, slab.data(), error)) return false;
        if (!store.addPlanes(slab.data(), count, error)) return false;
    }
    if (!store.finish(error)) return false;
    return tree.addBrickStore(dims, store.hasRange(), store.dataMin(), store.dataMax(), store.maskedCount(),
                              store.histogram(), error);
}

} // namespace ozmTools
