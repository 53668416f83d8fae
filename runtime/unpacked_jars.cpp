#include "runtime/unpacked_jars.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "cache/cache_room.h"
#include "config/payload.h"
#include "config/zip_directory.h"
#include "platform/cache_files.h"
#include "platform/files.h"
#include "platform/handles.h"
#include "support/bytes.h"
#include "support/format.h"
#include "support/md5.h"
#include "support/trail.h"

namespace nxo::runtime {

namespace {

constexpr std::string_view kLibraryFolder = "BOOT-INF/lib/";
using config::zip::kCentralHeaderSize;
constexpr std::uint32_t kCentralHeaderSignature = config::zip::kCentralSignature;
constexpr unsigned kUnpackTag = config::zip::kUnpackExtraTag;              // "NX": for the nested loader, and as a file
constexpr unsigned kClassPathFileTag = config::zip::kClassPathFileExtraTag;  // "NF": as a file on the class path only
constexpr std::size_t kDigestSize = 16;
// The room's area for unpacked jars.
constexpr std::string_view kJarsArea = "jars";


enum class Mark {
  kNone,
  kUnpack,         // "NX": the nested loader loads the copy
  kClassPathFile,  // "NF": copied only to be on the JVM's class path
};

// One jar of the payload: its entry name, its mark and the MD5 the packer
// recorded with it.
struct MarkedJar {
  std::string entry;
  Mark mark = Mark::kNone;
  unsigned char digest[kDigestSize] = {};
};

// The mark in an extra block, with its MD5; kNone when there is none.
Mark FindMark(std::string_view extra, unsigned char (&digest)[kDigestSize]) {
  const auto* p = reinterpret_cast<const unsigned char*>(extra.data());
  for (std::size_t at = 0; at + 4 <= extra.size();) {
    const std::size_t size = ReadLe16(p + at + 2);
    if (at + 4 + size > extra.size()) return Mark::kNone;
    const unsigned tag = ReadLe16(p + at);
    if ((tag == kUnpackTag || tag == kClassPathFileTag) && size == kDigestSize) {
      for (std::size_t i = 0; i < kDigestSize; ++i) digest[i] = p[at + 4 + i];
      return tag == kUnpackTag ? Mark::kUnpack : Mark::kClassPathFile;
    }
    at += 4 + size;
  }
  return Mark::kNone;
}

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// The jars of the payload as the central directory |directory| lists them,
// marked or not; |classes_elsewhere| tells whether the nested loader would
// find classes outside them (a classes folder, a web application's), which
// the JVM's class path of jars cannot hold.
struct PayloadJars {
  std::vector<MarkedJar> jars;
  bool classes_elsewhere = false;
};

PayloadJars ListPayloadJars(std::string_view directory) {
  PayloadJars found;
  const auto* d = reinterpret_cast<const unsigned char*>(directory.data());
  for (std::size_t at = 0; directory.size() - at >= kCentralHeaderSize && ReadLe32(d + at) == kCentralHeaderSignature;) {
    const std::size_t name_length = ReadLe16(d + at + 28);
    const std::size_t extra_length = ReadLe16(d + at + 30);
    const std::size_t next = at + kCentralHeaderSize + name_length + extra_length + ReadLe16(d + at + 32);
    if (next > directory.size()) break;
    const std::string_view name = directory.substr(at + kCentralHeaderSize, name_length);
    if (StartsWith(name, "BOOT-INF/classes/") || StartsWith(name, "WEB-INF/")) found.classes_elsewhere = true;
    if (StartsWith(name, kLibraryFolder) && name.size() > kLibraryFolder.size() && name.back() != '/') {
      MarkedJar jar;
      jar.entry = std::string(name);
      if (extra_length != 0)
        jar.mark = FindMark(directory.substr(at + kCentralHeaderSize + name_length, extra_length), jar.digest);
      found.jars.push_back(std::move(jar));
    }
    at = next;
  }
  return found;
}

// Whether this start copies |jar|.
bool IsCopied(const MarkedJar& jar, bool jars_as_files) {
  return jar.mark == Mark::kUnpack || (jars_as_files && jar.mark == Mark::kClassPathFile);
}

// Whether every class the nested loader would find is in a marked jar, so
// that copies of them can be the whole class path; says why not on the
// trail.
bool AllJarsCanBeFiles(const PayloadJars& payload) {
  if (payload.classes_elsewhere) {
    NXO_TRAIL("cache", "classes outside the jars: the nested jars are read instead of files");
    return false;
  }
  for (const MarkedJar& jar : payload.jars) {
    if (jar.mark != Mark::kNone) continue;
    NXO_TRAIL("cache", "%s carries no mark (packed without --jars-as-files): the nested jars are read instead of files",
              jar.entry.c_str());
    return false;
  }
  return true;
}

bool DigestMatches(std::string_view bytes, const unsigned char (&digest)[kDigestSize]) {
  Md5 md5;
  md5.Update(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  unsigned char actual[kDigestSize];
  md5.Final(actual);
  for (std::size_t i = 0; i < kDigestSize; ++i)
    if (actual[i] != digest[i]) return false;
  return true;
}

// Beside each copy, in its folder of one jar, the record of the copy as it
// was when its bytes last matched the mark: size, time written and file
// identity. A later start that finds the copy so reads no byte of it;
// hashing every jar of a large application costs it tens of milliseconds
// on every start. The folder is the user's alone (checked on every use), so
// only the user could change a copy, and a change shows in its record.
constexpr std::string_view kCheckedName = ".nxo-checked";

// The record of the file at |path|; empty when it cannot be asked.
std::string CheckedRecordOf(const std::string& path) {
  const std::optional<platform::FileStamp> stamp = platform::StampOfFile(path);
  platform::FileIdentity identity;
  if (!stamp || !platform::IdentifyFile(path, identity)) return std::string();
  return FormatText("nxo-checked 1\n%llu %llu %llu %llu\n", static_cast<unsigned long long>(stamp->size),
                    static_cast<unsigned long long>(stamp->modified), static_cast<unsigned long long>(identity.volume),
                    static_cast<unsigned long long>(identity.file));
}

std::string CheckedRecordPath(const std::string& folder) { return folder + std::string(kCheckedName); }

// Whether the copy at |path| is the room's own and holds the marked bytes:
// by its record where that still describes it, else by its digest, after
// which the record is written anew.
bool CopyIsIntact(const cache::CacheRoom& room, const std::string& folder, const std::string& name,
                  const MarkedJar& jar) {
  const std::string path = folder + name;
  if (room.CheckFile(path) != cache::CacheStatus::kReady) return false;
  const std::string record = CheckedRecordOf(path);
  std::string recorded;
  if (!record.empty() && room.CheckFile(CheckedRecordPath(folder)) == cache::CacheStatus::kReady &&
      platform::ReadWholeFile(CheckedRecordPath(folder), recorded) && recorded == record)
    return true;
  platform::MappedFile copy;
  if (!copy.Open(path)) return false;
  const bool intact =
      DigestMatches(std::string_view(reinterpret_cast<const char*>(copy.Data()), copy.Size()), jar.digest);
  if (!intact) {
    NXO_TRAIL("cache", "%s does not hold the bytes its name promises", path.c_str());
    return false;
  }
  NXO_TRAIL("cache", "%s matches its digest", path.c_str());
  if (!record.empty() && room.Publish(folder, kCheckedName, [&](platform::NativeHandle handle) {
        return platform::WriteToHandle(handle, record.data(), record.size());
      }) != cache::CacheStatus::kReady)
    NXO_TRAIL("cache", "%s: no record of the check; the next start hashes the copy again", path.c_str());
  return true;
}

// The payload this start reads the jars from.
struct Payload {
  platform::RandomAccessFile file;
  std::uint64_t archive_start = 0;
  std::string directory;
};

bool OpenPayload(const config::LaunchConfig& config, Payload& payload) {
  if (config.PayloadPosition() <= 0 || config::RecordedArchiveLength() == 0) return false;
  if (!payload.file.Open(config.ExecutablePath())) return false;
  payload.archive_start = static_cast<std::uint64_t>(config.PayloadPosition()) + config::kDigestSize;
  return config::ReadArchiveDirectory(payload.file, payload.archive_start, config::RecordedArchiveLength(),
                                      config::RecordedArchiveLength(), payload.directory);
}

// Copies |jar| from the payload into |folder| as |name|, checked against
// its mark before it is written.
cache::CacheStatus PublishJar(const cache::CacheRoom& room, const Payload& payload, const MarkedJar& jar,
                              const std::string& folder, const std::string& name) {
  config::ArchiveEntry entry;
  std::string bytes;
  if (!config::FindArchiveEntry(payload.directory, jar.entry, entry) || entry.method != 0 ||
      !config::ReadArchiveEntryData(payload.file, payload.archive_start, config::RecordedArchiveLength(), entry,
                                    bytes) ||
      bytes.size() != entry.size || !DigestMatches(bytes, jar.digest)) {
    NXO_TRAIL("cache", "%s in the payload is not the jar its mark names", jar.entry.c_str());
    return cache::CacheStatus::kMismatch;
  }
  return room.Publish(folder, name, [&](platform::NativeHandle handle) {
    return platform::WriteToHandle(handle, bytes.data(), bytes.size());
  });
}

// Beside each folder of copies, "<folder>.lock" (the room's in-use lock): a
// start holds it shared from before it checks its copies until the process
// ends, since the JVM opens a class-path jar only when it first needs a
// class of it; a later build of the same executable removes an earlier
// build's copies only when it can hold that lock alone.
void HoldCopiesInUse(const cache::CacheRoom& room, const std::string& area, std::string_view folder_name) {
  const std::string entry = area + std::string(folder_name);
  // Left open on purpose: the system releases it when the process ends.
  if (room.HoldInUse(entry) == platform::kInvalidHandle)
    NXO_TRAIL("cache", "%s: not held in use; a later build may remove these copies",
              cache::CacheRoom::InUseLockOf(entry).c_str());
}

// The checked copy of |jar| in the room, published when missing or
// changed; empty when there is none to use.
std::string CopyOf(const cache::CacheRoom& room, const Payload& payload, const MarkedJar& jar,
                   const std::string& executable_key, const std::string& area, cache::CacheLock& lock) {
  const std::string name = jar.entry.substr(kLibraryFolder.size());
  if (!cache::IsPlainFileName(name) || name == kCheckedName) {
    NXO_TRAIL("cache", "%s: not a plain file name; the nested jar is read", jar.entry.c_str());
    return std::string();
  }
  const std::string folder_name = executable_key + "-" + cache::ContentKey(jar.digest);
  if (!area.empty()) HoldCopiesInUse(room, area, folder_name);
  std::string folder;
  if (room.EnterFolder(kJarsArea, folder_name, folder) != cache::CacheStatus::kReady) return std::string();
  const std::string path = folder + name;
  if (CopyIsIntact(room, folder, name, jar)) return path;
  // Starts at the same time take turns; the one after finds the copy made.
  if (!lock.Held() && room.Lock(lock) != cache::CacheStatus::kReady) return std::string();
  if (CopyIsIntact(room, folder, name, jar)) return path;
  NXO_TRAIL("cache", "unpacking %s into %s", jar.entry.c_str(), folder.c_str());
  if (PublishJar(room, payload, jar, folder, name) != cache::CacheStatus::kReady) return std::string();
  return CopyIsIntact(room, folder, name, jar) ? path : std::string();
}

}  // namespace

PlacedJars PlaceMarkedJars(const config::LaunchConfig& config, const std::string& cache_location,
                           bool jars_as_files) {
  PlacedJars placed;
  Payload payload;
  if (!OpenPayload(config, payload)) {
    if (jars_as_files) NXO_TRAIL("cache", "no payload to copy jars from: the nested jars are read instead of files");
    return placed;
  }
  const PayloadJars listed = ListPayloadJars(payload.directory);
  if (jars_as_files && !AllJarsCanBeFiles(listed)) jars_as_files = false;
  const bool any_copied = std::any_of(listed.jars.begin(), listed.jars.end(),
                                      [&](const MarkedJar& jar) { return IsCopied(jar, jars_as_files); });
  if (!any_copied) return placed;
  // The room is opened only for an application that has jars to copy.
  cache::CacheRoom room;
  if (room.Open(cache_location) != cache::CacheStatus::kReady) {
    NXO_TRAIL("cache", "no room for the jars to copy; the nested jars are read");
    return placed;
  }
  const std::string executable_key = cache::ExecutableKey(config.ExecutablePath());
  std::string area;
  const bool have_area = room.EnterFolder(kJarsArea, "", area) == cache::CacheStatus::kReady;
  std::vector<std::string> kept;
  bool all_files = jars_as_files;
  cache::CacheLock lock;
  for (const MarkedJar& jar : listed.jars) {
    if (!IsCopied(jar, jars_as_files)) continue;
    kept.push_back(executable_key + "-" + cache::ContentKey(jar.digest));
    const std::string copy = CopyOf(room, payload, jar, executable_key, have_area ? area : std::string(), lock);
    if (copy.empty()) {
      if (all_files) NXO_TRAIL("cache", "no copy of %s: the nested jars are read instead of files", jar.entry.c_str());
      all_files = false;
      continue;
    }
    if (jar.mark == Mark::kUnpack) {
      if (!placed.unpacked.empty()) placed.unpacked.push_back(platform::PathListSeparator());
      placed.unpacked += copy;
    }
    if (all_files) placed.class_path_files.push_back(copy);
  }
  if (!all_files) placed.class_path_files.clear();
  // Copies of this executable's other builds go, unless a process of such
  // a build still runs; other executables' stay. The locks of those that go
  // are held until they are gone.
  if (have_area) {
    std::vector<platform::NativeHandle> taken;
    room.KeepOnly(area, [&](std::string_view folder) {
      if (folder.compare(0, executable_key.size() + 1, executable_key + "-") != 0) return true;
      for (const std::string& name : kept)
        if (folder == name) return true;
      const platform::NativeHandle unused = cache::CacheRoom::TakeUnused(area + std::string(folder));
      if (unused == platform::kInvalidHandle) {
        NXO_TRAIL("cache", "%s%.*s: another build still uses these copies; they stay", area.c_str(),
                  static_cast<int>(folder.size()), folder.data());
        return true;
      }
      taken.push_back(unused);
      return false;
    });
    for (const platform::NativeHandle handle : taken) platform::ReleaseFileLock(handle);
  }
  return placed;
}

}  // namespace nxo::runtime
