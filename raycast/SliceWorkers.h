#pragma once

#include <functional>

namespace RayCaster {

// Runs work over the z slices of a volume on up to 8 threads, each a run of whole slices, on the
// CPUs the process started with: a viewer that ties its drawing thread to one CPU would
// otherwise have all the workers started from a draw share that one CPU.
class SliceWorkers
{
public:
    // Calls `slices(from, to)` for runs that together make [z0, z1), and returns when all are
    // done.
    static void run(int z0, int z1, const std::function<void(int, int)>& slices);
    // The threads run() takes for `count` slices.
    static int threadCount(int count);
};

} // namespace RayCaster
