#ifndef SPINDREL_EQUALAREAPARAMETRICMESHTHREADS_H
#define SPINDREL_EQUALAREAPARAMETRICMESHTHREADS_H

// The equal-area optimiser's work on the programs' shared worker threads, with results that do not
// depend on how many there are: a loop is cut into chunks of a fixed size, whatever the thread
// count; each chunk writes only its own items, and what chunks add up is added chunk by chunk in
// chunk order afterwards. So every thread count gives the same numbers, bit for bit.
//
// The thread count follows the image library's global default (ITK_GLOBAL_DEFAULT_NUMBER_OF_THREADS,
// else the number of cores), but a loop takes only as many threads as its amount of work pays for.
// The loops are short and follow each other closely, with the factorisation between them on one
// thread: a loop's estimated work is its item count times the measured cost of one item (each call
// states it), and it gets the threads that the programs' common rule gives for that much work
// (shape::ThreadsForWork: one thread per 150 µs of it, the calling thread alone below 300 µs).
// (On a mesh of 4,700 vertices the Jacobian takes several threads, the quads' areas and the
// product A·Aᵀ two or three, the gradient, the goal and the steps none.)

#include "WorkerThreads.h"

#include <algorithm>
#include <cstddef>

namespace equalarea
{

inline int ChunkCount(int count, int chunkSize)
{
  return count > 0 ? (count + chunkSize - 1) / chunkSize : 0;
}

// The threads for a loop of `count` items of about `itemNanoseconds` each.
inline int ThreadsFor(int count, double itemNanoseconds)
{
  const double work = count * itemNanoseconds;
  // Most loops are short: they need not look the setting up.
  if (work < 2.0 * shape::WorkPerThread)
    return 1;
  return static_cast<int>(shape::ThreadsForWork(work, shape::DefaultThreadCount()));
}

// Runs body(chunk, begin, end) for every chunk [chunk·chunkSize, min((chunk+1)·chunkSize, count))
// of [0, count), on as many threads as ThreadsFor(count, itemNanoseconds) gives.
template <class Body>
void ForChunks(int count, int chunkSize, double itemNanoseconds, const Body& body)
{
  const int chunks = ChunkCount(count, chunkSize);
  const int threads = std::min(ThreadsFor(count, itemNanoseconds), chunks);
  if (threads <= 1)
  {
    for (int c = 0; c < chunks; ++c)
      body(c, c * chunkSize, std::min(count, (c + 1) * chunkSize));
    return;
  }
  shape::WorkerThreads::Shared().RunChunks(static_cast<std::size_t>(count), static_cast<std::size_t>(chunkSize),
                                           static_cast<unsigned int>(threads),
                                           [&](std::size_t c, std::size_t begin, std::size_t end) {
                                             body(static_cast<int>(c), static_cast<int>(begin), static_cast<int>(end));
                                           });
}

} // namespace equalarea

#endif
