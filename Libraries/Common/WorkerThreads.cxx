#include "WorkerThreads.h"

#include "itkDataObject.h"
#include "itkMultiThreaderBase.h"
#include "itkOutputWindow.h"

#include <atomic>
#include <exception>
#include <limits>
#include <vector>

namespace shape
{

namespace
{

// The image library sets some of its globals up when they are first used, without a lock: the
// helpers, which may run the library's pipelines, must not be the first to use them.
void
PrepareImageLibrary()
{
  itk::DataObject::GetGlobalReleaseDataFlag();
  itk::Object::GetGlobalWarningDisplay();
  itk::OutputWindow::GetInstance();
}

// Whether this thread is running a work item.
thread_local bool insideItem = false;

} // namespace

unsigned int
DefaultThreadCount()
{
  return std::max(1u, static_cast<unsigned int>(itk::MultiThreaderBase::GetGlobalDefaultNumberOfThreads()));
}

unsigned int
ThreadsForWork(double nanoseconds, unsigned int setting)
{
  const double share = nanoseconds / WorkPerThread;
  if (!(share >= 2.0) || setting <= 1)
    return 1;
  return share >= setting ? setting : static_cast<unsigned int>(share);
}

// One run's items. The caller and the helpers it woke share it; a helper keeps it alive for as long
// as it holds it, so a helper that looks at it after the run has ended finds the items all taken
// and touches nothing of the caller's.
struct WorkerThreads::Job
{
  Job(const std::function<void(std::size_t)> & work_, std::size_t count_)
    : work(work_)
    , count(count_)
  {}

  const std::function<void(std::size_t)> & work; // used only while items are left
  const std::size_t                        count;
  std::vector<Bed *>                       beds; // of the helpers that may join, in waking order
  std::atomic<std::size_t>                 next{ 0 };     // the next item to take
  std::atomic<std::size_t>                 finished{ 0 }; // items that have run

  std::mutex              mutex;
  std::condition_variable allFinished; // the caller sleeps here for items that helpers took
  std::size_t             errorItem = std::numeric_limits<std::size_t>::max();
  std::exception_ptr      error;

  // Takes and runs items until none is left; a helper wakes the caller when it finished the last.
  void
  Execute(bool helper)
  {
    const bool outer = insideItem;
    insideItem = true;
    for (std::size_t item = next++; item < count; item = next++)
    {
      try
      {
        work(item);
      }
      catch (...)
      {
        const std::lock_guard<std::mutex> lock(mutex);
        if (item < errorItem)
        {
          errorItem = item;
          error = std::current_exception();
        }
      }
      if (++finished == count && helper)
      {
        // Through the lock: the caller either sees the count or is already asleep.
        {
          const std::lock_guard<std::mutex> lock(mutex);
        }
        allFinished.notify_one();
      }
    }
    insideItem = outer;
  }

  // Waits until the items that helpers took have run, then rethrows the lowest item's error.
  void
  Finish()
  {
    if (finished < count)
    {
      std::unique_lock<std::mutex> lock(mutex);
      allFinished.wait(lock, [&] { return finished == count; });
    }
    if (error)
      std::rethrow_exception(error);
  }
};

void
WorkerThreads::WakeFrom(const std::shared_ptr<Job> & job, std::size_t node)
{
  for (std::size_t child = 2 * node + 1; child <= 2 * node + 2 && child <= job->beds.size(); ++child)
  {
    if (job->next >= job->count)
      return;
    Bed & bed = *job->beds[child - 1];
    {
      const std::lock_guard<std::mutex> lock(bed.mutex);
      bed.job = job;
      bed.node = child;
    }
    bed.wake.notify_one();
  }
}

WorkerThreads::WorkerThreads() = default;

WorkerThreads::WorkerThreads(std::function<void()> onWake)
  : m_OnWake(std::move(onWake))
{}

WorkerThreads::~WorkerThreads()
{
  for (const auto & bed : m_Beds)
  {
    {
      const std::lock_guard<std::mutex> lock(bed->mutex);
      bed->stop = true;
    }
    bed->wake.notify_one();
  }
  for (std::thread & helper : m_Helpers)
    helper.join();
}

WorkerThreads &
WorkerThreads::Shared()
{
  static WorkerThreads threads;
  return threads;
}

void
WorkerThreads::StartHelpers(unsigned int count)
{
  if (m_Helpers.size() >= count)
    return;
  PrepareImageLibrary();
  m_Beds.reserve(count);
  m_Helpers.reserve(count);
  while (m_Helpers.size() < count)
  {
    m_Beds.push_back(std::make_unique<Bed>());
    m_Helpers.emplace_back(&WorkerThreads::HelperLoop, this, std::ref(*m_Beds.back()));
  }
}

void
WorkerThreads::HelperLoop(Bed & bed)
{
  std::unique_lock<std::mutex> lock(bed.mutex);
  for (;;)
  {
    bed.wake.wait(lock, [&] { return bed.job || bed.stop; });
    if (bed.stop)
      return;
    const std::shared_ptr<Job> job = std::move(bed.job);
    bed.job.reset();
    const std::size_t node = bed.node;
    lock.unlock();
    if (m_OnWake)
      m_OnWake();
    WakeFrom(job, node);
    job->Execute(true);
    lock.lock();
  }
}

void
WorkerThreads::Run(std::size_t count, unsigned int threads, const std::function<void(std::size_t)> & work)
{
  if (count == 0)
    return;
  const auto helpers = static_cast<unsigned int>(std::min<std::size_t>(std::max(1u, threads), count) - 1);
  std::unique_lock<std::mutex> turn(m_RunMutex, std::defer_lock);
  // Alone, from inside an item, or while another thread's run is under way: the caller runs every
  // item itself, without waiting for anyone.
  if (helpers == 0 || insideItem || !turn.try_lock())
  {
    Job job(work, count);
    job.Execute(false);
    job.Finish();
    return;
  }

  this->StartHelpers(helpers);
  const auto job = std::make_shared<Job>(work, count);
  job->beds.reserve(helpers);
  for (unsigned int h = 0; h < helpers; ++h)
    job->beds.push_back(m_Beds[h].get());
  WakeFrom(job, 0);
  job->Execute(false);
  job->Finish();
}

} // namespace shape
