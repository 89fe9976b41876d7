#include "CorvandWorkerThreads.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <limits>

namespace corvand
{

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
  }
};

WorkerThreads::WorkerThreads(unsigned int numberOfThreads)
{
  this->SetNumberOfThreads(numberOfThreads);
}

WorkerThreads::~WorkerThreads()
{
  {
    const std::lock_guard<std::mutex> lock(m_Mutex);
    m_Stop = true;
  }
  m_Wake.notify_all();
  for (std::thread & helper : m_Helpers)
    helper.join();
}

void
WorkerThreads::SetNumberOfThreads(unsigned int numberOfThreads)
{
  m_NumberOfThreads = std::max(1u, numberOfThreads);
}

void
WorkerThreads::StartHelpers(unsigned int count)
{
  while (m_Helpers.size() < count)
    m_Helpers.emplace_back(&WorkerThreads::HelperLoop, this);
}

void
WorkerThreads::HelperLoop()
{
  unsigned long seen = 0;
  std::unique_lock<std::mutex> lock(m_Mutex);
  for (;;)
  {
    m_Wake.wait(lock, [&] { return m_Stop || m_Generation != seen; });
    if (m_Stop)
      return;
    seen = m_Generation;
    if (m_OpenSeats == 0)
      continue;
    --m_OpenSeats;
    ++m_Busy;
    Job * job = m_Job;
    lock.unlock();
    job->Execute();
    lock.lock();
    if (--m_Busy == 0)
      m_Finished.notify_all();
  }
}

void
WorkerThreads::Run(std::size_t count, const std::function<void(std::size_t)> & work)
{
  if (count == 0)
    return;
  Job job;
  job.work = &work;
  job.count = count;
  const auto helpers = static_cast<unsigned int>(std::min<std::size_t>(m_NumberOfThreads, count) - 1);
  if (helpers > 0)
  {
    this->StartHelpers(helpers);
    {
      const std::lock_guard<std::mutex> lock(m_Mutex);
      m_Job = &job;
      m_OpenSeats = helpers;
      ++m_Generation;
    }
    m_Wake.notify_all();
  }

  job.Execute();

  if (helpers > 0)
  {
    // Helpers that have not joined by now find nothing left to do: their seats are withdrawn, and
    // the job is over once those that joined are done.
    std::unique_lock<std::mutex> lock(m_Mutex);
    m_OpenSeats = 0;
    m_Finished.wait(lock, [&] { return m_Busy == 0; });
    m_Job = nullptr;
  }
  if (job.error)
    std::rethrow_exception(job.error);
}

} // namespace corvand
