/*
 * Reads a ZIP archive's end record, its ZIP64 end record and its central directory into 32-bit
 * entry fields, and reports the first problem found as a DirectoryDamage value. ReadEndRecord
 * fills EndValues, ApplyZip64EndRecord may replace them, and WalkDirectory checks the directory's
 * bytes against them and hands each entry to a visitor. Values beyond 32 bits count as damage.
 */
#include "config/zip_directory.h"

#include "support/bytes.h"

namespace nxo::config::zip {

namespace {

std::uint64_t ReadLe64(const unsigned char* p) {
  // The low word comes first, so the bytes 01 00 00 00 02 00 00 00 read as 0x0000000200000001.
  return std::uint64_t{ReadLe32(p)} | std::uint64_t{ReadLe32(p + 4)} << 32;
}

// Replaces the 32-bit fields that hold 2^32 - 1 by the values of the entry's
// ZIP64 extra field, in the order the format gives them. False when a value
// is missing or does not fit 32 bits.
bool ApplyZip64Extra(std::string_view extra, DirectoryEntry& entry) {
  std::uint32_t* fields[] = {&entry.size, &entry.compressed_size, &entry.local_offset};
  const auto* e = reinterpret_cast<const unsigned char*>(extra.data());
  // Each block is a 2-byte tag, a 2-byte data size and that data. A block that runs past the field
  // ends the search, which then fails.
  for (std::size_t at = 0; at + 4 <= extra.size();) {
    const std::uint16_t tag = ReadLe16(e + at), size = ReadLe16(e + at + 2);
    if (at + 4 + size > extra.size()) break;
    if (tag == kZip64ExtraTag) {
      std::uint32_t read = 0;
      // Only fields that hold the placeholder take a value, in the order size, compressed size,
      // local offset. With only compressed_size at 2^32 - 1, the first 8 data bytes are its value.
      for (std::uint32_t* field : fields) {
        if (*field != kMax32) continue;
        if (read + 8 > size) return false;
        const std::uint64_t value = ReadLe64(e + at + 4 + read);
        read += 8;
        // The placeholder value itself is refused too, since it cannot be told apart from a
        // missing value.
        if (value >= kMax32) return false;
        *field = static_cast<std::uint32_t>(value);
      }
      return true;
    }
    at += 4 + size;
  }
  return false;
}

}  // namespace

const char* DescribeDamage(DirectoryDamage damage) {
  switch (damage) {
    case DirectoryDamage::kNone: return "is intact";
    case DirectoryDamage::kNoEndRecord: return "end record is missing";
    case DirectoryDamage::kZip64EndRecord: return "ZIP64 end record is missing or does not match its end record";
    case DirectoryDamage::kOutsideArchive: return "central directory lies outside the archive";
    case DirectoryDamage::kEntryHeader: return "central directory holds a damaged entry header";
    case DirectoryDamage::kEntryCount: return "central directory does not hold the entries its end record counts";
    case DirectoryDamage::kZip64Field: return "central directory holds a damaged ZIP64 field";
    case DirectoryDamage::kEntryOutside: return "central directory places an entry outside the archive";
  }
  // Reached only for a value outside the enumerators, such as one cast from an integer.
  return "is damaged";
}

// record must point to 22 readable bytes: the total entry count is at offset 10, the directory
// size at 12 and its offset at 16.
DirectoryDamage ReadEndRecord(const unsigned char* record, EndValues& values) {
  if (ReadLe32(record) != kEndSignature) return DirectoryDamage::kNoEndRecord;
  values.count = ReadLe16(record + 10);
  values.directory_size = ReadLe32(record + 12);
  values.directory_offset = ReadLe32(record + 16);
  return DirectoryDamage::kNone;
}

DirectoryDamage ApplyZip64EndRecord(const unsigned char* record, EndValues& values) {
  if (ReadLe32(record) != kZip64EndSignature) return DirectoryDamage::kZip64EndRecord;
  const std::uint64_t count = ReadLe64(record + 32);
  const std::uint64_t size = ReadLe64(record + 40);
  const std::uint64_t offset = ReadLe64(record + 48);
  // Where the end record holds a real value rather than the placeholder,
  // both records must say the same.
  if ((values.count != 0xFFFF && values.count != count) ||
      (values.directory_size != kMax32 && values.directory_size != size) ||
      (values.directory_offset != kMax32 && values.directory_offset != offset) ||
      ReadLe64(record + 24) != count)
    return DirectoryDamage::kZip64EndRecord;
  // Replaced only after every check has passed, so on damage values still hold what the end record
  // said.
  values.count = count;
  values.directory_size = size;
  values.directory_offset = offset;
  return DirectoryDamage::kNone;
}

DirectoryDamage WalkDirectory(std::string_view directory, const EndValues& values,
                              FunctionRef<void(const DirectoryEntry&)> visit) {
  const auto* d = reinterpret_cast<const unsigned char*>(directory.data());
  // Each entry takes at least a header: a count beyond that is damage, found
  // before anything is walked.
  if (values.count > directory.size() / kCentralHeaderSize) return DirectoryDamage::kEntryCount;
  std::size_t at = 0;
  for (std::uint64_t i = 0; i < values.count; ++i) {
    // at never exceeds the directory's size, because next is checked against it, so this
    // subtraction cannot wrap.
    if (directory.size() - at < kCentralHeaderSize || ReadLe32(d + at) != kCentralSignature)
      return DirectoryDamage::kEntryHeader;
    const unsigned char* h = d + at;
    const std::size_t name_length = ReadLe16(h + 28), extra_length = ReadLe16(h + 30),
                      comment_length = ReadLe16(h + 32);
    // A header with an 8-byte name, 20 bytes of extra field and no comment takes 46 + 8 + 20 = 74
    // bytes.
    const std::size_t next = at + kCentralHeaderSize + name_length + extra_length + comment_length;
    if (next > directory.size()) return DirectoryDamage::kEntryHeader;
    DirectoryEntry entry;
    entry.flags = ReadLe16(h + 8);
    entry.method = ReadLe16(h + 10);
    entry.dos_time = ReadLe16(h + 12);
    entry.dos_date = ReadLe16(h + 14);
    entry.crc = ReadLe32(h + 16);
    entry.compressed_size = ReadLe32(h + 20);
    entry.size = ReadLe32(h + 24);
    entry.local_offset = ReadLe32(h + 42);
    entry.external_attributes = ReadLe32(h + 38);
    entry.name = directory.substr(at + kCentralHeaderSize, name_length);
    entry.central_extra = directory.substr(at + kCentralHeaderSize + name_length, extra_length);
    if ((entry.compressed_size == kMax32 || entry.size == kMax32 || entry.local_offset == kMax32) &&
        !ApplyZip64Extra(entry.central_extra, entry))
      return DirectoryDamage::kZip64Field;
    // Entries come before the directory: a local header and its data there.
    if (std::uint64_t{entry.local_offset} + kLocalHeaderSize + name_length + entry.compressed_size >
        values.directory_offset)
      return DirectoryDamage::kEntryOutside;
    // visit has already run for earlier entries when a later one turns out damaged; the entry's
    // views point into directory.
    visit(entry);
    at = next;
  }
  // Headers beyond the count: the end record does not count them all.
  if (at != directory.size()) return DirectoryDamage::kEntryCount;
  return DirectoryDamage::kNone;
}

}  // namespace nxo::config::zip
