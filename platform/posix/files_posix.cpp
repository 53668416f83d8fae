// POSIX implementation of the seam's files and directories (platform/files.h).
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string_view>

#include "platform/environment.h"
#include "platform/executable.h"
#include "platform/files.h"
#include "platform/wildcard.h"
#include "support/text.h"

namespace nxo::platform {

// ---- Files --------------------------------------------------------------

namespace {

// A descriptor for reading a regular file, and its size; -1 otherwise.
int OpenRegularFile(const std::string& path, std::uint64_t& size) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return -1;
  }
  size = static_cast<std::uint64_t>(info.st_size);
  return fd;
}

}  // namespace

bool MappedFile::Open(const std::string& path) {
  Close();
  std::uint64_t size = 0;
  int fd = OpenRegularFile(path, size);
  if (fd < 0) return false;
  if (size == 0) {
    ::close(fd);
    return true;
  }
  void* view = ::mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);
  if (view == MAP_FAILED) return false;
  data_ = static_cast<const unsigned char*>(view);
  size_ = size;
  mapping_ = view;
  return true;
}

void MappedFile::ReleaseMapping(void* mapping, std::uint64_t size) {
  ::munmap(mapping, static_cast<size_t>(size));
}

RandomAccessFile::~RandomAccessFile() {
  if (handle_ != nullptr) ::close(static_cast<int>(reinterpret_cast<intptr_t>(handle_)) - 1);
}

bool RandomAccessFile::Open(const std::string& path) {
  int fd = OpenRegularFile(path, size_);
  if (fd < 0) return false;
  // Stored as fd + 1 so that descriptor 0 is not mistaken for "none".
  handle_ = reinterpret_cast<void*>(static_cast<intptr_t>(fd) + 1);
  return true;
}

bool RandomAccessFile::ReadAt(std::uint64_t offset, std::size_t length, std::string& bytes) const {
  if (handle_ == nullptr || offset > size_ || length > size_ - offset) return false;
  const int fd = static_cast<int>(reinterpret_cast<intptr_t>(handle_)) - 1;
  bytes.resize(length);
  std::size_t done = 0;
  while (done < length) {
    ssize_t got = ::pread(fd, bytes.data() + done, length - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

namespace {

enum class ReadEnd { kEnd, kFailed, kTooLarge };

// Appends what |fd| has left to |contents|, until its end or until it would
// pass |max_size| bytes in all.
ReadEnd ReadToEnd(int fd, std::uint64_t max_size, std::string& contents) {
  char chunk[65536];
  for (;;) {
    ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0) {
      if (errno == EINTR) continue;
      return ReadEnd::kFailed;
    }
    if (got == 0) return ReadEnd::kEnd;
    if (contents.size() + static_cast<std::uint64_t>(got) > max_size) return ReadEnd::kTooLarge;
    contents.append(chunk, static_cast<size_t>(got));
  }
}

}  // namespace

bool ReadWholeFile(const std::string& path, std::string& contents) {
  contents.clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info;
  if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    ::close(fd);
    return false;
  }
  const ReadEnd end = ReadToEnd(fd, std::numeric_limits<std::uint64_t>::max(), contents);
  ::close(fd);
  return end == ReadEnd::kEnd;
}

SmallFileResult ReadSmallRegularFile(const std::string& path, std::uint64_t max_size,
                                     std::string& contents) {
  contents.clear();
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? SmallFileResult::kMissing
                                                         : SmallFileResult::kUnreadable;
  struct stat info;
  if (::fstat(fd, &info) != 0) {
    ::close(fd);
    return SmallFileResult::kUnreadable;
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    return SmallFileResult::kNotRegular;
  }
  if (static_cast<std::uint64_t>(info.st_size) > max_size) {
    ::close(fd);
    return SmallFileResult::kTooLarge;
  }
  // Read to the end, but never past the cap: the size at open is only a hint
  // (files below /proc report 0, and a file may grow while it is read).
  const ReadEnd end = ReadToEnd(fd, max_size, contents);
  ::close(fd);
  if (end != ReadEnd::kEnd) contents.clear();
  if (end == ReadEnd::kFailed) return SmallFileResult::kUnreadable;
  if (end == ReadEnd::kTooLarge) return SmallFileResult::kTooLarge;
  return SmallFileResult::kRead;
}

bool IdentifyFile(const std::string& path, FileIdentity& identity) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return false;
  identity.volume = static_cast<std::uint64_t>(info.st_dev);
  identity.file = static_cast<std::uint64_t>(info.st_ino);
  return true;
}

bool Access(const std::string& path, AccessMode mode) {
  return ::access(path.c_str(), mode == AccessMode::kRead ? R_OK : F_OK) == 0;
}

std::string ModuleFileName() {
  // The link's target may be longer than PATH_MAX: grow the buffer until the
  // answer is shorter than it, so it is known to be whole.
  std::string buffer(256, '\0');
  for (;;) {
    ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length <= 0) return std::string();
    if (static_cast<std::size_t>(length) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(length));
      return buffer;
    }
    if (buffer.size() >= (std::size_t{1} << 24)) return std::string();
    buffer.resize(buffer.size() * 2);
  }
}

std::string ModuleImagePath() {
  std::string path = ModuleFileName();
  // open() refuses a path of PATH_MAX bytes or more, and the kernel does not
  // even tell one much longer (the link reads empty then); the link itself
  // opens the file whatever its path.
  if (path.empty() || path.size() >= PATH_MAX) return "/proc/self/exe";
  return path;
}

bool AnsiCodePageIsUtf8() { return false; }

namespace {

bool MatchFileName(const std::string& pattern, const std::string& name) {
  // The rule of the Windows listing, with case: no character classes, and a
  // leading dot is matched like any other character.
  return MatchesNamePattern(pattern, name, false);
}

}  // namespace

bool ListDirectory(const std::string& pattern,
                   FunctionRef<bool(const DirectoryEntry&)> visit) {
  std::string::size_type slash = pattern.find_last_of('/');
  // "./" rather than ".", so that the path of each entry below is "./name".
  std::string directory = slash == std::string::npos ? "./" : pattern.substr(0, slash + 1);
  std::string name_pattern = slash == std::string::npos ? pattern : pattern.substr(slash + 1);
  DIR* dir = ::opendir(directory.c_str());
  if (dir == nullptr) return false;
  bool listed = false;
  while (struct dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (!MatchFileName(name_pattern, name)) continue;
    DirectoryEntry item;
    item.name = name;
    struct stat info;
    std::string full = directory + name;
    item.is_directory = ::stat(full.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    listed = true;
    if (!visit(item)) break;
  }
  ::closedir(dir);
  return listed;
}

std::optional<FileStamp> StampOfFile(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  FileStamp stamp;
  stamp.size = static_cast<std::uint64_t>(info.st_size);
  stamp.modified = static_cast<std::uint64_t>(info.st_mtim.tv_sec) * 1000000000u +
                   static_cast<std::uint64_t>(info.st_mtim.tv_nsec);
  return stamp;
}

bool CreateDirectories(const std::string& directory) {
  for (std::string::size_type slash = directory.find('/', 1);; slash = directory.find('/', slash + 1)) {
    const std::string part = directory.substr(0, slash);
    if (!part.empty() && ::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) break;
  }
  struct stat info;
  return ::stat(directory.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool CreateNewFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

bool RenameFile(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0;
}

bool RemoveFile(const std::string& path) { return ::unlink(path.c_str()) == 0 || errno == ENOENT; }

std::optional<std::uint64_t> FreeDiskSpace(const std::string& directory) {
  struct statvfs info;
  if (::statvfs(directory.c_str(), &info) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
}

// ---- Directories and paths ----------------------------------------------

std::string ResolveLinks(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::string();
  std::string result = resolved;
  std::free(resolved);
  return result;
}

std::string CurrentDirectory() {
  char buffer[PATH_MAX];
  if (::getcwd(buffer, sizeof buffer) == nullptr) return std::string();
  return buffer;
}

bool ChangeCurrentDirectory(const std::string& path) { return ::chdir(path.c_str()) == 0; }

namespace {

// Lexical normalisation, like GetFullPathNameA: the path need not exist.
std::string NormalizeAbsolute(const std::string& path) {
  std::vector<std::string> parts;
  std::string::size_type start = 0;
  while (start <= path.size()) {
    std::string::size_type end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string out;
  for (const std::string& part : parts) out += "/" + part;
  if (out.empty() || (!path.empty() && path.back() == '/' && out != "/")) out += "/";
  return out;
}

}  // namespace

std::optional<std::string> FullPath(const std::string& path) {
  if (path.empty()) return std::nullopt;
  return NormalizeAbsolute(path[0] == '/' ? path : CurrentDirectory() + "/" + path);
}

char PathListSeparator() { return ':'; }

}  // namespace nxo::platform
