#pragma once

#include "convert/DataTreeWriter.h"

#include "bricks/BrickCodec.h"
#include "bricks/BrickLayout.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>

namespace ozmTools {

// Writes the static volume of a tree as a brick store, from a source read a slab of planes at a
// time: a volume of any size passes through without ever being held whole.
class BrickTreeWriter
{
public:
    // Fills planes z0 ... z0 + count - 1 (x * y values each, x fastest) into `out`; false with a
    // reason when the source cannot be read.
    using PlaneSource =
        std::function<bool(std::int64_t z0, std::int64_t count, float* out, std::string& error)>;

    struct Settings
    {
        ozmBricks::BrickCodec codec;
        int brickSize = 0; // 0: the default
        int threads = 0;   // 0: one per core
        std::int64_t coarsestSide = ozmBricks::BrickLayout::kCoarsestSide;
    };

    // After tree.prepare(); the tree's finish() is the caller's.
    static bool write(DataTreeWriter& tree, const std::array<int, 3>& dims, const PlaneSource& source,
                      const Settings& settings, std::string& error);
};

} // namespace ozmTools
