// What a run of the shared worker threads costs beyond its work: runs of `items` items of a fixed
// length (the thread keeps working, reading the clock) on a given number of threads, with 100 µs of
// the caller's own work between runs, as a program's serial steps leave between its parallel
// loops. Prints per item length and count the mean wall time of a run, the time it would take if
// every helper took its first item at once (ceil(items / threads) item lengths), and the
// difference: mostly the time a sleeping helper needs to wake and get a core.
//
//   PoolLatency [threads]      (default: the thread count the programs use)

#include "WorkerThreads.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace
{

using Clock = std::chrono::steady_clock;

void
Work(double microseconds)
{
  const Clock::time_point start = Clock::now();
  while (std::chrono::duration<double, std::micro>(Clock::now() - start).count() < microseconds)
  {
  }
}

} // namespace

int
main(int argc, char * argv[])
{
  const unsigned int threads = argc > 1 ? static_cast<unsigned int>(std::atoi(argv[1])) : shape::DefaultThreadCount();
  if (threads < 1)
  {
    std::fprintf(stderr, "usage: PoolLatency [threads >= 1]\n");
    return 1;
  }
  std::printf("%u threads; per run: mean wall, ideal, overhead (µs)\n", threads);
  for (const double item : { 20.0, 100.0, 500.0, 2000.0 })
    for (const std::size_t items : { std::size_t{ 12 }, std::size_t{ 64 } })
    {
      const double ideal = item * static_cast<double>((items + threads - 1) / threads);
      const int runs = std::clamp(static_cast<int>(400e3 / (ideal + 100.0)), 20, 2000);
      double total = 0.0;
      for (int r = 0; r < runs; ++r)
      {
        const Clock::time_point start = Clock::now();
        shape::WorkerThreads::Shared().Run(items, threads, [item](std::size_t) { Work(item); });
        total += std::chrono::duration<double, std::micro>(Clock::now() - start).count();
        Work(100.0);
      }
      const double mean = total / runs;
      std::printf("  %3zu items of %5.0f µs: %8.1f %8.1f %7.1f\n", items, item, mean, ideal, mean - ideal);
    }
  return 0;
}
