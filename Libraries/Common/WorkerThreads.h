#ifndef SHAPE_WORKERTHREADS_H
#define SHAPE_WORKERTHREADS_H

// The programs' threads: numbered work items run on up to a given number of threads, the calling
// thread among them, and the call returns when every item has run.
//
// Items are handed out one at a time from a shared counter as threads become free, so items of
// unequal cost still keep every thread busy. Which thread runs an item is left to chance; an item
// must therefore write only its own data, and its result must not depend on which other items run
// at the same time. Then the results are the same for every number of threads. RunChunks() cuts a
// range into chunks of a fixed size for that; what the chunks add up, the caller adds in chunk
// order afterwards.
//
// An exception thrown by an item is caught in its thread; the remaining items still run, and once
// all are done the exception of the lowest-numbered failing item is rethrown on the calling thread
// (the same one for every number of threads).
//
// The helper threads are started when first needed and sleep between runs. A run wakes two helpers
// and starts on its items at once; every helper that wakes first wakes two more, while items are
// left, up to the number the run may use. So the caller spends little on waking, all helpers are up
// soon (in a few rounds), and a run that is over early wakes no more of them.
//
// On a busy machine a helper may get a core only late: the calling thread never waits for it. It
// runs whatever items are left itself and then waits only for the items that helpers have actually
// taken; a helper that wakes after the last item was taken finds nothing to do and goes back to
// sleep. Nobody waits actively: helpers and the caller sleep on condition variables. So more
// threads cost a run only the waking, and the rest of an item that a helper took and the system
// then kept from running.
//
// Items may run the image library's pipelines: the library's lazily made globals are set up on the
// calling thread before the first helper starts.
//
// The programs share one set of helpers (Shared()). A run started by a work item, or from another
// thread while a run is under way, runs its items itself.

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace shape
{

// The thread count that the image library's global default gives: ITK_GLOBAL_DEFAULT_NUMBER_OF_THREADS,
// else the number of cores; at least 1.
unsigned int DefaultThreadCount();

// Estimated work, in nanoseconds on one core, that each thread of a run must have for the threads
// to pay. Waking a sleeping helper costs the caller a few microseconds and the helper some tens of
// microseconds (on a virtual machine up to about a hundred) before it takes an item, so a thread's
// share must be well above that.
constexpr double WorkPerThread = 150e3;

// The threads for a run of about `nanoseconds` of work in all (the items' count times an item's
// measured cost), at most `setting`: one per WorkPerThread of it; below twice that, the calling
// thread alone.
unsigned int ThreadsForWork(double nanoseconds, unsigned int setting);

class WorkerThreads
{
public:
  WorkerThreads();
  // For tests: onWake runs on a helper each time it wakes for a run, before it looks for items.
  explicit WorkerThreads(std::function<void()> onWake);
  ~WorkerThreads();
  WorkerThreads(const WorkerThreads &) = delete;
  WorkerThreads & operator=(const WorkerThreads &) = delete;

  // The threads that the programs share.
  static WorkerThreads & Shared();

  // Runs work(item) for item = 0 .. count-1 on at most `threads` threads (0 counts as 1).
  void Run(std::size_t count, unsigned int threads, const std::function<void(std::size_t)> & work);

  // Runs body(chunk, begin, end) for every chunk [chunk·chunkSize, min((chunk+1)·chunkSize, count))
  // of [0, count) (a chunk size of 0 counts as 1), as Run() does.
  template <class Body>
  void
  RunChunks(std::size_t count, std::size_t chunkSize, unsigned int threads, const Body & body)
  {
    chunkSize = chunkSize == 0 ? 1 : chunkSize;
    const std::size_t chunks = ChunkCount(count, chunkSize);
    this->Run(chunks, threads, [&](std::size_t chunk) {
      const std::size_t begin = chunk * chunkSize;
      body(chunk, begin, std::min(count, begin + chunkSize));
    });
  }

  static std::size_t
  ChunkCount(std::size_t count, std::size_t chunkSize)
  {
    return chunkSize == 0 ? count : (count + chunkSize - 1) / chunkSize;
  }

private:
  struct Job;

  // A helper's own place to sleep and to receive its next job: whoever wakes a helper hands it the
  // job under that helper's lock, so helpers never queue on one lock, and a job stays alive for as
  // long as a helper holds it, however late the helper looks at it. A helper still busy with the end
  // of an earlier run, or not yet awake for it, finds the newer job when it next looks.
  struct Bed
  {
    std::mutex              mutex;
    std::condition_variable wake;
    std::shared_ptr<Job>    job;
    std::size_t             node = 0; // its place in the job's waking tree (the caller is 0)
    bool                    stop = false;
  };

  // Hands the job to the helpers that the node wakes (nodes 2·node+1 and 2·node+2, node k being the
  // job's k-th helper), while items are left.
  static void WakeFrom(const std::shared_ptr<Job> & job, std::size_t node);
  void StartHelpers(unsigned int count);
  void HelperLoop(Bed & bed);

  std::function<void()>             m_OnWake;
  std::vector<std::unique_ptr<Bed>> m_Beds;
  std::vector<std::thread>          m_Helpers;
  std::mutex                        m_RunMutex; // held by the run under way
};

} // namespace shape

#endif
