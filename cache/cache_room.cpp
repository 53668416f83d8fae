/*
 * Keeps the per-user cache room below "<location>/nxo/" and checks every path in it before use.
 * Open checks the directories above the room, makes its root private and stores it in root_;
 * EnterFolder, CheckFile, Lock, Publish and KeepOnly refuse to work while root_ is empty.
 * EnterFolder makes area and key folders, and CheckWay walks each step from the root down. Publish
 * writes a per-process ".part" file and renames it into place, while Lock takes room.lock so
 * starts fill the room one at a time. HoldInUse and TakeUnused pair a shared and an exclusive lock
 * on "<entry>.lock", so an entry can be taken for removal only while no start holds it.
 */
#include "cache/cache_room.h"

#include <charconv>
#include <cstdint>
#include <vector>

#include "platform/cache_files.h"
#include "platform/file_tree.h"
#include "platform/files.h"
#include "platform/handles.h"
#include "platform/processes.h"
#include "support/bytes.h"
#include "support/format.h"
#include "support/path.h"
#include "support/trail.h"

namespace nxo::cache {

namespace {

// The room's directory name below the user cache location, the file in the root that Lock holds,
// and the ending of the temporary files that Publish writes and RemoveDeadParts looks for.
constexpr std::string_view kRoomName = "nxo";
constexpr std::string_view kLockName = "room.lock";
constexpr std::string_view kPartSuffix = ".part";

// Words for the trail that say why an entry was not used. The return after the switch covers a
// value outside the enumeration.
const char* PrivacyText(platform::PrivacyCheck check) {
  switch (check) {
    case platform::PrivacyCheck::kPrivate: return "private";
    case platform::PrivacyCheck::kMissing: return "missing";
    case platform::PrivacyCheck::kLink: return "a link";
    case platform::PrivacyCheck::kWrongKind: return "of the wrong kind";
    case platform::PrivacyCheck::kNotOwned: return "another user's";
    case platform::PrivacyCheck::kOpenToOthers: return "writable by others";
    case platform::PrivacyCheck::kUnknown: return "of unknown owner";
  }
  return "unknown";
}

// The status a failed check gives: a missing entry cannot be used, anything
// else that is not private must not be.
CacheStatus StatusOfCheck(platform::PrivacyCheck check) {
  return check == platform::PrivacyCheck::kMissing ? CacheStatus::kUnavailable : CacheStatus::kRefused;
}

// Logs why |path| is not used and maps the check to a status: kMissing gives kUnavailable, every
// other result gives kRefused. Callers reach it only with a result other than kPrivate.
CacheStatus Refuse(const std::string& path, platform::PrivacyCheck check) {
  NXO_TRAIL("cache", "%s is %s; not used", path.c_str(), PrivacyText(check));
  return StatusOfCheck(check);
}

// Drops trailing separators but keeps a single character, so "/home/u/.cache//" becomes
// "/home/u/.cache" while "/" stays "/".
std::string WithoutTrailingSeparator(std::string path) {
  while (path.size() > 1 && IsPathSeparator(path.back())) path.pop_back();
  return path;
}

// The directories that hold |location|, nearest first, up to the root of
// its file system.
bool AncestorsTrusted(const std::string& location) {
  // The walk starts with |location| itself, so "/home/u/.cache" is checked before its parents. Any
  // result other than kPrivate or kMissing refuses the whole room.
  std::string directory = WithoutTrailingSeparator(location);
  while (!directory.empty()) {
    const platform::PrivacyCheck check = platform::CheckTrustedAncestor(directory);
    // What is missing is made below what is there, for the user alone.
    if (check != platform::PrivacyCheck::kPrivate && check != platform::PrivacyCheck::kMissing) {
      NXO_TRAIL("cache", "%s above the cache is %s", directory.c_str(), PrivacyText(check));
      return false;
    }
    const std::string parent = DirectoryPart(WithoutTrailingSeparator(directory));
    // The walk ends when no parent is left, or when the parent is no shorter or trims back to the
    // same path. That happens at the root of the file system and keeps the loop from running
    // forever there.
    if (parent.empty() || parent.size() >= directory.size()) break;
    const std::string next = WithoutTrailingSeparator(parent);
    if (next == directory) break;
    directory = next;
  }
  return true;
}

// Makes the directory |path| where missing and checks it.
CacheStatus MakePrivateDirectory(const std::string& path) {
  // Checks before creating, so an existing directory is only judged and not remade. After a
  // creation the entry is checked again, so the result rests on what is on disk and not on the
  // creation call alone.
  platform::PrivacyCheck check = platform::CheckPrivateEntry(path, platform::EntryKind::kDirectory);
  if (check == platform::PrivacyCheck::kMissing) {
    // A failed creation gives kUnavailable, not kRefused, so the trail tells a failed creation
    // apart from a refused entry.
    if (!platform::CreatePrivateDirectory(path)) {
      NXO_TRAIL("cache", "cannot create %s", path.c_str());
      return CacheStatus::kUnavailable;
    }
    check = platform::CheckPrivateEntry(path, platform::EntryKind::kDirectory);
  }
  return check == platform::PrivacyCheck::kPrivate ? CacheStatus::kReady : Refuse(path, check);
}

std::string Decimal(std::uint64_t number) {
  char text[24];
  Format(text, sizeof text, "%llu", static_cast<unsigned long long>(number));
  return text;
}

// "<name>.<pid>.part": a temporary file of this process; a process that
// died leaves one behind, which the next publish of that name removes.
std::string PartName(std::string_view name, platform::ProcessId process) {
  // For the name "app.jsa" and process 4312 this gives "app.jsa.4312.part".
  return std::string(name) + "." + Decimal(static_cast<std::uint64_t>(process)) + std::string(kPartSuffix);
}

// Removes "<name>.<pid>.part" files of |folder| whose process has ended.
void RemoveDeadParts(const std::string& folder, std::string_view name) {
  const std::string prefix = std::string(name) + ".";
  // The pattern joins |folder| directly to the name, so |folder| must end with a separator, as
  // EnterFolder's result does. The callback returns true on every entry, so the listing never
  // stops early.
  platform::ListDirectory(folder + prefix + "*" + std::string(kPartSuffix), [&](const platform::DirectoryEntry& entry) {
    const std::string digits =
        entry.name.substr(prefix.size(), entry.name.size() - prefix.size() - kPartSuffix.size());
    // Only all-digit numbers up to 0x7fffffff are taken as process ids; any other matching file is
    // left alone.
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return true;
    long long number = 0;
    const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (parsed.ec != std::errc() || number > 0x7fffffff) return true;
    const auto process = static_cast<platform::ProcessId>(number);
    // This process's own part is skipped here, because Publish handles it itself. Another
    // process's part is removed only when ProcessLifeStamp gives 0 for its id.
    if (process != platform::CurrentProcessId() && platform::ProcessLifeStamp(process) == 0)
      platform::RemoveFile(folder + entry.name);
    return true;
  });
}

}  // namespace

const char* CacheStatusText(CacheStatus status) {
  switch (status) {
    case CacheStatus::kReady: return "ready";
    case CacheStatus::kNoLocation: return "no cache directory";
    case CacheStatus::kRefused: return "refused: not the user's own";
    case CacheStatus::kUnavailable: return "not available";
    case CacheStatus::kBusy: return "busy";
    case CacheStatus::kMismatch: return "content does not match its key";
  }
  return "unknown";
}

// Each path byte is XORed in and multiplied by the prime, then one byte of 0xff closes the field.
// The result prints as 16 zero-padded lower-case hex digits, which fit in 20 bytes with the nul.
// The key depends only on the bytes of the path, so two spellings of one file (another letter case
// or separator) give two keys.
std::string ExecutableKey(const std::string& executable_path) {
  // FNV-1a, 64 bits, with the field ended: the same name the class-data
  // folders have always had.
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (unsigned char byte : executable_path) {
    hash ^= byte;
    hash *= 0x100000001b3ULL;
  }
  hash ^= 0xff;
  hash *= 0x100000001b3ULL;
  char text[20];
  Format(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

std::string ContentKey(const unsigned char (&digest)[16]) {
  return LowerHex(digest, sizeof digest);
}

// Any ".." anywhere is refused, so "a..b" fails as well as "..". The name "jre-17" passes, while
// "x." and "x " do not. EnterFolder and Publish apply this check so that no name leaves the folder
// it is joined to.
bool IsPlainFileName(std::string_view name) {
  if (name.empty() || name.find("..") != std::string_view::npos) return false;
  if (name.back() == '.' || name.back() == ' ') return false;
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7f || c == '/' || c == '\\' || c == ':') return false;
  return true;
}

// Clears the handle after releasing it, so Held() turns false. Lock calls this first, so a lock
// already held is let go before the new one is taken.
void CacheLock::Release() {
  platform::ReleaseFileLock(handle_);
  handle_ = platform::kInvalidHandle;
}

// root_ is cleared first, so a failed Open leaves the room closed even if it was open before. The
// directories above are checked before CreateDirectories runs, so nothing is created below a
// directory that fails the check.
CacheStatus CacheRoom::Open(const std::string& location) {
  root_.clear();
  if (location.empty()) {
    NXO_TRAIL("cache", "the environment names no cache directory");
    return CacheStatus::kNoLocation;
  }
  if (!AncestorsTrusted(location)) return CacheStatus::kRefused;
  if (!platform::CreateDirectories(location)) {
    NXO_TRAIL("cache", "cannot create %s", location.c_str());
    return CacheStatus::kUnavailable;
  }
  // "/home/u/.cache/" gives "/home/u/.cache/nxo". The separator that ends root_ is added only once
  // the root is private.
  const std::string root = WithTrailingSeparator(WithoutTrailingSeparator(location)) + std::string(kRoomName);
  const CacheStatus status = MakePrivateDirectory(root);
  if (status == CacheStatus::kReady) root_ = root + "/";
  return status;
}

CacheStatus CacheRoom::CheckWay(const std::string& path, platform::EntryKind last) const {
  if (root_.empty() || path.compare(0, root_.size(), root_) != 0) return CacheStatus::kUnavailable;
  const std::string root = WithoutTrailingSeparator(root_);
  platform::PrivacyCheck check = platform::CheckPrivateEntry(root, platform::EntryKind::kDirectory);
  if (check != platform::PrivacyCheck::kPrivate) return Refuse(root, check);
  // Walks the path one component at a time. With root_ "/c/nxo/" and path "/c/nxo/cds/ab/f.jsa",
  // it checks "/c/nxo/cds" and "/c/nxo/cds/ab" as directories and "/c/nxo/cds/ab/f.jsa" as |last|.
  for (std::size_t at = root_.size(); at < path.size();) {
    std::size_t end = at;
    while (end < path.size() && !IsPathSeparator(path[end])) ++end;
    // A component is final when it reaches the end or only a trailing separator follows, so
    // "/c/nxo/cds/" checks "/c/nxo/cds" as |last|.
    const bool final = end + 1 >= path.size();
    const std::string step = path.substr(0, end);
    check = platform::CheckPrivateEntry(step, final ? last : platform::EntryKind::kDirectory);
    if (check != platform::PrivacyCheck::kPrivate) return Refuse(step, check);
    at = end + 1;
  }
  return CacheStatus::kReady;
}

CacheStatus CacheRoom::EnterFolder(std::string_view area, std::string_view key, std::string& folder) const {
  folder.clear();
  if (root_.empty()) return CacheStatus::kUnavailable;
  // Both names are checked before any path is built, so neither can reach outside the room. An
  // empty key means the area folder itself.
  if (!IsPlainFileName(area) || (!key.empty() && !IsPlainFileName(key))) return CacheStatus::kRefused;
  std::string path = root_ + std::string(area);
  CacheStatus status = MakePrivateDirectory(path);
  if (status == CacheStatus::kReady && !key.empty()) status = MakePrivateDirectory(path += "/" + std::string(key));
  // MakePrivateDirectory judges only the one directory it makes, so the whole way from the root is
  // checked again before the folder is handed out with its trailing separator.
  if (status == CacheStatus::kReady) status = CheckWay(path, platform::EntryKind::kDirectory);
  if (status == CacheStatus::kReady) folder = path + "/";
  return status;
}

CacheStatus CacheRoom::CheckFile(const std::string& path) const { return CheckWay(path, platform::EntryKind::kFile); }

CacheStatus CacheRoom::Lock(CacheLock& lock, unsigned milliseconds) const {
  lock.Release();
  if (root_.empty()) return CacheStatus::kUnavailable;
  const std::string path = root_ + std::string(kLockName);
  // A missing lock file is allowed; an existing one that is not private is refused without
  // locking. A lock not taken within |milliseconds| gives kBusy.
  const platform::PrivacyCheck check = platform::CheckPrivateEntry(path, platform::EntryKind::kFile);
  if (check != platform::PrivacyCheck::kPrivate && check != platform::PrivacyCheck::kMissing)
    return Refuse(path, check);
  lock.handle_ = platform::AcquireFileLock(path, milliseconds);
  if (!lock.Held()) {
    NXO_TRAIL("cache", "the room's lock was not taken within %u ms", milliseconds);
    return CacheStatus::kBusy;
  }
  return CacheStatus::kReady;
}

CacheStatus CacheRoom::Publish(const std::string& folder, std::string_view name,
                               FunctionRef<bool(platform::NativeHandle)> write) const {
  // Steps run in order: name check, way check, removal of dead parts of this name, removal of a
  // part this process id left, creation, |write|, close, rename. A failed write or rename removes
  // the part, so a file appears under |name| only after |write| reported success.
  if (!IsPlainFileName(name)) {
    NXO_TRAIL("cache", "\"%.*s\" is no plain file name; not published", static_cast<int>(name.size()), name.data());
    return CacheStatus::kRefused;
  }
  const CacheStatus way = CheckWay(folder, platform::EntryKind::kDirectory);
  if (way != CacheStatus::kReady) return way;
  RemoveDeadParts(folder, name);
  const std::string part = folder + PartName(name, platform::CurrentProcessId());
  platform::RemoveFile(part);  // left by an earlier process of this id
  const platform::NativeHandle handle = platform::CreatePrivateFile(part);
  if (handle == platform::kInvalidHandle) {
    NXO_TRAIL("cache", "cannot create %s", part.c_str());
    return CacheStatus::kUnavailable;
  }
  const bool written = write(handle);
  // The handle is closed whether or not |write| succeeded, and before the part is renamed.
  platform::CloseNativeHandle(handle);
  const std::string target = folder + std::string(name);
  if (!written || !platform::RenameFile(part, target)) {
    NXO_TRAIL("cache", "cannot publish %s", target.c_str());
    platform::RemoveFile(part);
    return CacheStatus::kUnavailable;
  }
  return CacheStatus::kReady;
}

platform::NativeHandle CacheRoom::HoldInUse(const std::string& entry) const {
  // Tries to create the lock file and closes it at once. A failure here does not stop the call,
  // since the file may already exist; CheckFile then decides in either case.
  const std::string lock = InUseLockOf(entry);
  const platform::NativeHandle created = platform::CreatePrivateFile(lock);
  if (created != platform::kInvalidHandle) platform::CloseNativeHandle(created);
  if (CheckFile(lock) != CacheStatus::kReady) return platform::kInvalidHandle;
  // A shared lock lets many starts hold one entry together, and it waits up to kLockWaitMs while
  // TakeUnused holds the entry alone. The file is touched only once the lock is held.
  const platform::NativeHandle held = platform::AcquireSharedFileLock(lock, kLockWaitMs);
  if (held != platform::kInvalidHandle) platform::TouchFile(lock);
  return held;
}

// Static and independent of root_: only the lock file itself is checked. The exclusive lock is
// tried with no wait, so it fails at once while any start holds the entry through HoldInUse.
platform::NativeHandle CacheRoom::TakeUnused(const std::string& entry) {
  const std::string lock = InUseLockOf(entry);
  const platform::PrivacyCheck check = platform::CheckPrivateEntry(lock, platform::EntryKind::kFile);
  if (check != platform::PrivacyCheck::kPrivate && check != platform::PrivacyCheck::kMissing)
    return platform::kInvalidHandle;
  return platform::AcquireFileLock(lock, 0);
}

std::string CacheRoom::InUseLockOf(const std::string& entry) { return entry + ".lock"; }

void CacheRoom::KeepOnly(const std::string& area_folder, FunctionRef<bool(std::string_view)> keep) const {
  // Names are gathered first and removed after the listing ends, so the directory is not changed
  // while it is being listed. Only directories other than "." and ".." are offered to |keep|;
  // files in |area_folder| stay.
  if (CheckWay(area_folder, platform::EntryKind::kDirectory) != CacheStatus::kReady) return;
  std::vector<std::string> gone;
  platform::ListDirectory(area_folder + "*", [&](const platform::DirectoryEntry& entry) {
    if (entry.is_directory && entry.name != "." && entry.name != ".." && !keep(entry.name))
      gone.push_back(entry.name);
    return true;
  });
  for (const std::string& name : gone) {
    NXO_TRAIL("cache", "removing %s%s", area_folder.c_str(), name.c_str());
    platform::RemoveDirectoryTree(area_folder + name, 2);
  }
}

}  // namespace nxo::cache
