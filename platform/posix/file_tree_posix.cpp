// Unpacked trees on POSIX: rename(2) that never replaces, chmod, utimensat,
// and flock's shared locks.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/file_tree.h"

namespace nxo::platform {

// Any entry at |to|, even a dangling link, and any lstat error other than ENOENT make this fail
// without renaming.
bool RenameDirectory(const std::string& from, const std::string& to) {
  // rename(2) would replace an empty directory at |to|: refuse any entry.
  struct stat info;
  if (::lstat(to.c_str(), &info) == 0 || errno != ENOENT) return false;
  return ::rename(from.c_str(), to.c_str()) == 0;
}

bool SetFileMode(const std::string& path, unsigned mode) {
  // Masking with 07777 keeps the permission, setuid, setgid and sticky bits; flags 0 follows
  // links.
  return ::fchmodat(AT_FDCWD, path.c_str(), static_cast<mode_t>(mode & 07777), 0) == 0;
}

bool TouchFile(const std::string& path) {
  // Null times set both access and modification times to now, on a link itself rather than its
  // target.
  return ::utimensat(AT_FDCWD, path.c_str(), nullptr, AT_SYMLINK_NOFOLLOW) == 0;
}

std::optional<std::uint64_t> SecondsSinceWritten(const std::string& path) {
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
  const time_t now = ::time(nullptr);
  // A modification time in the future gives 0 rather than wrapping.
  return now > info.st_mtime ? static_cast<std::uint64_t>(now - info.st_mtime) : 0;
}

// Unlike AcquireFileLock, this never creates the file; a read-only descriptor is enough for a
// shared flock, polled the same way.
NativeHandle AcquireSharedFileLock(const std::string& path, unsigned milliseconds) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return kInvalidHandle;
  constexpr unsigned kPollMs = 5;
  for (unsigned waited = 0;; waited += kPollMs) {
    if (::flock(fd, LOCK_SH | LOCK_NB) == 0) return static_cast<NativeHandle>(fd);
    if ((errno != EWOULDBLOCK && errno != EINTR) || waited >= milliseconds) break;
    struct timespec pause = {0, static_cast<long>(kPollMs) * 1000000L};
    ::nanosleep(&pause, nullptr);
  }
  ::close(fd);
  return kInvalidHandle;
}

}  // namespace nxo::platform
