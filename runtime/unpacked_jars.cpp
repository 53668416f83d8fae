#include "runtime/unpacked_jars.h"

#include <string_view>
#include <vector>

#include "cache/cache_room.h"
#include "config/payload.h"
#include "config/zip_directory.h"
#include "platform/files.h"
#include "platform/handles.h"
#include "support/bytes.h"
#include "support/md5.h"
#include "support/trail.h"

namespace nxo::runtime {

namespace {

constexpr std::string_view kLibraryFolder = "BOOT-INF/lib/";
using config::zip::kCentralHeaderSize;
using config::zip::kUnpackExtraTag;
constexpr std::uint32_t kCentralHeaderSignature = config::zip::kCentralSignature;
constexpr std::size_t kDigestSize = 16;
// The room's area for unpacked jars.
constexpr std::string_view kJarsArea = "jars";


// One marked jar: its entry name and the MD5 the packer recorded.
struct MarkedJar {
  std::string entry;
  unsigned char digest[kDigestSize];
};

// The MD5 in the "NX" field of an extra block; false when there is none.
bool FindMark(std::string_view extra, unsigned char (&digest)[kDigestSize]) {
  const auto* p = reinterpret_cast<const unsigned char*>(extra.data());
  for (std::size_t at = 0; at + 4 <= extra.size();) {
    const std::size_t size = ReadLe16(p + at + 2);
    if (at + 4 + size > extra.size()) return false;
    if (ReadLe16(p + at) == kUnpackExtraTag && size == kDigestSize) {
      for (std::size_t i = 0; i < kDigestSize; ++i) digest[i] = p[at + 4 + i];
      return true;
    }
    at += 4 + size;
  }
  return false;
}

// The marked jars that the central directory |directory| lists.
std::vector<MarkedJar> MarkedJars(std::string_view directory) {
  std::vector<MarkedJar> jars;
  const auto* d = reinterpret_cast<const unsigned char*>(directory.data());
  for (std::size_t at = 0; directory.size() - at >= kCentralHeaderSize && ReadLe32(d + at) == kCentralHeaderSignature;) {
    const std::size_t name_length = ReadLe16(d + at + 28);
    const std::size_t extra_length = ReadLe16(d + at + 30);
    const std::size_t next = at + kCentralHeaderSize + name_length + extra_length + ReadLe16(d + at + 32);
    if (next > directory.size()) break;
    MarkedJar jar;
    jar.entry = std::string(directory.substr(at + kCentralHeaderSize, name_length));
    if (extra_length != 0 && jar.entry.compare(0, kLibraryFolder.size(), kLibraryFolder) == 0 &&
        FindMark(directory.substr(at + kCentralHeaderSize + name_length, extra_length), jar.digest))
      jars.push_back(std::move(jar));
    at = next;
  }
  return jars;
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

// Whether the copy at |path| is the room's own and holds the marked bytes.
bool CopyIsIntact(const cache::CacheRoom& room, const std::string& path, const MarkedJar& jar) {
  if (room.CheckFile(path) != cache::CacheStatus::kReady) return false;
  platform::MappedFile copy;
  if (!copy.Open(path)) return false;
  const bool intact =
      DigestMatches(std::string_view(reinterpret_cast<const char*>(copy.Data()), copy.Size()), jar.digest);
  if (!intact) NXO_TRAIL("cache", "%s does not hold the bytes its name promises", path.c_str());
  return intact;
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

// The checked copy of |jar| in the room, published when missing or
// changed; empty when there is none to use.
std::string CopyOf(const cache::CacheRoom& room, const Payload& payload, const MarkedJar& jar,
                   const std::string& executable_key, cache::CacheLock& lock) {
  const std::string name = jar.entry.substr(kLibraryFolder.size());
  if (!cache::IsPlainFileName(name)) {
    NXO_TRAIL("cache", "%s: not a plain file name; the nested jar is read", jar.entry.c_str());
    return std::string();
  }
  std::string folder;
  if (room.EnterFolder(kJarsArea, executable_key + "-" + cache::ContentKey(jar.digest), folder) !=
      cache::CacheStatus::kReady)
    return std::string();
  const std::string path = folder + name;
  if (CopyIsIntact(room, path, jar)) return path;
  // Starts at the same time take turns; the one after finds the copy made.
  if (!lock.Held() && room.Lock(lock) != cache::CacheStatus::kReady) return std::string();
  if (CopyIsIntact(room, path, jar)) return path;
  NXO_TRAIL("cache", "unpacking %s into %s", jar.entry.c_str(), folder.c_str());
  if (PublishJar(room, payload, jar, folder, name) != cache::CacheStatus::kReady) return std::string();
  return CopyIsIntact(room, path, jar) ? path : std::string();
}

}  // namespace

std::string UnpackMarkedJars(const config::LaunchConfig& config, const std::string& cache_location) {
  Payload payload;
  if (!OpenPayload(config, payload)) return std::string();
  const std::vector<MarkedJar> jars = MarkedJars(payload.directory);
  if (jars.empty()) return std::string();
  // The room is opened only for an application that has jars to unpack.
  cache::CacheRoom room;
  if (room.Open(cache_location) != cache::CacheStatus::kReady) {
    NXO_TRAIL("cache", "no room for the jars to unpack; the nested jars are read");
    return std::string();
  }
  const std::string executable_key = cache::ExecutableKey(config.ExecutablePath());
  std::vector<std::string> kept;
  std::string copies;
  cache::CacheLock lock;
  for (const MarkedJar& jar : jars) {
    kept.push_back(executable_key + "-" + cache::ContentKey(jar.digest));
    const std::string copy = CopyOf(room, payload, jar, executable_key, lock);
    if (copy.empty()) continue;
    if (!copies.empty()) copies.push_back(platform::PathListSeparator());
    copies += copy;
  }
  // Copies of this executable's other builds go; other executables' stay.
  std::string area;
  if (room.EnterFolder(kJarsArea, "", area) == cache::CacheStatus::kReady) {
    room.KeepOnly(area, [&](std::string_view folder) {
      if (folder.compare(0, executable_key.size() + 1, executable_key + "-") != 0) return true;
      for (const std::string& name : kept)
        if (folder == name) return true;
      return false;
    });
  }
  return copies;
}

}  // namespace nxo::runtime
