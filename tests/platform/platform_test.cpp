/*
 * Exercises the platform layer on real files in a temporary directory: mapping and whole-file
 * reads, access checks, wildcard listing, environment variables, path resolution, a mutex shared
 * by two threads, and the text of the last failed operation. Where results differ by system, the
 * tests treat a path-list separator of ';' as Windows. The path test changes the current directory
 * and restores it before finishing.
 */
#include "platform/environment.h"
#include "platform/errors.h"
#include "platform/executable.h"
#include "platform/files.h"
#include "platform/handles.h"
#include "platform/streams.h"
#include "platform/threads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>

#include "tests/test_util.h"

namespace nxo::platform {
namespace {

TEST(MappedFile, MapsWholeFilesAndRefusesMissingOnes) {
  test::TempDir dir;
  // The contents hold an embedded NUL, so the length 7 is passed explicitly; a size of 7 shows the
  // mapping does not stop at that byte.
  test::WriteFile(dir.File("a.bin"), std::string("abc\0def", 7));
  test::WriteFile(dir.File("empty"), "");
  MappedFile file;
  ASSERT_TRUE(file.Open(dir.File("a.bin")));
  ASSERT_EQ(file.Size(), 7u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.Data()), 7), std::string("abc\0def", 7));
  // After the move the source reports null data, yet it can still open another file below.
  MappedFile moved = std::move(file);
  EXPECT_EQ(file.Data(), nullptr);
  EXPECT_EQ(moved.Size(), 7u);
  // An empty file opens successfully with size 0, unlike a missing one.
  ASSERT_TRUE(file.Open(dir.File("empty")));
  EXPECT_EQ(file.Size(), 0u);
  EXPECT_FALSE(file.Open(dir.File("missing")));
  std::string contents;
  EXPECT_TRUE(ReadWholeFile(dir.File("a.bin"), contents));
  EXPECT_EQ(contents.size(), 7u);
  EXPECT_FALSE(ReadWholeFile(dir.File("missing"), contents));
}

TEST(Access, TellsExistingAndReadablePaths) {
  test::TempDir dir;
  test::WriteFile(dir.File("f"), "x");
  EXPECT_TRUE(Access(dir.File("f"), AccessMode::kExists));
  EXPECT_TRUE(Access(dir.File("f"), AccessMode::kRead));
  // A directory counts as readable, not only a regular file.
  EXPECT_TRUE(Access(dir.Path().string(), AccessMode::kRead));
  EXPECT_FALSE(Access(dir.File("g"), AccessMode::kExists));
}

TEST(ListDirectory, MatchesPatternsInTheLastComponent) {
  test::TempDir dir;
  for (const char* name : {"a.txt", "b.TXT", "c.jar", "ab.txt"}) test::WriteFile(dir.File(name), "");
  // A directory named sub.txt shows that patterns match directories too; the lambda marks it with
  // a trailing slash.
  std::filesystem::create_directory(dir.Path() / "sub.txt");
  auto list = [&](const std::string& pattern) {
    std::vector<std::string> names;
    ListDirectory(dir.Str() + pattern, [&](const DirectoryEntry& e) {
      // Dot entries are dropped, and returning true keeps the listing going.
      if (e.name != "." && e.name != "..") names.push_back(e.name + (e.is_directory ? "/" : ""));
      return true;
    });
    std::sort(names.begin(), names.end());
    return names;
  };
  EXPECT_EQ(list("*"), (std::vector<std::string>{"a.txt", "ab.txt", "b.TXT", "c.jar", "sub.txt/"}));
  // '?' stands for exactly one character, so ab.txt-like longer names cannot match and only c.jar
  // does.
  EXPECT_EQ(list("?.jar"), (std::vector<std::string>{"c.jar"}));
  std::vector<std::string> txt = list("*.txt");
  // The platform decides case: Windows matches b.TXT, a Unix shell does not.
  if (PathListSeparator() == ';') {
    EXPECT_EQ(txt, (std::vector<std::string>{"a.txt", "ab.txt", "b.TXT", "sub.txt/"}));
  } else {
    EXPECT_EQ(txt, (std::vector<std::string>{"a.txt", "ab.txt", "sub.txt/"}));
  }
  EXPECT_TRUE(list("*.none").empty());
  // A missing directory makes the listing report failure, not an empty success.
  EXPECT_FALSE(ListDirectory(dir.Str() + "missing/*", [](const DirectoryEntry&) { return true; }));
}

TEST(Environment, PutsAndRemovesVariables) {
  // Only the first '=' separates name from value, so the value read back is "a=b".
  ASSERT_TRUE(PutEnvironment("NXO_PLATFORM_TEST=a=b"));
  EXPECT_EQ(GetEnvironment("NXO_PLATFORM_TEST"), std::optional<std::string>("a=b"));
  // An empty value removes the variable: the lookup then yields nullopt, not an empty string.
  ASSERT_TRUE(PutEnvironment("NXO_PLATFORM_TEST="));
  EXPECT_EQ(GetEnvironment("NXO_PLATFORM_TEST"), std::nullopt);
}

TEST(Paths, FullPathNamesAndTheCurrentDirectory) {
  test::TempDir dir;
  std::string before = CurrentDirectory();
  ASSERT_TRUE(ChangeCurrentDirectory(dir.Path().string()));
  // "x/../y" resolves against the new current directory to dir/y; neither x nor y needs to exist.
  std::optional<std::string> full = FullPath("x/../y");
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(std::filesystem::path(*full), dir.Path() / "y");
  std::string long_path;
  // Thirty ten-character segments make a 300-character relative path.
  for (int i = 0; i < 30; ++i) long_path += "abcdefghi/";
  // Longer than the Windows path limit: made full whole (the launcher, not
  // the seam, decides what is too long), or refused (Wine); never cut short.
  std::optional<std::string> long_full = FullPath(long_path);
  EXPECT_TRUE(!long_full || long_full->size() > long_path.size()) << long_full.value_or("");
  ASSERT_TRUE(ChangeCurrentDirectory(before));
  EXPECT_FALSE(ModuleFileName().empty());
  EXPECT_TRUE(Access(ModuleFileName(), AccessMode::kRead));
}

// Two threads each add to one plain counter many times under the lock: a
// lock that let them overlap would lose increments.
TEST(Mutex, KeepsThreadsOutOfEachOthersSection) {
  struct Shared {
    Mutex lock;
    long counter = 0;
  } shared;
  constexpr long kRounds = 200000;
  // The lambda captures nothing, so it converts to the plain ThreadProcedure signature.
  const ThreadProcedure add = [](void* argument) -> unsigned {
    auto* s = static_cast<Shared*>(argument);
    for (long i = 0; i < kRounds; ++i) {
      std::lock_guard<Mutex> hold(s->lock);
      // Reading, yielding, then writing back splits the increment, so only the lock prevents lost
      // updates.
      const long seen = s->counter;
      if (i % 4096 == 0) YieldToOtherThreads();  // invites the other thread in
      s->counter = seen + 1;
    }
    return 0;
  };
  // The thread is detached and cannot be joined, so this signal is how the main thread learns it
  // has finished.
  SignalRef finished = CreateSignal();
  ASSERT_NE(finished, nullptr);
  struct Helper {
    ThreadProcedure add;
    Shared* shared;
    SignalRef finished;
  } helper{add, &shared, finished};
  ASSERT_TRUE(StartDetachedThread(
      [](void* argument) -> unsigned {
        auto* h = static_cast<Helper*>(argument);
        h->add(h->shared);
        RaiseSignal(h->finished);
        return 0;
      },
      &helper));
  add(&shared);
  // Waits at most 60000 ms; a timeout fails the test instead of hanging.
  ASSERT_TRUE(WaitForSignal(finished, 60000));
  DestroySignal(finished);
  // Two threads of 200000 rounds each give 400000.
  EXPECT_EQ(shared.counter, 2 * kRounds);
}

// The system's reason for a failed file operation: one line, naming what
// went wrong, different for different failures.
TEST(LastOperationErrorText, GivesTheSystemsReasonForAFailedOpen) {
  test::TempDir dir;
  // The parent directory does not exist, so the open must fail.
  EXPECT_EQ(OpenAppendFile(dir.File("no-such-directory/file.log")), kInvalidHandle);
  const std::string missing = LastOperationErrorText();
  EXPECT_EQ(OpenAppendFile(dir.Str()), kInvalidHandle);  // a directory
  const std::string directory = LastOperationErrorText();
  for (const std::string& text : {missing, directory}) {
    EXPECT_FALSE(text.empty());
    // Each text must be a single line, with no trailing CR or LF.
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
  }
  EXPECT_NE(missing, directory);
  const bool windows = PathListSeparator() == ';';
  // Windows' wording differs between systems (and Wine); the C library's
  // here is fixed.
  if (!windows) {
    EXPECT_EQ(missing, "No such file or directory");
    EXPECT_EQ(directory, "Is a directory");
  }
}

}  // namespace
}  // namespace nxo::platform
