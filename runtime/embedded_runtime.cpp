/*
 * Makes the Java runtime carried in the executable's payload available as a checked copy in the
 * per-user cache room. ReadCarriedRuntime walks the payload archive's central directory, keeps the
 * entries under the runtime prefix and requires their count and total size to match the runtime
 * record. Prepare then holds the copy's in-use lock and checks it cheaply against the marker. Only
 * when that check fails does it take the room's lock, check again, unpack into a per-process
 * ".part" directory, verify the MD5, write the marker last and rename the directory into place.
 * Afterwards, if it can get the room's lock, it removes leftover parts and other runtimes unused
 * for the configured days.
 */
#include "runtime/embedded_runtime.h"

#include <cstdint>
#include <string_view>
#include <vector>

#include "cache/cache_room.h"
#include "config/keys.h"
#include "config/payload.h"
#include "config/runtime_entries.h"
#include "platform/cache_files.h"
#include "platform/file_tree.h"
#include "platform/files.h"
#include "platform/handles.h"
#include "platform/processes.h"
#include "support/format.h"
#include "support/inflate.h"
#include "support/md5.h"
#include "support/trail.h"

namespace nxo::runtime {

namespace {

// The room's area for unpacked runtimes.
constexpr std::string_view kRuntimesArea = "runtimes";
// Written last into a copy: its presence says the copy was checked whole.
constexpr const char* kMarkerName = ".nxo-unpacked";
// Fails the build if the marker name differs from the one the config code knows, so both sides
// look for the same file.
static_assert(config::kUnpackedMarkerName == kMarkerName);
constexpr const char* kPartSuffix = ".part";
// Deep enough for any runtime's tree; RemoveDirectoryTree stops below.
constexpr int kTreeDepth = 32;
// 86400 seconds, used to turn the configured days into an age in seconds.
constexpr std::uint64_t kSecondsPerDay = 24 * 60 * 60;

// The fixed part of a ZIP central directory file header, before its name, extra field and comment.
constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::uint32_t kCentralHeaderSignature = 0x02014b50;
// In ZIP this value means the real field is in a ZIP64 extra field, which this code does not read,
// so such entries are rejected.
constexpr std::uint32_t kZip64Placeholder = 0xFFFFFFFF;

// Little-endian reads: bytes {0x34, 0x12} give 0x1234.
unsigned Le16(const unsigned char* p) { return p[0] | (p[1] << 8); }
std::uint32_t Le32(const unsigned char* p) {
  // p[3] is widened before the shift so the top byte does not land in the sign bit of an int.
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// One runtime file as listed in the central directory; a mode of 0 from RuntimeFileMode makes the
// entry unusable.
struct RuntimeFile {
  std::string relative;  // below the runtime's home, "/" separated
  unsigned mode = 0;
  config::ArchiveEntry entry;
};

// The runtime the payload carries, as its central directory lists it.
struct CarriedRuntime {
  // Kept open after reading the directory, because UnpackFile reads entry data through it later.
  platform::RandomAccessFile file;
  std::uint64_t archive_start = 0;
  std::string directory;
  config::RuntimeRecord record;
  // The record's exact bytes, kept because the marker is compared with them byte for byte.
  std::string record_text;
  std::vector<RuntimeFile> files;
};

// Every step of |relative| is a plain file name: no entry can reach out of
// the runtime's home.
bool IsPlainRelativePath(std::string_view relative) {
  // Checks every "/"-separated step, including empty ones such as the one in "a//b"; "bin/java"
  // checks "bin" and then "java".
  for (std::size_t at = 0; at <= relative.size();) {
    std::size_t end = relative.find('/', at);
    if (end == std::string_view::npos) end = relative.size();
    if (!cache::IsPlainFileName(relative.substr(at, end - at))) return false;
    at = end + 1;
  }
  return true;
}

bool OpenPayload(const config::LaunchConfig& config, CarriedRuntime& runtime) {
  const std::uint32_t length = config::RecordedArchiveLength();
  // A non-positive position or an empty recorded archive means the payload carries no archive,
  // which Prepare reports as kAbsent.
  if (config.PayloadPosition() <= 0 || length == 0) return false;
  if (!runtime.file.Open(config.ImagePath())) return false;
  // The payload starts with a digest of kDigestSize bytes, and the archive follows it.
  runtime.archive_start = static_cast<std::uint64_t>(config.PayloadPosition()) + config::kDigestSize;
  return config::ReadArchiveDirectory(runtime.file, runtime.archive_start, length, length, runtime.directory);
}

// Reads the record and the runtime's entries from the directory; false
// when there are none, or they do not agree with the record.
bool ReadCarriedRuntime(const config::LaunchConfig& config, CarriedRuntime& runtime) {
  if (!OpenPayload(config, runtime)) return false;
  config::ArchiveEntry record_entry;
  if (!config::FindArchiveEntry(runtime.directory, config::kRuntimeRecordEntry, record_entry)) return false;
  // The record must be stored uncompressed (method 0), readable and parsable; any failure counts
  // as damage rather than absence.
  if (record_entry.method != 0 ||
      !config::ReadArchiveEntryData(runtime.file, runtime.archive_start, config::RecordedArchiveLength(),
                                    record_entry, runtime.record_text) ||
      !config::ParseRuntimeRecord(runtime.record_text, runtime.record)) {
    NXO_TRAIL("runtime", "the payload's runtime record is damaged");
    return false;
  }
  const std::string_view directory = runtime.directory;
  const auto* d = reinterpret_cast<const unsigned char*>(directory.data());
  std::uint64_t bytes = 0;
  // Walks the headers while at least 46 bytes remain and the signature matches, so the walk stops
  // at the end-of-directory record. Because next never exceeds the size, the subtraction cannot
  // wrap.
  for (std::size_t at = 0; directory.size() - at >= kCentralHeaderSize && Le32(d + at) == kCentralHeaderSignature;) {
    const unsigned char* h = d + at;
    const std::size_t name_length = Le16(h + 28);
    // Lengths of the name, extra field and comment sit at offsets 28, 30 and 32. For a 20-byte
    // name with no extra field or comment, the next header starts 66 bytes on.
    const std::size_t next = at + kCentralHeaderSize + name_length + Le16(h + 30) + Le16(h + 32);
    // A header whose variable part runs past the end of the directory ends the walk.
    if (next > directory.size()) break;
    const std::string_view name = directory.substr(at + kCentralHeaderSize, name_length);
    at = next;
    // Skips entries outside the runtime prefix, and directory entries, which end with "/".
    if (name.substr(0, config::kRuntimeEntryPrefix.size()) != config::kRuntimeEntryPrefix || name.back() == '/')
      continue;
    RuntimeFile file;
    file.relative.assign(name.substr(config::kRuntimeEntryPrefix.size()));
    // Takes the external attributes (offset 38), method (10), compressed size (20), size (24) and
    // local header offset (42).
    file.mode = config::RuntimeFileMode(Le32(h + 38));
    file.entry.method = Le16(h + 10);
    file.entry.compressed_size = Le32(h + 20);
    file.entry.size = Le32(h + 24);
    file.entry.local_header = Le32(h + 42);
    // One bad entry fails the whole runtime instead of being skipped, because the count check
    // below would fail anyway.
    if (!IsPlainRelativePath(file.relative) || file.mode == 0 || file.entry.size == kZip64Placeholder ||
        file.entry.compressed_size == kZip64Placeholder || file.entry.local_header == kZip64Placeholder) {
      NXO_TRAIL("runtime", "the payload's runtime entry %s cannot be unpacked", file.relative.c_str());
      return false;
    }
    // Summed in 64 bits, so many 32-bit sizes cannot overflow.
    bytes += file.entry.size;
    runtime.files.push_back(std::move(file));
  }
  if (runtime.files.size() != runtime.record.files || bytes != runtime.record.bytes) {
    NXO_TRAIL("runtime", "the payload's runtime entries do not match its record");
    return false;
  }
  return true;
}

// ---- Checks ----------------------------------------------------------------------

// Checks each directory of |relative| below |home| once: |checked| holds the
// directories seen so far.
bool DirectoriesArePrivate(const std::string& home, const std::string& relative, std::vector<std::string>& checked) {
  // Each slash ends a directory. "lib/server/libjvm.so" checks home+"lib" and then
  // home+"lib/server", each only once across all files.
  for (std::size_t slash = relative.find('/'); slash != std::string::npos; slash = relative.find('/', slash + 1)) {
    const std::string directory = home + relative.substr(0, slash);
    bool seen = false;
    for (const std::string& done : checked) seen = seen || done == directory;
    if (seen) continue;
    if (platform::CheckPrivateEntry(directory, platform::EntryKind::kDirectory) != platform::PrivacyCheck::kPrivate) {
      NXO_TRAIL("cache", "%s is not the user's own directory alone", directory.c_str());
      return false;
    }
    checked.push_back(directory);
  }
  return true;
}

// The check of later starts: the marker, written last, holds the record;
// each file has its size and was written no later than the marker; each
// entry is the user's own and open to nobody else.
bool CopyIsUsable(const cache::CacheRoom& room, const std::string& home, const CarriedRuntime& runtime) {
  // home ends with "/", as Prepare passes it.
  const std::string marker = home + kMarkerName;
  if (room.CheckFile(marker) != cache::CacheStatus::kReady) return false;
  const std::optional<platform::FileStamp> marker_stamp = platform::StampOfFile(marker);
  std::string marker_text;
  // The size is compared first, so the read is limited to the record's length, and the contents
  // must then equal the record exactly.
  if (!marker_stamp || marker_stamp->size != runtime.record_text.size() ||
      platform::ReadSmallRegularFile(marker, runtime.record_text.size(), marker_text) != platform::SmallFileResult::kRead ||
      marker_text != runtime.record_text) {
    NXO_TRAIL("cache", "%s does not hold this runtime's record", marker.c_str());
    return false;
  }
  std::vector<std::string> checked;
  for (const RuntimeFile& file : runtime.files) {
    const std::string path = home + file.relative;
    if (!DirectoriesArePrivate(home, file.relative, checked)) return false;
    if (platform::CheckPrivateEntry(path, platform::EntryKind::kFile) != platform::PrivacyCheck::kPrivate) {
      NXO_TRAIL("cache", "%s is missing or not the user's own file alone", path.c_str());
      return false;
    }
    const std::optional<platform::FileStamp> stamp = platform::StampOfFile(path);
    // A file modified later than the marker counts as changed. An equal time passes.
    if (!stamp || stamp->size != file.entry.size || stamp->modified > marker_stamp->modified) {
      NXO_TRAIL("cache", "%s was changed after the copy was checked", path.c_str());
      return false;
    }
  }
  return true;
}

// The check before first use: the files on disk against the digest.
bool CopyMatchesDigest(const std::string& home, const CarriedRuntime& runtime) {
  // Hashes each file's header and then its contents, in central directory order. The result must
  // equal the record's digest for the copy to count as matching.
  Md5 md5;
  for (const RuntimeFile& file : runtime.files) {
    const std::string path = home + file.relative;
    const std::string header = config::RuntimeDigestHeader(file.relative, file.mode, file.entry.size);
    md5.Update(reinterpret_cast<const unsigned char*>(header.data()), header.size());
    // A zero-length file contributes only its header, so here it only needs a size of 0 on disk.
    if (file.entry.size == 0) {
      const std::optional<platform::FileStamp> stamp = platform::StampOfFile(path);
      if (!stamp || stamp->size != 0) return false;
      continue;
    }
    platform::MappedFile copy;
    if (!copy.Open(path) || copy.Size() != file.entry.size) return false;
    md5.Update(copy.Data(), copy.Size());
  }
  unsigned char digest[Md5::kDigestSize];
  md5.Final(digest);
  return cache::ContentKey(digest) == runtime.record.digest;
}

// ---- Unpacking -------------------------------------------------------------------

bool WriteNewFile(const std::string& path, std::string_view bytes) {
  const platform::NativeHandle handle = platform::CreatePrivateFile(path);
  if (handle == platform::kInvalidHandle) return false;
  const bool written = platform::WriteToHandle(handle, bytes.data(), bytes.size());
  // The handle is closed whether or not the write succeeded.
  platform::CloseNativeHandle(handle);
  return written;
}

// Makes every directory of |relative| below |root|, for the user alone.
bool MakeDirectoriesOf(const std::string& root, const std::string& relative, std::vector<std::string>& made) {
  for (std::size_t slash = relative.find('/'); slash != std::string::npos; slash = relative.find('/', slash + 1)) {
    const std::string directory = root + relative.substr(0, slash);
    bool seen = false;
    // |made| is shared across all files of one unpack, so a directory holding several files is
    // created only once.
    for (const std::string& done : made) seen = seen || done == directory;
    if (seen) continue;
    if (!platform::CreatePrivateDirectory(directory)) return false;
    made.push_back(directory);
  }
  return true;
}

// One file of the runtime into |root|, inflated and checked for its size,
// with its permission bits (never writable by others).
cache::CacheStatus UnpackFile(const CarriedRuntime& runtime, const RuntimeFile& file, const std::string& root,
                              std::vector<std::string>& made) {
  std::string stored, bytes;
  if (!config::ReadArchiveEntryData(runtime.file, runtime.archive_start, config::RecordedArchiveLength(), file.entry,
                                    stored)) {
    NXO_TRAIL("runtime", "%s: not readable from the payload", file.relative.c_str());
    return cache::CacheStatus::kMismatch;
  }
  // Method 8 (deflate) is inflated to the recorded size, and method 0 must already have that size.
  // Data problems give kMismatch, while write problems below give kUnavailable.
  if (file.entry.method == 8) {
    const InflateResult inflated = Inflate(stored, file.entry.size, bytes);
    if (inflated != InflateResult::kOk) {
      NXO_TRAIL("runtime", "%s: %s", file.relative.c_str(), InflateResultText(inflated));
      return cache::CacheStatus::kMismatch;
    }
  } else if (file.entry.method == 0 && stored.size() == file.entry.size) {
    bytes.swap(stored);
  } else {
    NXO_TRAIL("runtime", "%s: stored with method %u", file.relative.c_str(), file.entry.method);
    return cache::CacheStatus::kMismatch;
  }
  const std::string path = root + file.relative;
  if (!MakeDirectoriesOf(root, file.relative, made) || !WriteNewFile(path, bytes) ||
      !platform::SetFileMode(path, file.mode & 0755)) {
    NXO_TRAIL("runtime", "%s: cannot be written", path.c_str());
    return cache::CacheStatus::kUnavailable;
  }
  return cache::CacheStatus::kReady;
}

// Removes the unfinished copies in |area|: the room's lock is held, so no
// start is writing one.
void RemoveDeadParts(const std::string& area) {
  std::vector<std::string> parts;
  // Matches "<area>*.part", which covers every process's unfinished copy, not only this one's.
  platform::ListDirectory(area + "*" + kPartSuffix, [&](const platform::DirectoryEntry& entry) {
    if (entry.name != "." && entry.name != "..") parts.push_back(entry.name);
    return true;
  });
  for (const std::string& part : parts) {
    NXO_TRAIL("cache", "removing the unfinished copy %s%s", area.c_str(), part.c_str());
    platform::RemoveDirectoryTree(area + part, kTreeDepth);
  }
}

// Unpacks the runtime into a private directory of this process, checks it
// against the digest, writes the marker and renames it to |home| (without
// its trailing "/"). The room's lock is held.
cache::CacheStatus UnpackAndPublish(const CarriedRuntime& runtime, const std::string& area, const std::string& home) {
  RemoveDeadParts(area);
  const std::optional<std::uint64_t> space = platform::FreeDiskSpace(area);
  // When the free space cannot be found out, unpacking goes ahead.
  if (space && *space < runtime.record.bytes) {
    NXO_TRAIL("runtime", "%llu bytes free in %s; the runtime needs %llu", static_cast<unsigned long long>(*space),
              area.c_str(), static_cast<unsigned long long>(runtime.record.bytes));
    return cache::CacheStatus::kUnavailable;
  }
  // For example "<area><digest>.4321.part": the process id keeps the copies of different processes
  // apart.
  const std::string part =
      area + runtime.record.digest + FormatText(".%ld", static_cast<long>(platform::CurrentProcessId())) + kPartSuffix;
  // The directory must also pass the privacy check after creation.
  if (!platform::CreatePrivateDirectory(part) ||
      platform::CheckPrivateEntry(part, platform::EntryKind::kDirectory) != platform::PrivacyCheck::kPrivate) {
    NXO_TRAIL("runtime", "cannot make %s", part.c_str());
    return cache::CacheStatus::kUnavailable;
  }
  const std::string root = part + "/";
  std::vector<std::string> made;
  cache::CacheStatus status = cache::CacheStatus::kReady;
  for (const RuntimeFile& file : runtime.files) {
    status = UnpackFile(runtime, file, root, made);
    if (status != cache::CacheStatus::kReady) break;
  }
  // Each step runs only while every earlier one succeeded, so the marker is written only after the
  // digest matched.
  if (status == cache::CacheStatus::kReady && !CopyMatchesDigest(root, runtime)) {
    NXO_TRAIL("runtime", "the unpacked copy does not match the digest %s", runtime.record.digest.c_str());
    status = cache::CacheStatus::kMismatch;
  }
  if (status == cache::CacheStatus::kReady && !WriteNewFile(root + kMarkerName, runtime.record_text)) {
    NXO_TRAIL("runtime", "cannot write the marker %s%s", root.c_str(), kMarkerName);
    status = cache::CacheStatus::kUnavailable;
  }
  if (status == cache::CacheStatus::kReady && !platform::RenameDirectory(part, home)) {
    NXO_TRAIL("runtime", "cannot rename %s to %s", part.c_str(), home.c_str());
    status = cache::CacheStatus::kUnavailable;
  }
  // Any failure removes the part directory, so no unfinished copy stays behind under its own name.
  if (status != cache::CacheStatus::kReady) platform::RemoveDirectoryTree(part, kTreeDepth);
  return status;
}

// ---- Bounds ----------------------------------------------------------------------

bool IsDigestName(std::string_view name) {
  // 32 lowercase hex characters, the form of an MD5 digest name, so ".part" directories and other
  // entries are never taken for runtimes.
  if (name.size() != 32) return false;
  for (char c : name)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// Removes the runtimes in |area| other than |own| that no start has used for
// |days| and that no running process holds. The room's lock is held.
void RemoveUnusedRuntimes(const std::string& area, const std::string& own, unsigned days) {
  std::vector<std::string> names;
  platform::ListDirectory(area + "*", [&](const platform::DirectoryEntry& entry) {
    if (entry.is_directory && IsDigestName(entry.name) && entry.name != own) names.push_back(entry.name);
    return true;
  });
  for (const std::string& name : names) {
    const std::string lock = cache::CacheRoom::InUseLockOf(area + name);
    // The age comes from the lock file's write time, or else the directory's. A copy of unknown
    // age is kept. With 30 days the bound is 2592000 seconds.
    std::optional<std::uint64_t> age = platform::SecondsSinceWritten(lock);
    if (!age) age = platform::SecondsSinceWritten(area + name);
    if (!age || *age < std::uint64_t{days} * kSecondsPerDay) continue;
    // A process that runs it holds the lock shared: then it stays.
    const platform::NativeHandle held = cache::CacheRoom::TakeUnused(area + name);
    if (held == platform::kInvalidHandle) continue;
    NXO_TRAIL("cache", "removing the runtime %s%s, unused for %llu days", area.c_str(), name.c_str(),
              static_cast<unsigned long long>(*age / kSecondsPerDay));
    platform::RemoveDirectoryTree(area + name, kTreeDepth);
    platform::ReleaseFileLock(held);
  }
}

}  // namespace

EmbeddedRuntime::~EmbeddedRuntime() { platform::ReleaseFileLock(in_use_); }

EmbeddedRuntime& EmbeddedRuntime::operator=(EmbeddedRuntime&& other) noexcept {
  if (this == &other) return *this;
  // Releases this object's own hold before taking over the other's handle.
  platform::ReleaseFileLock(in_use_);
  prepared_ = other.prepared_;
  state_ = other.state_;
  home_ = std::move(other.home_);
  support_module_ = std::move(other.support_module_);
  failed_directory_ = std::move(other.failed_directory_);
  in_use_ = other.in_use_;
  // Resets the other object to a fresh, unprepared state with an invalid handle, so only this
  // object keeps the hold.
  other.in_use_ = platform::kInvalidHandle;
  other.prepared_ = false;
  other.state_ = EmbeddedRuntimeState::kAbsent;
  return *this;
}

EmbeddedRuntimeState EmbeddedRuntime::Prepare(const config::LaunchConfig& config, const std::string& cache_location) {
  // Runs once: later calls return the stored outcome without checking again.
  if (prepared_) return state_;
  prepared_ = true;
  CarriedRuntime runtime;
  // No runtime, or a damaged record, gives kAbsent. From here on, every early return gives
  // kFailed.
  if (!ReadCarriedRuntime(config, runtime)) return state_ = EmbeddedRuntimeState::kAbsent;
  state_ = EmbeddedRuntimeState::kFailed;
  // failed_directory_ narrows as each step succeeds: first the cache location, then the room's
  // root, then the runtimes area.
  failed_directory_ = cache_location.empty() ? std::string("(no per-user cache directory is set)") : cache_location;
  cache::CacheRoom room;
  std::string area;
  if (room.Open(cache_location) != cache::CacheStatus::kReady) return state_;
  failed_directory_ = room.Root();
  if (room.EnterFolder(kRuntimesArea, "", area) != cache::CacheStatus::kReady) return state_;
  failed_directory_ = area;
  const std::string& digest = runtime.record.digest;
  const std::string home = area + digest;
  // In use before it is checked, so that no other start removes it between.
  in_use_ = room.HoldInUse(home);
  if (in_use_ == platform::kInvalidHandle) {
    NXO_TRAIL("runtime", "cannot hold %s", cache::CacheRoom::InUseLockOf(home).c_str());
    return state_;
  }
  // Declared outside the check, so a lock taken for unpacking is still held for the cleanup below.
  cache::CacheLock lock;
  // First an unlocked check, then the same check under the room's lock, because another start may
  // have finished the copy while this one waited.
  if (!CopyIsUsable(room, home + "/", runtime)) {
    // Starts at the same time take turns; the one after finds the copy made.
    if (room.Lock(lock) != cache::CacheStatus::kReady) return state_;
    if (!CopyIsUsable(room, home + "/", runtime)) {
      // Anything at home other than a missing entry is removed before unpacking; if that removal
      // fails, preparation fails.
      if (platform::CheckPrivateEntry(home, platform::EntryKind::kDirectory) != platform::PrivacyCheck::kMissing) {
        NXO_TRAIL("runtime", "the copy %s is not usable; unpacking it anew", home.c_str());
        if (!platform::RemoveDirectoryTree(home, kTreeDepth)) return state_;
      }
      NXO_TRAIL("runtime", "unpacking %llu files (%llu bytes) into %s", static_cast<unsigned long long>(runtime.files.size()),
                static_cast<unsigned long long>(runtime.record.bytes), home.c_str());
      if (UnpackAndPublish(runtime, area, home) != cache::CacheStatus::kReady) return state_;
      // The published copy must pass the same check later starts will make before it is used.
      if (!CopyIsUsable(room, home + "/", runtime)) return state_;
      NXO_TRAIL("runtime", "unpacked");
    }
  }
  // Home() ends with "/", unlike the home used for locking and renaming.
  home_ = home + "/";
  support_module_ = runtime.record.support_module;
  state_ = EmbeddedRuntimeState::kReady;
  NXO_TRAIL("runtime", "the carried runtime is %s", home_.c_str());
  // The bound on the area, when no other start is busy in the room.
  if (lock.Held() || room.Lock(lock, 0) == cache::CacheStatus::kReady) {
    RemoveDeadParts(area);
    RemoveUnusedRuntimes(area, digest, config::keys::RuntimeCacheDays(config));
  }
  return state_;
}

}  // namespace nxo::runtime
