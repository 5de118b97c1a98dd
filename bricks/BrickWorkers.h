#pragma once

#include <cstdint>
#include <functional>

namespace ozmBricks {

// Runs task(0) ... task(count - 1) on up to `threads` threads (0: one per core) and returns when
// all are done. Tasks are taken in order, one at a time, so uneven ones balance out.
class BrickWorkers
{
public:
    static void run(std::int64_t count, int threads, const std::function<void(std::int64_t)>& task);
    static int defaultThreads();
};

} // namespace ozmBricks
