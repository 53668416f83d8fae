#include <cstring>

#include "support/bytes.h"
#include "tools/nxo/zip_format.h"

namespace nxo::tool::zip {

namespace {

// What an end record says, with the ZIP64 end record's values where it has
// one. |directory_end| is where the central directory ends: the end record,
// or the ZIP64 end record before it.
struct EndValues {
  std::uint64_t count = 0;
  std::uint64_t directory_size = 0;
  std::uint64_t directory_offset = 0;
  std::uint64_t directory_end = 0;
  bool multi_volume = false;
};

// The ZIP64 end record that a locator right before the end record at |end|
// names. The locator's offset counts from the file's start in archives the
// JDK writes standing alone and in the executables nxo writes; where it
// counts from the archive's start instead, the record is found right before
// the locator.
bool FindZip64End(const unsigned char* data, std::uint64_t end, std::uint64_t& record) {
  if (end < kZip64LocatorSize + kZip64EndSize) return false;
  const std::uint64_t locator = end - kZip64LocatorSize;
  if (ReadLe32(data + locator) != kZip64LocatorSignature) return false;
  const std::uint64_t named = ReadLe64(data + locator + 8);
  const std::uint64_t before = locator - kZip64EndSize;
  for (std::uint64_t candidate : {named, before}) {
    if (candidate <= locator - kZip64EndSize && ReadLe32(data + candidate) == kZip64EndSignature) {
      record = candidate;
      return true;
    }
  }
  return false;
}

bool ReadEndValues(const unsigned char* data, std::uint64_t end, EndValues& values) {
  config::zip::EndValues read;
  config::zip::ReadEndRecord(data + end, read);
  const unsigned char* p = data + end;
  values.count = read.count;
  values.directory_size = read.directory_size;
  values.directory_offset = read.directory_offset;
  values.directory_end = end;
  values.multi_volume = ReadLe16(p + 4) != 0 || ReadLe16(p + 6) != 0 || ReadLe16(p + 8) != ReadLe16(p + 10);
  std::uint64_t record = 0;
  if (FindZip64End(data, end, record)) {
    const unsigned char* r = data + record;
    if (config::zip::ApplyZip64EndRecord(r, read) != config::zip::DirectoryDamage::kNone) return false;
    values.count = read.count;
    values.directory_size = read.directory_size;
    values.directory_offset = read.directory_offset;
    values.directory_end = record;
    values.multi_volume = ReadLe32(r + 16) != 0 || ReadLe32(r + 20) != 0;
    return true;
  }
  // Without ZIP64 records, 0xFFFF is just the count 65,535; but no plain
  // archive has a size or offset of 2^32 - 1.
  return values.directory_size != kMax32 && values.directory_offset != kMax32;
}

// The last end record whose central directory checks out. The search covers
// the largest archive comment (65,535 bytes) plus a little: a signed
// executable carries its signature after the archive.
bool FindEndRecord(const unsigned char* data, std::uint64_t size, std::uint64_t& at) {
  if (size < kEndRecordSize) return false;
  const std::uint64_t window = 0xFFFF + 0x10000;
  const std::uint64_t lowest = size - kEndRecordSize > window ? size - kEndRecordSize - window : 0;
  for (std::uint64_t candidate = size - kEndRecordSize + 1; candidate-- > lowest;) {
    const unsigned char* p = data + candidate;
    if (ReadLe32(p) != kEndSignature) continue;
    EndValues values;
    if (!ReadEndValues(data, candidate, values)) continue;
    if (values.directory_size > values.directory_end ||
        values.directory_offset > values.directory_end - values.directory_size)
      continue;
    const std::uint64_t directory = values.directory_end - values.directory_size;
    if (values.count != 0 && (directory + 4 > size || ReadLe32(data + directory) != kCentralSignature))
      continue;
    at = candidate;
    return true;
  }
  return false;
}

}  // namespace

Status ReadDirectory(const unsigned char* data, std::uint64_t size, Directory& directory) {
  std::uint64_t end = 0;
  if (!FindEndRecord(data, size, end)) return Status::Error("no ZIP end-of-central-directory record");
  EndValues values;
  ReadEndValues(data, end, values);
  if (values.multi_volume) return Status::Error("a multi-volume ZIP archive");
  directory.end_record = end;
  directory.tail_length = size - end - kEndRecordSize;
  directory.archive_start = values.directory_end - values.directory_size - values.directory_offset;
  directory.entries.clear();
  // The directory itself is read as the launcher reads it; what only a
  // copy needs (each local header and where its data begins) is checked here.
  const std::uint64_t directory_start = values.directory_end - values.directory_size;
  const std::string_view bytes(reinterpret_cast<const char*>(data + directory_start), values.directory_size);
  config::zip::EndValues walked{values.count, values.directory_size, values.directory_offset};
  Status local = Status::Ok();
  const config::zip::DirectoryDamage damage =
      config::zip::WalkDirectory(bytes, walked, [&](const config::zip::DirectoryEntry& read) {
        if (!local.ok()) return;
        Entry entry;
        static_cast<config::zip::EntryFields&>(entry) = read;
        entry.name.assign(read.name);
        const std::uint64_t at = directory.archive_start + entry.local_offset;
        if (at + kLocalHeaderSize > size || ReadLe32(data + at) != kLocalSignature) {
          local = Status::Error("no local header for " + Quoted(entry.name));
          return;
        }
        entry.data_position = at + kLocalHeaderSize + ReadLe16(data + at + 26) + ReadLe16(data + at + 28);
        if (entry.data_position + entry.compressed_size > size) {
          local = Status::Error("entry " + Quoted(entry.name) + " runs past the end of the file");
          return;
        }
        directory.entries.push_back(std::move(entry));
      });
  if (!local.ok()) return local;
  if (damage != config::zip::DirectoryDamage::kNone)
    return Status::Error(std::string("the archive's ") + config::zip::DescribeDamage(damage));
  return Status::Ok();
}

const char* MethodName(std::uint16_t method) {
  switch (method) {
    case kStored: return "stored";
    case kDeflated: return "deflated";
    default: return "other";
  }
}

}  // namespace nxo::tool::zip
