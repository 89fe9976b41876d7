#ifndef corvand_CorvandWorkerThreads_h
#define corvand_CorvandWorkerThreads_h

// The optimiser's threads: numbered work items run on up to a given number of threads, the calling
// thread among them, and the call returns when every item has run.
//
// Items are handed out one at a time as threads become free, so items of unequal cost still keep
// every thread busy. Which thread runs an item is left to chance; an item must therefore write only
// its own data, and its result must not depend on which other items run at the same time. Then the
// results are the same for every number of threads.
//
// An exception thrown by an item is caught in its thread; the remaining items still run, and once
// all are done the exception of the lowest-numbered failing item is rethrown on the calling thread
// (the same one for every number of threads).
//
// Work items may run the image library's pipelines: the library's lazily made globals are set up on
// the calling thread before the first helper starts.
//
// The helper threads are started when first needed and wait between runs, looking for work for a
// moment before they sleep. The optimiser's objects share one set (Shared()), so that the threads
// stay at hand from one short parallel phase of an iteration to the next, whichever object runs
// it. Runs from different threads take turns; a run started by a work item runs its items itself.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace corvand
{

class WorkerThreads
{
public:
  WorkerThreads() = default;
  ~WorkerThreads();
  WorkerThreads(const WorkerThreads &) = delete;
  WorkerThreads & operator=(const WorkerThreads &) = delete;

  // The threads the optimiser's objects share.
  static WorkerThreads & Shared();

  // Runs work(item) for item = 0 .. count-1 on at most `threads` threads (at least 1).
  void Run(std::size_t count, unsigned int threads, const std::function<void(std::size_t)> & work);

private:
  struct Job;

  // A helper's own place to sleep: waking helpers one by one through their own locks lets them all
  // get up at once (through one shared lock they would queue).
  struct Bed
  {
    std::mutex              mutex;
    std::condition_variable wake;
  };

  void StartHelpers(unsigned int count);
  void HelperLoop(Bed * bed);
  void WakeSleepers();

  std::vector<std::thread>          m_Helpers;
  std::vector<std::unique_ptr<Bed>> m_Beds;
  std::mutex               m_RunMutex; // one run at a time

  // The current job. A helper looks for a new generation, takes one of the open seats and works on
  // the job; the beds, the mutex and its condition serve only helpers and callers that stopped
  // waiting actively.
  std::atomic<Job *>         m_Job{ nullptr };
  std::atomic<unsigned long> m_Generation{ 0 };
  std::atomic<unsigned int>  m_Seats{ 0 };    // helpers that may still join the current job
  std::atomic<unsigned int>  m_Busy{ 0 };     // helpers that may be working on it
  std::atomic<unsigned int>  m_Sleeping{ 0 }; // helpers in their beds
  std::atomic<bool>          m_Stop{ false };
  std::mutex                 m_Mutex;
  std::condition_variable    m_Finished; // the caller sleeps here while helpers are busy
};

} // namespace corvand

#endif
