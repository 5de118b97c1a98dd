#include "raycast/SliceWorkers.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace RayCaster {

namespace {

// The CPUs the process may use, as it started.
struct StartAffinity
{
    StartAffinity() { valid = ::sched_getaffinity(0, sizeof set, &set) == 0; }
    cpu_set_t set{};
    bool valid = false;
};
const StartAffinity kStartAffinity;

} // namespace

int SliceWorkers::threadCount(int count)
{
    return std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1,
                      std::max(1, std::min(8, count)));
}

void SliceWorkers::run(int z0, int z1, const std::function<void(int, int)>& slices)
{
    const int count = z1 - z0;
    if (count <= 0) return;
    const int threads = threadCount(count);
    std::vector<std::thread> pool;
    for (int i = 0; i < threads; ++i) {
        const int from = z0 + count * i / threads;
        const int to = z0 + count * (i + 1) / threads;
        if (to <= from) continue;
        pool.emplace_back(slices, from, to);
        if (kStartAffinity.valid)
            ::pthread_setaffinity_np(pool.back().native_handle(), sizeof kStartAffinity.set,
                                     &kStartAffinity.set);
    }
    for (std::thread& worker : pool)
        worker.join();
}

} // namespace RayCaster
