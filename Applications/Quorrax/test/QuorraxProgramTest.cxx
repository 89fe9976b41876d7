// The Quorrax program: "--test" shows the window once and ends, reading and writing no settings;
// without a display it ends with a message instead of a crash; "--help" and "-help" print the
// usage and end.

#include "TestUtil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

namespace
{

// Every entry below a folder.
std::vector<std::string> Entries(const std::string& root)
{
  std::vector<std::string> entries;
  for (const auto& e : fs::recursive_directory_iterator(root))
    entries.push_back(e.path().string());
  return entries;
}

} // namespace

TEST(QuorraxProgram, TestSwitchShowsTheWindowOnceAndTouchesNoSettings)
{
  const std::string home = shapetest::ScratchDir("home");
  const std::string config = shapetest::ScratchDir("config");
  // Caches (fonts) are no settings: they go elsewhere.
  const std::string cache = shapetest::ScratchDir("cache");
  // The display of the test run: scripts/test starts one X server for all tests and passes it on
  // in DISPLAY.
  if (!std::getenv("DISPLAY"))
    GTEST_SKIP() << "no X display (DISPLAY is not set; scripts/test starts one)";
  const auto r = shapetest::Run({ "env", "-u", "QT_QPA_PLATFORM", "HOME=" + home, "XDG_CONFIG_HOME=" + config,
                                  "XDG_CACHE_HOME=" + cache, shapetest::Program("Quorrax"), "--test" },
                                "", 120);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(Entries(config), std::vector<std::string>()) << r.out << r.err;
  EXPECT_EQ(Entries(home), std::vector<std::string>()) << r.out << r.err;
}

TEST(QuorraxProgram, WithoutADisplayEndsWithAMessage)
{
  const struct
  {
    std::vector<std::string> environment;
    std::string message;
  } cases[] = {
    { { "-u", "DISPLAY" }, "Error: Quorrax: no display to open the window on (DISPLAY is not set).\n" },
    { { "DISPLAY=:9997" }, "Error: Quorrax: cannot open the display \":9997\".\n" },
  };
  for (const auto& c : cases)
  {
    std::vector<std::string> command = { "env", "-u", "QT_QPA_PLATFORM" };
    command.insert(command.end(), c.environment.begin(), c.environment.end());
    // With --test, so that a display that happens to exist never leaves the program waiting.
    command.push_back(shapetest::Program("Quorrax"));
    command.push_back("--test");
    const auto r = shapetest::Run(command, "", 60);
    EXPECT_EQ(r.exitCode, 1) << c.message;
    EXPECT_EQ(r.err, c.message);
    EXPECT_EQ(r.out, "");
  }
}

TEST(QuorraxProgram, HelpPrintsTheUsageWithoutAWindow)
{
  // Without a display: the usage needs none, and no window may open.
  for (const std::string flag : { "--help", "-help" })
  {
    const auto r = shapetest::Run({ "env", "-u", "DISPLAY", "-u", "QT_QPA_PLATFORM", shapetest::Program("Quorrax"), flag },
                                  "", 60);
    EXPECT_EQ(r.exitCode, 0) << flag << r.err;
    EXPECT_EQ(r.out.rfind("Usage: Quorrax [--test]", 0), 0u) << r.out;
    for (const char* option : { "--test", "--help, -help", "-platform NAME", "-display DISPLAY" })
      EXPECT_NE(r.out.find(option), std::string::npos) << option;
    EXPECT_EQ(r.err, "");
  }
}
