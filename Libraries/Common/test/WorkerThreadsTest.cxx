// The shared worker threads: every item once on any number of threads, results that do not depend
// on that number, the lowest item's error, nested runs, and a caller that never waits for helpers
// that have not taken an item.

#include "WorkerThreads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace
{

// Counts 0, more threads than items, and a thread count of 0 (one thread).
TEST(WorkerThreads, RunsEveryItemOnceOnAnyNumberOfThreads)
{
  for (const unsigned int threads : { 0u, 1u, 2u, 7u, 32u })
  {
    shape::WorkerThreads workers;
    for (const std::size_t count : { std::size_t(0), std::size_t(1), std::size_t(5), std::size_t(500) })
    {
      std::vector<std::atomic<int>> runs(count);
      workers.Run(count, threads, [&](std::size_t item) {
        ASSERT_LT(item, count);
        ++runs[item];
      });
      for (std::size_t item = 0; item < count; ++item)
        ASSERT_EQ(runs[item], 1) << threads << " threads, item " << item << " of " << count;
    }
  }
}

// Chunks cover the range once, the last one ending at the count (also when the chunk size divides
// it, and for a chunk size of 0); sums per chunk added in chunk order give the same bits on every
// thread count, which a sum in the order the items happen to run would not.
TEST(WorkerThreads, ChunkedSumsAreTheSameOnEveryThreadCount)
{
  struct Case
  {
    std::size_t count, chunkSize, chunks;
  };
  for (const Case & c : { Case{ 1000, 64, 16 }, Case{ 1024, 64, 16 }, Case{ 5, 0, 5 }, Case{ 0, 8, 0 }, Case{ 3, 8, 1 } })
  {
    ASSERT_EQ(shape::WorkerThreads::ChunkCount(c.count, c.chunkSize), c.chunks) << c.count << "/" << c.chunkSize;
    std::vector<double> values(c.count);
    for (std::size_t i = 0; i < c.count; ++i)
      values[i] = 1.0 / (1.0 + static_cast<double>(i * i % 97)) * (i % 3 == 0 ? 1e8 : 1.0);
    double first = 0.0;
    for (const unsigned int threads : { 1u, 2u, 3u, 16u })
    {
      shape::WorkerThreads workers;
      std::vector<double> partial(c.chunks, 0.0);
      std::vector<std::atomic<int>> covered(c.count);
      workers.RunChunks(c.count, c.chunkSize, threads, [&](std::size_t chunk, std::size_t begin, std::size_t end) {
        ASSERT_LT(chunk, c.chunks);
        ASSERT_LT(begin, end);
        ASSERT_LE(end, c.count);
        double sum = 0.0;
        for (std::size_t i = begin; i < end; ++i)
        {
          sum += values[i];
          ++covered[i];
        }
        partial[chunk] = sum;
      });
      for (std::size_t i = 0; i < c.count; ++i)
        ASSERT_EQ(covered[i], 1) << i;
      double total = 0.0;
      for (const double s : partial)
        total += s;
      if (threads == 1)
        first = total;
      EXPECT_EQ(std::memcmp(&total, &first, sizeof total), 0) << threads << " threads";
    }
  }
}

// Every item runs; the error of the lowest failing item is the one the caller gets, whichever
// thread met it first; the threads serve the next run as before. On two threads the lowest failing
// item fails last by construction: item 0 waits until the last item has started, so the other
// thread has run items 1 to 63 in order, and items 7 and 17 have failed before item 0 does.
TEST(WorkerThreads, TheLowestItemsErrorReachesTheCaller)
{
  for (const unsigned int threads : { 1u, 2u, 4u })
  {
    shape::WorkerThreads workers;
    std::atomic<int> ran{ 0 };
    std::atomic<bool> lastStarted{ false };
    try
    {
      workers.Run(64, threads, [&](std::size_t item) {
        ++ran;
        if (item == 63)
          lastStarted = true;
        if (item == 0 && threads == 2)
        {
          const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
          while (!lastStarted && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
          EXPECT_TRUE(lastStarted) << "the other thread did not run the remaining items";
        }
        if (item % 10 == 7 || item == 0)
          throw std::runtime_error("item " + std::to_string(item));
      });
      ADD_FAILURE() << "no error";
    }
    catch (const std::runtime_error & e)
    {
      EXPECT_STREQ(e.what(), "item 0") << threads << " threads";
    }
    EXPECT_EQ(ran, 64);
    std::atomic<int> again{ 0 };
    workers.Run(10, threads, [&](std::size_t) { ++again; });
    EXPECT_EQ(again, 10);
  }
}

// A run started by a work item runs its items on that item's thread; runs from two threads at once
// both run every item (one of them on its own thread).
TEST(WorkerThreads, NestedAndConcurrentRunsRunEveryItem)
{
  shape::WorkerThreads workers;
  std::vector<std::atomic<int>> inner(8 * 5);
  std::atomic<int> elsewhere{ 0 };
  workers.Run(8, 4, [&](std::size_t outer) {
    const std::thread::id self = std::this_thread::get_id();
    workers.Run(5, 4, [&](std::size_t item) {
      ++inner[outer * 5 + item];
      if (std::this_thread::get_id() != self)
        ++elsewhere;
    });
  });
  for (std::size_t k = 0; k < inner.size(); ++k)
    EXPECT_EQ(inner[k], 1) << k;
  EXPECT_EQ(elsewhere, 0);

  std::vector<std::atomic<int>> runs(2 * 300);
  auto caller = [&](std::size_t first) {
    for (int repeat = 0; repeat < 20; ++repeat)
      workers.Run(300, 6, [&](std::size_t item) {
        if (repeat == 0)
          ++runs[first + item];
      });
  };
  std::thread a(caller, 0);
  std::thread b(caller, 300);
  a.join();
  b.join();
  for (std::size_t k = 0; k < runs.size(); ++k)
    EXPECT_EQ(runs[k], 1) << k;
}

// Helpers that cannot get going (held at their wake-up until the test lets them go) are not waited
// for: the caller runs every item itself and returns. Once let go they find nothing left of that
// run, and serve the next one. (Should the caller wait for them, the hold ends after a minute and
// the test fails instead of hanging.)
TEST(WorkerThreads, TheCallerDoesNotWaitForHelpersThatHaveNotStarted)
{
  std::mutex mutex;
  std::condition_variable letGo;
  bool released = false;
  int held = 0;
  std::atomic<bool> heldTooLong{ false };
  shape::WorkerThreads workers([&] {
    std::unique_lock<std::mutex> lock(mutex);
    ++held;
    if (!letGo.wait_for(lock, std::chrono::seconds(60), [&] { return released; }))
      heldTooLong = true;
  });

  const std::thread::id caller = std::this_thread::get_id();
  for (int run = 0; run < 3; ++run)
  {
    std::vector<std::atomic<int>> runs(100);
    std::atomic<int> onHelpers{ 0 };
    workers.Run(runs.size(), 8, [&](std::size_t item) {
      ++runs[item];
      if (std::this_thread::get_id() != caller)
        ++onHelpers;
    });
    for (std::size_t item = 0; item < runs.size(); ++item)
      ASSERT_EQ(runs[item], 1) << item;
    EXPECT_EQ(onHelpers, 0) << "run " << run;
  }
  EXPECT_FALSE(heldTooLong);
  {
    const std::lock_guard<std::mutex> lock(mutex);
    released = true;
  }
  letGo.notify_all();

  std::vector<std::atomic<int>> runs(1000);
  workers.Run(runs.size(), 8, [&](std::size_t item) { ++runs[item]; });
  for (std::size_t item = 0; item < runs.size(); ++item)
    ASSERT_EQ(runs[item], 1) << item;
}

// An item that a helper took is waited for, however long it takes: here the helper's item finishes
// only after the caller has run every other item.
TEST(WorkerThreads, TheCallerWaitsForItemsThatHelpersTook)
{
  shape::WorkerThreads workers;
  const std::thread::id caller = std::this_thread::get_id();
  for (int run = 0; run < 20; ++run)
  {
    constexpr std::size_t count = 50;
    std::atomic<std::size_t> doneByCaller{ 0 };
    std::vector<std::atomic<int>> finished(count);
    workers.Run(count, 2, [&](std::size_t item) {
      if (std::this_thread::get_id() == caller)
        ++doneByCaller;
      else
      {
        // Two threads: while this helper holds its item, the caller runs all the others.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (doneByCaller < count - 1 && std::chrono::steady_clock::now() < end)
          std::this_thread::sleep_for(std::chrono::microseconds(50));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      finished[item] = 1;
    });
    for (std::size_t item = 0; item < count; ++item)
      ASSERT_EQ(finished[item], 1) << "run " << run << ", item " << item;
  }
}

// The threads a run's work pays for: one per WorkPerThread of it, the calling thread alone below
// twice that, never more than the setting.
TEST(WorkerThreads, ThreadsForWorkFollowTheAmountOfWork)
{
  const double w = shape::WorkPerThread;
  struct Case
  {
    double       nanoseconds;
    unsigned int setting;
    unsigned int threads;
  };
  const Case cases[] = {
    { 0.0, 16, 1 },         { 2.0 * w - 1.0, 16, 1 }, { 2.0 * w, 16, 2 }, { 3.5 * w, 16, 3 },
    { 16.0 * w, 16, 16 },   { 100.0 * w, 16, 16 },    { 100.0 * w, 1, 1 }, { 100.0 * w, 0, 1 },
    { 5.0 * w, 4, 4 },      { -w, 16, 1 },            { std::nan(""), 16, 1 },
  };
  for (const Case & c : cases)
    EXPECT_EQ(shape::ThreadsForWork(c.nanoseconds, c.setting), c.threads)
      << c.nanoseconds << " ns, setting " << c.setting;
}

} // namespace
