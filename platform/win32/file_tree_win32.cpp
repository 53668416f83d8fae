// Unpacked trees on Windows: MoveFileEx without replacing, file times, and
// shared byte-range locks. Files carry no permission bits here.
#include <windows.h>

#include "platform/file_tree.h"

namespace nxo::platform {

namespace {

// Joins the two 32-bit halves into one 64-bit count of 100 ns ticks.
std::uint64_t TicksOf(const FILETIME& time) {
  return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

constexpr std::uint64_t kTicksPerSecond = 10000000;  // FILETIME counts 100 ns

}  // namespace

bool RenameDirectory(const std::string& from, const std::string& to) {
  // Without MOVEFILE_REPLACE_EXISTING an existing |to| makes it fail.
  return ::MoveFileExA(from.c_str(), to.c_str(), 0) != FALSE;
}

// Every mode is accepted: the path is left untouched and the call reports success.
bool SetFileMode(const std::string&, unsigned) { return true; }

bool TouchFile(const std::string& path) {
  // The reparse-point flag makes a link itself take the new time, not what it points to.
  HANDLE file = ::CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  FILETIME now;
  ::GetSystemTimeAsFileTime(&now);
  // Null creation and access times leave those as they are; only the last write time becomes now.
  const BOOL set = ::SetFileTime(file, nullptr, nullptr, &now);
  ::CloseHandle(file);
  return set != FALSE;
}

std::optional<std::uint64_t> SecondsSinceWritten(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!::GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
  FILETIME now;
  ::GetSystemTimeAsFileTime(&now);
  const std::uint64_t written = TicksOf(data.ftLastWriteTime), current = TicksOf(now);
  // A write time ahead of the clock gives 0 instead of wrapping; 25,000,000 ticks apart gives 2
  // seconds, rounded down.
  return current > written ? (current - written) / kTicksPerSecond : 0;
}

NativeHandle AcquireSharedFileLock(const std::string& path, unsigned milliseconds) {
  // Only an existing file is opened; unlike the exclusive lock, a missing file fails here rather
  // than being made.
  HANDLE file = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return kInvalidHandle;
  constexpr unsigned kPollMs = 5;
  // Tries every 5 ms, once more after the limit: 12 ms gives tries at 0, 5, 10 and 15; 0 gives one
  // try.
  for (unsigned waited = 0;; waited += kPollMs) {
    OVERLAPPED at = {};
    // Without LOCKFILE_EXCLUSIVE_LOCK the lock is shared.
    if (::LockFileEx(file, LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) return reinterpret_cast<NativeHandle>(file);
    if (waited >= milliseconds) break;
    ::Sleep(kPollMs);
  }
  ::CloseHandle(file);
  return kInvalidHandle;
}

}  // namespace nxo::platform
