#include "CorvandWorkerThreads.h"

#include "itkDataObject.h"
#include "itkOutputWindow.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <limits>

namespace corvand
{

namespace
{

// How long an idle thread keeps looking for the next job before it sleeps. The optimiser's jobs
// follow each other within a millisecond or so, and waking sleeping threads costs about as much as
// a small job.
constexpr std::chrono::microseconds spinTime(1000);

// Calls ready() until it returns true or the spin time is over; true when it did.
template <typename TReady>
bool
SpinUntil(const TReady & ready)
{
  const auto end = std::chrono::steady_clock::now() + spinTime;
  for (unsigned int round = 0;; ++round)
  {
    if (ready())
      return true;
    if (round % 16 == 15 && std::chrono::steady_clock::now() > end)
      return false;
    std::this_thread::yield();
  }
}

// The image library sets some of its globals up when they are first used, without a lock: the
// threads, which run the library's pipelines, must not be the first to use them.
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

struct WorkerThreads::Job
{
  const std::function<void(std::size_t)> * work = nullptr;
  std::size_t                              count = 0;
  std::atomic<std::size_t>                 next{ 0 };

  std::mutex         errorMutex;
  std::size_t        errorItem = std::numeric_limits<std::size_t>::max();
  std::exception_ptr error;

  // Runs items until none is left.
  void
  Execute()
  {
    const bool outer = insideItem;
    insideItem = true;
    for (std::size_t item = next++; item < count; item = next++)
    {
      try
      {
        (*work)(item);
      }
      catch (...)
      {
        const std::lock_guard<std::mutex> lock(errorMutex);
        if (item < errorItem)
        {
          errorItem = item;
          error = std::current_exception();
        }
      }
    }
    insideItem = outer;
  }
};

WorkerThreads::~WorkerThreads()
{
  m_Stop = true;
  this->WakeSleepers();
  for (std::thread & helper : m_Helpers)
    helper.join();
}

void
WorkerThreads::WakeSleepers()
{
  if (m_Sleeping == 0)
    return;
  for (const auto & bed : m_Beds)
  {
    const std::lock_guard<std::mutex> lock(bed->mutex);
    bed->wake.notify_one();
  }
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
  if (m_Helpers.size() < count)
    PrepareImageLibrary();
  while (m_Helpers.size() < count)
  {
    m_Beds.push_back(std::make_unique<Bed>());
    m_Helpers.emplace_back(&WorkerThreads::HelperLoop, this, m_Beds.back().get());
  }
}

void
WorkerThreads::HelperLoop(Bed * bed)
{
  unsigned long seen = 0;
  for (;;)
  {
    // Wait for the next job: look for it a while, then sleep.
    if (!SpinUntil([&] { return m_Generation != seen || m_Stop; }))
    {
      std::unique_lock<std::mutex> lock(bed->mutex);
      ++m_Sleeping;
      bed->wake.wait(lock, [&] { return m_Generation != seen || m_Stop; });
      --m_Sleeping;
    }
    if (m_Stop)
      return;
    seen = m_Generation;

    // Join the job when a seat is open. Counting as busy first means that the caller, once it has
    // withdrawn the seats and seen no helper busy, can end the job: no helper touches it any more.
    ++m_Busy;
    unsigned int seats = m_Seats;
    while (seats > 0 && !m_Seats.compare_exchange_weak(seats, seats - 1))
    {
    }
    if (seats > 0)
      m_Job.load()->Execute();
    if (--m_Busy == 0)
    {
      const std::lock_guard<std::mutex> lock(m_Mutex);
      m_Finished.notify_all();
    }
  }
}

void
WorkerThreads::Run(std::size_t count, unsigned int threads, const std::function<void(std::size_t)> & work)
{
  if (count == 0)
    return;
  Job job;
  job.work = &work;
  job.count = count;
  // A run from inside a work item (of any set) runs its items itself.
  if (insideItem)
  {
    job.Execute();
    if (job.error)
      std::rethrow_exception(job.error);
    return;
  }
  const std::lock_guard<std::mutex> turn(m_RunMutex);
  const auto helpers = static_cast<unsigned int>(std::min<std::size_t>(std::max(1u, threads), count) - 1);
  if (helpers > 0)
  {
    this->StartHelpers(helpers);
    m_Job = &job;
    m_Seats = helpers;
    ++m_Generation;
    this->WakeSleepers();
  }

  job.Execute();

  if (helpers > 0)
  {
    // Helpers that have not joined by now would find nothing left to do: their seats are
    // withdrawn, and the job is over once those that joined are done.
    m_Seats = 0;
    if (!SpinUntil([&] { return m_Busy == 0; }))
    {
      std::unique_lock<std::mutex> lock(m_Mutex);
      m_Finished.wait(lock, [&] { return m_Busy == 0; });
    }
    m_Job = nullptr;
  }
  if (job.error)
    std::rethrow_exception(job.error);
}

} // namespace corvand
