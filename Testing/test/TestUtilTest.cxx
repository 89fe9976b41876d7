// The test helpers' own guarantees: a run that hangs fails the test and takes everything it
// started with it.

#include "TestUtil.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace
{

// The failures that fn reports, instead of failing this test.
std::vector<std::string> failuresOf(const std::function<void()>& fn)
{
  testing::TestPartResultArray results;
  {
    testing::ScopedFakeTestPartResultReporter reporter(testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD,
                                                       &results);
    fn();
  }
  std::vector<std::string> messages;
  for (int i = 0; i < results.size(); ++i)
    if (results.GetTestPartResult(i).failed())
      messages.push_back(results.GetTestPartResult(i).message());
  return messages;
}

bool anyHolds(const std::vector<std::string>& messages, const std::string& text)
{
  for (const auto& m : messages)
    if (m.find(text) != std::string::npos)
      return true;
  return false;
}

// True while the process runs (a zombie waiting for its parent counts as ended). Waits a little
// for the kernel to finish a kill.
bool stillRuns(int pid)
{
  for (int tries = 0; tries < 100; ++tries)
  {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text))
      return false;
    const auto close = text.rfind(')');
    if (close != std::string::npos && close + 2 < text.size() && (text[close + 2] == 'Z' || text[close + 2] == 'X'))
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// A program that hangs, with a grandchild that would outlive it: killed at the timeout with all
// it started, whether the grandchild holds the output pipes or not, and the test is failed.
TEST(Run, TimeoutKillsTheWholeGroupAndFails)
{
  const char* scripts[] = {"sleep 1000 & echo $!; wait", "sleep 1000 >/dev/null 2>&1 & echo $!; wait"};
  for (const char* script : scripts)
  {
    SCOPED_TRACE(script);
    shapetest::RunResult r;
    const auto failures = failuresOf([&] { r = shapetest::Run({"sh", "-c", script}, "", 1.0); });
    EXPECT_TRUE(anyHolds(failures, "timed out")) << failures.size();
    EXPECT_TRUE(r.timedOut);
    EXPECT_EQ(r.exitCode, 128 + SIGKILL);
    const int grandchild = std::atoi(r.out.c_str());
    ASSERT_GT(grandchild, 1) << r.out;
    EXPECT_FALSE(stillRuns(grandchild));
    kill(grandchild, SIGKILL);
  }
}

// A program that ends leaves nothing running behind it: the run is over when the program is, with
// its status and output.
TEST(Run, EndsWithTheProgram)
{
  shapetest::RunResult r;
  const auto failures = failuresOf([&] { r = shapetest::Run({"sh", "-c", "sleep 1000 & echo $!; exit 3"}, "", 60.0); });
  EXPECT_TRUE(failures.empty()) << failures.front();
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 3);
  const int grandchild = std::atoi(r.out.c_str());
  ASSERT_GT(grandchild, 1) << r.out;
  EXPECT_FALSE(stillRuns(grandchild));
  kill(grandchild, SIGKILL);
}

// A program that hangs under a file-size limit has not refused the cut write: the check fails.
TEST(ExpectCutWritesFail, AHangIsAFailure)
{
  const auto failures =
    failuresOf([] { shapetest::ExpectCutWritesFail({"sh", "-c", "sleep 1000"}, {}, {100}, "", 1.0); });
  EXPECT_TRUE(anyHolds(failures, "timed out")) << failures.size();
}

} // namespace
