#ifndef SPINDREL_EQUALAREAPARAMETRICMESHTHREADS_H
#define SPINDREL_EQUALAREAPARAMETRICMESHTHREADS_H

// The equal-area optimiser's work on several threads (OpenMP), with results that do not depend
// on how many there are: a loop is cut into chunks of a fixed size, whatever the thread count;
// each chunk writes only its own items, and what chunks add up is added chunk by chunk in
// chunk order afterwards. So every thread count gives the same numbers, bit for bit.
//
// The thread count follows the image library's global default (ITK_GLOBAL_DEFAULT_NUMBER_OF_THREADS,
// else the number of cores), at most MaxThreads: the loops are short (a few hundred microseconds
// on one thread) and the factorisation between them runs on one thread, so further threads save
// little, while every thread of a loop must have run before the loop ends: on a busy machine a
// large team waits for its slowest member again and again.

#include "itkMultiThreaderBase.h"

#include <algorithm>

namespace equalarea
{

const int MaxThreads = 4;

inline int ThreadCount()
{
  const int setting = static_cast<int>(itk::MultiThreaderBase::GetGlobalDefaultNumberOfThreads());
  return std::max(1, std::min(setting, MaxThreads));
}

inline int ChunkCount(int count, int chunkSize)
{
  return count > 0 ? (count + chunkSize - 1) / chunkSize : 0;
}

// Runs body(chunk, begin, end) for every chunk [chunk·chunkSize, min((chunk+1)·chunkSize, count))
// of [0, count), on up to ThreadCount() threads.
template <class Body>
void ForChunks(int count, int chunkSize, const Body& body)
{
  const int chunks = ChunkCount(count, chunkSize);
  const int threads = std::min(ThreadCount(), chunks);
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads) if (threads > 1)
  for (int c = 0; c < chunks; ++c)
    body(c, c * chunkSize, std::min(count, (c + 1) * chunkSize));
}

} // namespace equalarea

#endif
