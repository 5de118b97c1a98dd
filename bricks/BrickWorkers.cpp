#include "bricks/BrickWorkers.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace ozmBricks {

int BrickWorkers::defaultThreads()
{
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

void BrickWorkers::run(std::int64_t count, int threads, const std::function<void(std::int64_t)>& task)
{
    if (count <= 0) return;
    const int n = static_cast<int>(std::min<std::int64_t>(count, threads > 0 ? threads : defaultThreads()));
    std::atomic<std::int64_t> next{0};
    auto work = [&] {
        for (std::int64_t i = next++; i < count; i = next++)
            task(i);
    };
    std::vector<std::thread> pool;
    pool.reserve(static_cast<std::size_t>(n - 1));
    for (int t = 1; t < n; ++t)
        pool.emplace_back(work);
    work();
    for (std::thread& t : pool)
        t.join();
}

} // namespace ozmBricks
