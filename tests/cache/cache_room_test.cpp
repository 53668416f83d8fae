// The cache room on the real file system: what it creates, what it refuses,
// publishing, its lock and its bound.
#include "cache/cache_room.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/handles.h"
#include "tests/test_util.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace nxo::cache {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Returns WriteToHandle's result, which the Publish writers below hand back as their own success
// or failure.
bool WriteText(platform::NativeHandle handle, const std::string& text) {
  return platform::WriteToHandle(handle, text.data(), text.size());
}

// Each test gets a new temporary directory and an unopened room. OpenRoom aims the room at a
// "user-cache" folder that does not exist yet, so the room has to create it. An ASSERT inside this
// void helper only leaves the helper; the test itself goes on.
class CacheRoomTest : public ::testing::Test {
 protected:
  // The user's cache directory is made when missing, as ~/.cache may be.
  void OpenRoom() { ASSERT_EQ(room_.Open(dir_.Str() + "user-cache"), CacheStatus::kReady); }
  TempDir dir_;
  CacheRoom room_;
};

// The root is the given directory plus "nxo/", and EnterFolder(area, key) gives Root +
// "area/key/". Every path ends in a slash. On POSIX the root, the area and the folder must all
// have exactly mode 0700.
TEST_F(CacheRoomTest, OpensARootAndFoldersForTheUserAlone) {
  OpenRoom();
  EXPECT_EQ(room_.Root(), dir_.Str() + "user-cache/nxo/");
  std::string folder;
  ASSERT_EQ(room_.EnterFolder("jars", "0123abcd", folder), CacheStatus::kReady);
  EXPECT_EQ(folder, room_.Root() + "jars/0123abcd/");
#ifndef _WIN32
  for (const std::string& path : {room_.Root(), room_.Root() + "jars", folder}) {
    struct stat info;
    ASSERT_EQ(::stat(path.c_str(), &info), 0) << path;
    EXPECT_EQ(info.st_mode & 0777, 0700u) << path;
  }
#endif
  // Entering again finds what is there.
  std::string again;
  EXPECT_EQ(room_.EnterFolder("jars", "0123abcd", again), CacheStatus::kReady);
  EXPECT_EQ(again, folder);
}

// An empty location gives kNoLocation, and a path that names a plain file gives some other status
// that is not kReady. In both cases the room stays closed, so EnterFolder reports kUnavailable and
// leaves its output string empty.
TEST_F(CacheRoomTest, NoLocationAndAFileInTheWayAreNotAvailable) {
  CacheRoom room;
  EXPECT_EQ(room.Open(""), CacheStatus::kNoLocation);
  test::WriteFile(dir_.File("plain"), "x");
  EXPECT_NE(room.Open(dir_.File("plain")), CacheStatus::kReady);
  EXPECT_FALSE(room.IsOpen());
  std::string folder;
  EXPECT_EQ(room.EnterFolder("jars", "k", folder), CacheStatus::kUnavailable);
  EXPECT_TRUE(folder.empty());
}

// Accepted: plain names, with spaces or single dots inside. Refused: the empty name, dot names,
// any slash or backslash, a drive prefix, a trailing dot or space, a double dot anywhere ("a..b")
// and a line break.
TEST(PlainFileNameTest, OnlyANameWithoutWayOrDrive) {
  for (const char* good : {"self-locating-1.0.jar", "a b.jar", "x", "lib.v2.jar"}) EXPECT_TRUE(IsPlainFileName(good)) << good;
  for (const char* bad : {"", ".", "..", "../evil.jar", "..\\..\\evil.jar", "a/b.jar", "a\\b.jar", "C:evil.jar",
                          "c:\\evil.jar", "/evil.jar", "\\\\server\\share", "evil.jar.", "evil.jar ", "a..b",
                          "new\nline.jar"})
    EXPECT_FALSE(IsPlainFileName(bad)) << bad;
}

// Publish hands the writer a handle and puts the result under the given name. A failed writer
// gives kUnavailable.
TEST_F(CacheRoomTest, PublishesWholeFilesUnderTheirNameOnly) {
  OpenRoom();
  std::string folder;
  ASSERT_EQ(room_.EnterFolder("jars", "k", folder), CacheStatus::kReady);
  ASSERT_EQ(room_.Publish(folder, "one.jar", [](platform::NativeHandle h) { return WriteText(h, "first"); }),
            CacheStatus::kReady);
  EXPECT_EQ(test::ReadFile(folder + "one.jar"), "first");
  EXPECT_EQ(room_.CheckFile(folder + "one.jar"), CacheStatus::kReady);
  // A writer that fails leaves the published file as it was, and no part.
  EXPECT_EQ(room_.Publish(folder, "one.jar", [](platform::NativeHandle h) { return WriteText(h, "half") && false; }),
            CacheStatus::kUnavailable);
  EXPECT_EQ(test::ReadFile(folder + "one.jar"), "first");
  // A later publish replaces it.
  ASSERT_EQ(room_.Publish(folder, "one.jar", [](platform::NativeHandle h) { return WriteText(h, "second"); }),
            CacheStatus::kReady);
  EXPECT_EQ(test::ReadFile(folder + "one.jar"), "second");
  // Names that would leave the folder or carry a drive are refused before the writer runs. The
  // writer sets |called|, and the check on it proves this.
  for (const char* bad : {"../escape.jar", "..\\..\\escape.jar", "sub/x.jar", "C:x.jar"}) {
    bool called = false;
    EXPECT_EQ(room_.Publish(folder, bad, [&](platform::NativeHandle) { return called = true; }), CacheStatus::kRefused)
        << bad;
    EXPECT_FALSE(called) << bad;
  }
  std::vector<std::string> names;
  // The whole temporary directory is walked, so an escaped file anywhere under it would be
  // counted.
  for (const auto& entry : fs::recursive_directory_iterator(dir_.Path())) names.push_back(entry.path().filename().string());
  EXPECT_EQ(std::count(names.begin(), names.end(), "escape.jar"), 0);
  EXPECT_EQ(fs::directory_iterator(folder) == fs::directory_iterator(), false);
  // Only one.jar remains: the failed publish left no part file, and the refused names created
  // nothing.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

// A part file is named "<name>.<process id>.part". Publishing one.jar removes an orphaned part of
// that same name in the folder.
TEST_F(CacheRoomTest, PartsOfDeadProcessesGoWithTheNextPublish) {
  OpenRoom();
  std::string folder;
  ASSERT_EQ(room_.EnterFolder("jars", "k", folder), CacheStatus::kReady);
  // No process has the largest id: its part is an orphan.
  test::WriteFile(folder + "one.jar.2147483647.part", "left behind");
  ASSERT_EQ(room_.Publish(folder, "one.jar", [](platform::NativeHandle h) { return WriteText(h, "x"); }),
            CacheStatus::kReady);
  EXPECT_FALSE(fs::exists(folder + "one.jar.2147483647.part"));
}

// While |first| holds the lock, a second request with 50 as its wait still gets kBusy and holds
// nothing. Once |first| is released, a request with 0 succeeds.
TEST_F(CacheRoomTest, TheLockIsHeldByOneHolderAtATime) {
  OpenRoom();
  CacheLock first, second;
  ASSERT_EQ(room_.Lock(first, 0), CacheStatus::kReady);
  // A second open of the lock file is a second holder, as another process's is.
  EXPECT_EQ(room_.Lock(second, 50), CacheStatus::kBusy);
  EXPECT_FALSE(second.Held());
  first.Release();
  EXPECT_EQ(room_.Lock(second, 0), CacheStatus::kReady);
}

// An empty key makes EnterFolder return the area folder itself, which is the parent that KeepOnly
// clears. Entries whose name passes the predicate stay. The link is removed as an entry, but the
// directory it points to and the file inside it are left alone.
TEST_F(CacheRoomTest, KeepOnlyRemovesOtherFoldersAndNeverFollowsALink) {
  OpenRoom();
  std::string area, keep, old;
  ASSERT_EQ(room_.EnterFolder("jars", "", area), CacheStatus::kReady);
  ASSERT_EQ(room_.EnterFolder("jars", "keep", keep), CacheStatus::kReady);
  ASSERT_EQ(room_.EnterFolder("jars", "old", old), CacheStatus::kReady);
  test::WriteFile(old + "a.jar", "a");
  fs::create_directories(dir_.Path() / "outside");
  test::WriteFile(dir_.File("outside/precious"), "p");
#ifndef _WIN32
  fs::create_directory_symlink(dir_.Path() / "outside", area + "link");
#endif
  room_.KeepOnly(area, [](std::string_view name) { return name == "keep"; });
  EXPECT_TRUE(fs::exists(keep));
  EXPECT_FALSE(fs::exists(old));
  EXPECT_FALSE(fs::exists(fs::symlink_status(area + "link")));
  EXPECT_EQ(test::ReadFile(dir_.File("outside/precious")), "p");
}

#ifndef _WIN32
// Entries others could change, at every depth, are refused on every use:
// entering a folder, checking a file, publishing, locking.
TEST_F(CacheRoomTest, RefusesWhatOthersMayWriteAtEveryStep) {
  // Each case is a mode set on one entry below the root; an empty entry means the root itself.
  struct Case {
    const char* name;
    const char* entry;  // below the room's root
    mode_t mode;
  };
  const Case cases[] = {
      {"root writable by the group", "", 0770},
      {"root writable by all", "", 0777},
      {"area writable by others", "jars", 0703},
      {"folder writable by the group", "jars/k", 0730},
      {"file writable by others", "jars/k/one.jar", 0602},
      {"file writable by the group", "jars/k/one.jar", 0620},
  };
  // Each case has its own temporary directory and room, so a mode set in one case does not reach
  // the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    fs::create_directory(dir.Path() / "user-cache");
    CacheRoom room;
    ASSERT_EQ(room.Open(dir.Str() + "user-cache"), CacheStatus::kReady);
    std::string folder;
    ASSERT_EQ(room.EnterFolder("jars", "k", folder), CacheStatus::kReady);
    test::WriteFile(folder + "one.jar", "bytes");
    ::chmod((folder + "one.jar").c_str(), 0600);
    // The file is given 0600 and passes the check first, so the refusal that follows comes only
    // from the changed mode.
    ASSERT_EQ(room.CheckFile(folder + "one.jar"), CacheStatus::kReady);
    ASSERT_EQ(::chmod((room.Root() + c.entry).c_str(), c.mode), 0);
    EXPECT_EQ(room.CheckFile(folder + "one.jar"), CacheStatus::kRefused);
    // Cases that change the file stop here, because entering the folder and publishing another
    // name do not look at that file.
    if (c.entry[0] != 0 && std::string(c.entry).find(".jar") != std::string::npos) continue;
    std::string again;
    EXPECT_EQ(room.EnterFolder("jars", "k", again), CacheStatus::kRefused);
    EXPECT_TRUE(again.empty());
    EXPECT_EQ(room.Publish(folder, "two.jar", [](platform::NativeHandle) { return true; }), CacheStatus::kRefused);
    // Only a change to the root is tried on reopening: a new room given the same location is
    // refused.
    if (c.entry[0] == 0) {
      CacheRoom reopened;
      EXPECT_EQ(reopened.Open(dir.Str() + "user-cache"), CacheStatus::kRefused);
    }
  }
}

// A directory link in place of the key folder is refused both when entering it and when checking a
// file reached through it. A link in place of a file is refused even though its target is an
// owner-only 0600 file.
TEST_F(CacheRoomTest, RefusesLinksInPlaceOfFoldersAndFiles) {
  OpenRoom();
  std::string folder;
  ASSERT_EQ(room_.EnterFolder("jars", "", folder), CacheStatus::kReady);
  fs::create_directories(dir_.Path() / "elsewhere");
  test::WriteFile(dir_.File("elsewhere/one.jar"), "planted");
  ::chmod(dir_.File("elsewhere/one.jar").c_str(), 0600);
  fs::create_directory_symlink(dir_.Path() / "elsewhere", folder + "k");
  std::string entered;
  EXPECT_EQ(room_.EnterFolder("jars", "k", entered), CacheStatus::kRefused);
  EXPECT_EQ(room_.CheckFile(folder + "k/one.jar"), CacheStatus::kRefused);
  ASSERT_EQ(room_.EnterFolder("jars", "real", entered), CacheStatus::kReady);
  fs::create_symlink(dir_.File("elsewhere/one.jar"), entered + "one.jar");
  EXPECT_EQ(room_.CheckFile(entered + "one.jar"), CacheStatus::kRefused);
}

// Another user's entry (owned by the "nobody" account, which every Linux
// system has) is refused, root or not; making one needs root.
TEST_F(CacheRoomTest, RefusesEntriesOfAnotherUser) {
  // Only an effective user id of 0 can chown a file to uid 65534.
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  OpenRoom();
  std::string folder;
  ASSERT_EQ(room_.EnterFolder("jars", "k", folder), CacheStatus::kReady);
  test::WriteFile(folder + "one.jar", "planted");
  ::chmod((folder + "one.jar").c_str(), 0600);
  ASSERT_EQ(::chown((folder + "one.jar").c_str(), 65534, 65534), 0);
  EXPECT_EQ(room_.CheckFile(folder + "one.jar"), CacheStatus::kRefused);
  ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
  std::string entered;
  EXPECT_EQ(room_.EnterFolder("jars", "k", entered), CacheStatus::kRefused);
  // Above the room, a directory of another user is not trusted either.
  fs::create_directories(dir_.Path() / "theirs" / "cache");
  ASSERT_EQ(::chown((dir_.Path() / "theirs").c_str(), 65534, 65534), 0);
  CacheRoom room;
  EXPECT_EQ(room.Open((dir_.Path() / "theirs" / "cache").string()), CacheStatus::kRefused);
  // A refused Open creates nothing under the other user's directory.
  EXPECT_FALSE(fs::exists(dir_.Path() / "theirs" / "cache" / "nxo"));
}
#endif

}  // namespace
}  // namespace nxo::cache
