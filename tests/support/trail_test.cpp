/*
 * Tests the trail, a process-wide log switched on by OpenDestination or OpenFromEnvironment, fed
 * by Line or the NXO_TRAIL macro and ended by Close. Each test opens a destination in a fresh
 * temporary directory, writes lines, closes, and then reads the file back to check its shape: a
 * right-aligned number, a lowercase area, a colon and the formatted text. The trail lives in free
 * functions rather than in the fixture, so every test starts from the closed state the previous
 * test's TearDown left and checks On() where it depends on that.
 */
#include "support/trail.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/environment.h"
#include "platform/files.h"
#include "tests/test_util.h"

namespace nxo::trail {
namespace {

// std::getline drops the newline, so a text ending in "\n" gives no empty last element, while a
// last line without a newline is still kept.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class TrailTest : public ::testing::Test {
 protected:
  // Close runs even when an ASSERT stops a test midway, so a failed test cannot leave the trail
  // writing into the next test's file.
  void TearDown() override { Close(); }
  test::TempDir dir_;
};

TEST_F(TrailTest, LinesCarryTimeAreaAndTextInOrder) {
  const std::string file = dir_.File("trail.txt");
  ASSERT_TRUE(OpenDestination(file.c_str()));
  Line("search", "candidate %s: %s", "/opt/jdk/lib/server/libjvm.so", "missing");
  Line("exit", "code %d", 1);
  Close();

  std::vector<std::string> lines = Lines(test::ReadFile(file));
  ASSERT_EQ(lines.size(), 2u);
  std::smatch first, second;
  // The first group is the leading number, the second the area, the third the formatted text;
  // leading spaces are allowed because the number may be padded.
  const std::regex shape(R"(^ *(\d+) ([a-z]+): (.*)$)");
  ASSERT_TRUE(std::regex_match(lines[0], first, shape)) << lines[0];
  ASSERT_TRUE(std::regex_match(lines[1], second, shape)) << lines[1];
  EXPECT_EQ(first[2], "search");
  EXPECT_EQ(first[3], "candidate /opt/jdk/lib/server/libjvm.so: missing");
  EXPECT_EQ(second[3], "code 1");
  // The numbers are compared as integers, not text, so a padded or longer number still orders
  // correctly; equal values pass because two lines can fall in the same tick.
  EXPECT_LE(std::stoull(first[1]), std::stoull(second[1]));
}

TEST_F(TrailTest, AFileIsAppendedToNotReplaced) {
  const std::string file = dir_.File("trail.txt");
  test::WriteFile(file, "earlier run\n");
  ASSERT_TRUE(OpenDestination(file.c_str()));
  Line("start", "again");
  Close();
  std::vector<std::string> lines = Lines(test::ReadFile(file));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "earlier run");
  EXPECT_NE(lines[1].find("start: again"), std::string::npos);
}

TEST_F(TrailTest, ALineLongerThanTheStackBufferIsWrittenWhole) {
  const std::string file = dir_.File("trail.txt");
  // 5000 bytes is far more than a line buffer on the stack is likely to hold, so the line must
  // come out in one piece rather than cut off.
  const std::string class_path(5000, 'j');
  ASSERT_TRUE(OpenDestination(file.c_str()));
  Line("jvm", "class path %s end", class_path.c_str());
  Close();
  std::vector<std::string> lines = Lines(test::ReadFile(file));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("jvm: class path " + class_path + " end"), std::string::npos);
}

TEST_F(TrailTest, WhenOffNothingIsWrittenAndArgumentsAreNotEvaluated) {
  ASSERT_FALSE(On());
  int evaluated = 0;
  auto costly = [&] {
    ++evaluated;
    return "text";
  };
  // While the trail is off, the macro must not even evaluate its arguments, so costly() is never
  // called and the counter stays zero.
  NXO_TRAIL("search", "%s", costly());
  EXPECT_EQ(evaluated, 0);

  const std::string file = dir_.File("trail.txt");
  ASSERT_TRUE(OpenDestination(file.c_str()));
  NXO_TRAIL("search", "%s", costly());
  EXPECT_EQ(evaluated, 1);
  Close();
  // Line after Close writes nothing, so the file still holds only the one line written while the
  // trail was open.
  Line("search", "after close");
  EXPECT_EQ(Lines(test::ReadFile(file)).size(), 1u);
}

TEST_F(TrailTest, AFileThatCannotBeOpenedLeavesTheTrailOffAndSaysWhy) {
  const std::string file = dir_.File("no-such-directory/trail.txt");
  testing::internal::CaptureStderr();
  // The file's directory does not exist, so opening fails, and the reason from the C library
  // appears on standard error after the variable's name.
  EXPECT_FALSE(OpenDestination(file.c_str()));
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(On());
  EXPECT_NE(said.find("NXO_TRACE: " + file + " could not be opened for appending: No such file or directory"),
            std::string::npos)
      << said;
}

// "1" and "true" switch the trail on towards standard error, like "-": no
// file of that name appears in the working directory.
TEST_F(TrailTest, SwitchLikeValuesWriteToStandardError) {
  const std::string before = platform::CurrentDirectory();
  // The working directory is moved into the temporary one so that a file named "1" or "true", if
  // one were wrongly created, would be found there; it is restored at the end.
  ASSERT_TRUE(platform::ChangeCurrentDirectory(dir_.Str()));
  for (const char* value : {"-", "1", "true", "TRUE"}) {
    SCOPED_TRACE(value);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(OpenDestination(value));
    Line("start", "to standard error");
    Close();
    EXPECT_NE(testing::internal::GetCapturedStderr().find("start: to standard error"), std::string::npos);
    EXPECT_FALSE(platform::Access(dir_.File(value), platform::AccessMode::kExists));
  }
  testing::internal::CaptureStderr();
  // "2" is neither "-" nor a switch word, so it names a file and standard error stays empty.
  ASSERT_TRUE(OpenDestination("2"));  // any other name is a file
  Close();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(platform::Access(dir_.File("2"), platform::AccessMode::kExists));
  ASSERT_TRUE(platform::ChangeCurrentDirectory(before));
}

TEST_F(TrailTest, LinesFromManyThreadsStayWhole) {
  const std::string file = dir_.File("trail.txt");
  ASSERT_TRUE(OpenDestination(file.c_str()));
  const std::string payload(300, 'x');
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      // Four threads each write 200 lines of more than 300 bytes, 800 in all, so interleaved
      // writes would show up as broken or merged lines.
      for (int i = 0; i < 200; ++i) Line("splash", "thread %d line %d %s", t, i, payload.c_str());
    });
  }
  for (std::thread& thread : threads) thread.join();
  Close();
  std::vector<std::string> lines = Lines(test::ReadFile(file));
  ASSERT_EQ(lines.size(), 800u);
  const std::regex shape(R"(^ *\d+ splash: thread \d line \d+ x{300}$)");
  for (const std::string& line : lines) ASSERT_TRUE(std::regex_match(line, shape)) << line;
}

TEST_F(TrailTest, TheEnvironmentVariableNamesTheDestination) {
  const std::string file = dir_.File("from-environment.txt");
  platform::PutEnvironment(std::string(kVariable) + "=" + file);
  OpenFromEnvironment();
  EXPECT_TRUE(On());
  Line("start", "from the environment");
  Close();
  // The variable is emptied afterwards so later tests do not find a destination already set.
  platform::PutEnvironment(std::string(kVariable) + "=");
  EXPECT_NE(test::ReadFile(file).find("start: from the environment"), std::string::npos);
}

}  // namespace
}  // namespace nxo::trail
