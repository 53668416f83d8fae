// The user's private cache on POSIX: ownership and mode bits, exclusive
// creation, and advisory locks.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "platform/cache_files.h"
#include "platform/handles.h"

namespace nxo::platform {

namespace {

// Group and other write bits; either one set makes an entry fail the privacy checks below.
constexpr mode_t kWritableByOthers = S_IWGRP | S_IWOTH;

// Any kind other than kDirectory is checked as a regular file.
bool IsKind(const struct stat& info, EntryKind kind) {
  return kind == EntryKind::kDirectory ? S_ISDIR(info.st_mode) : S_ISREG(info.st_mode);
}

void SleepMilliseconds(unsigned milliseconds) {
  // Milliseconds become nanoseconds, so 5 gives {0, 5000000}; the result of nanosleep is ignored,
  // so a signal may cut the pause short.
  struct timespec pause = {0, static_cast<long>(milliseconds) * 1000000L};
  ::nanosleep(&pause, nullptr);
}

}  // namespace

// lstat sees a link itself rather than its target. The checks run in a fixed order, so an entry
// with several faults reports the first: missing or unknown, link, wrong kind, not owned, then
// open to others.
PrivacyCheck CheckPrivateEntry(const std::string& path, EntryKind kind) {
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0) return errno == ENOENT ? PrivacyCheck::kMissing : PrivacyCheck::kUnknown;
  if (S_ISLNK(info.st_mode)) return PrivacyCheck::kLink;
  if (!IsKind(info, kind)) return PrivacyCheck::kWrongKind;
  if (info.st_uid != ::geteuid()) return PrivacyCheck::kNotOwned;
  if ((info.st_mode & kWritableByOthers) != 0) return PrivacyCheck::kOpenToOthers;
  return PrivacyCheck::kPrivate;
}

// stat follows links here, unlike CheckPrivateEntry, and a directory owned by root is accepted as
// well as one owned by the effective user.
PrivacyCheck CheckTrustedAncestor(const std::string& directory) {
  struct stat info;
  if (::stat(directory.c_str(), &info) != 0) return errno == ENOENT ? PrivacyCheck::kMissing : PrivacyCheck::kUnknown;
  if (!S_ISDIR(info.st_mode)) return PrivacyCheck::kWrongKind;
  if (info.st_uid != ::geteuid() && info.st_uid != 0) return PrivacyCheck::kNotOwned;
  // A group-writable directory above the cache is common (user private
  // groups); one that every user may write to must at least keep them from
  // renaming what is not theirs.
  if ((info.st_mode & S_IWOTH) != 0 && (info.st_mode & S_ISVTX) == 0) return PrivacyCheck::kOpenToOthers;
  return PrivacyCheck::kPrivate;
}

// Mode 0700 may be narrowed further by the umask. An existing directory counts as success, but its
// owner and mode are not checked here.
bool CreatePrivateDirectory(const std::string& directory) {
  if (::mkdir(directory.c_str(), 0700) == 0) return true;
  struct stat info;
  return errno == EEXIST && ::lstat(directory.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

NativeHandle CreatePrivateFile(const std::string& path) {
  // O_CREAT with O_EXCL fails on any existing entry, including a link, so a handle always refers
  // to a file this call made.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  return fd < 0 ? kInvalidHandle : static_cast<NativeHandle>(fd);
}

// Creates the lock file if needed and polls every 5 ms. With milliseconds 12 it tries at waited 0,
// 5, 10 and 15, then stops because 15 >= 12; with 0 it tries once. Errors other than EWOULDBLOCK
// or EINTR stop the loop at once.
NativeHandle AcquireFileLock(const std::string& path, unsigned milliseconds) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return kInvalidHandle;
  constexpr unsigned kPollMs = 5;
  for (unsigned waited = 0;; waited += kPollMs) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return static_cast<NativeHandle>(fd);
    if ((errno != EWOULDBLOCK && errno != EINTR) || waited >= milliseconds) break;
    SleepMilliseconds(kPollMs);
  }
  ::close(fd);
  return kInvalidHandle;
}

// kInvalidHandle is ignored; closing the descriptor also drops the lock.
void ReleaseFileLock(NativeHandle lock) {
  if (lock == kInvalidHandle) return;
  ::flock(static_cast<int>(lock), LOCK_UN);
  ::close(static_cast<int>(lock));
}

// At depth 0 a subdirectory is passed to unlink, which fails on it, so the directory stays
// non-empty and the final rmdir returns false.
bool RemoveDirectoryTree(const std::string& directory, int depth) {
  // A link in the directory's place goes as itself: what it points to is
  // not the cache's.
  struct stat own;
  if (::lstat(directory.c_str(), &own) != 0) return errno == ENOENT;
  if (!S_ISDIR(own.st_mode)) return ::unlink(directory.c_str()) == 0;
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  DIR* dir = fd < 0 ? nullptr : ::fdopendir(fd);
  if (dir == nullptr) {
    if (fd >= 0) ::close(fd);
    return false;
  }
  // Adds a slash only when missing, so "a/" and "a" both give "a/name".
  const std::string base = directory.back() == '/' ? directory : directory + "/";
  while (struct dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = base + name;
    struct stat info;
    // An entry that vanished since readdir is skipped.
    if (::lstat(path.c_str(), &info) != 0) continue;
    if (S_ISDIR(info.st_mode) && depth > 0)
      RemoveDirectoryTree(path, depth - 1);
    else
      ::unlink(path.c_str());
  }
  ::closedir(dir);
  // Only the final rmdir decides the result; failed inner removals show up as a non-empty
  // directory. ENOENT counts as success.
  return ::rmdir(directory.c_str()) == 0 || errno == ENOENT;
}

}  // namespace nxo::platform
