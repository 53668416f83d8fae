// Payload location and the archive reader. Every input is used twice:
//
// - as a payload the fuzzer builds from it (program image bytes, configuration
//   block, length, digest, a ZIP archive of stored and deflated entries,
//   a tail with lookalike end records), which must be found exactly where it
//   was put, its entries with it;
// - as arbitrary file bytes (the first four bytes the recorded archive
//   length), in which the reader must never read outside the file nor report
//   a payload whose end record does not close an archive of that length.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "config/payload.h"
#include "platform/files.h"
#include "platform/processes.h"
#include "tests/fuzz/fuzz_input.h"

using namespace nxo::config;
using nxo::fuzz::FuzzInput;
using nxo::fuzz::Require;

namespace {

constexpr std::uint32_t kZip64EndSize = 56;
constexpr std::uint32_t kZip64LocatorSize = 20;

std::uint32_t Le32At(const unsigned char* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

void PutLe16(std::string& out, std::uint32_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

void PutLe32(std::string& out, std::uint32_t value) {
  PutLe16(out, value & 0xFFFF);
  PutLe16(out, value >> 16);
}

void PutLe64(std::string& out, std::uint64_t value) {
  PutLe32(out, static_cast<std::uint32_t>(value));
  PutLe32(out, static_cast<std::uint32_t>(value >> 32));
}

bool HasEndSignature(std::string_view bytes, std::size_t at) {
  return at + 4 <= bytes.size() && bytes.compare(at, 4, std::string_view("PK\5\6", 4)) == 0;
}

// The rule an end record must meet to close the archive of |archive_length|
// bytes: its directory (offset + size, from the archive's start) ends where
// the record starts, or where a ZIP64 end record and its locator start, with
// the locator's signature right before the record.
bool RecordClosesArchive(std::string_view file, std::size_t at, std::uint32_t archive_length) {
  if (!HasEndSignature(file, at) || at + kEndRecordSize > file.size()) return false;
  if (archive_length < kEndRecordSize) return false;
  const auto* record = reinterpret_cast<const unsigned char*>(file.data()) + at;
  const std::uint64_t directory_end = std::uint64_t{Le32At(record + 12)} + Le32At(record + 16);
  const std::uint64_t record_offset = archive_length - kEndRecordSize;
  if (directory_end == record_offset) return true;
  return directory_end + kZip64EndSize + kZip64LocatorSize == record_offset &&
         at >= kZip64LocatorSize &&
         file.compare(at - kZip64LocatorSize, 4, std::string_view("PK\6\7", 4)) == 0;
}

// The file written out for the reader that works on an open file.
class ScratchFile {
 public:
  ScratchFile()
      : path_((Directory() / ("nxo-fuzz-payload-" +
                              std::to_string(nxo::platform::CurrentProcessId())))
                  .string()) {}
  ~ScratchFile() { std::remove(path_.c_str()); }

  void Write(std::string_view bytes) const {
    std::FILE* out = std::fopen(path_.c_str(), "wb");
    Require(out != nullptr, "the scratch file can be written");
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    Require(std::fclose(out) == 0 && written, "the scratch file is written whole");
  }
  const std::string& Path() const { return path_; }

 private:
  // A file in memory where there is such a place: one is written per run.
  static std::filesystem::path Directory() {
    std::error_code error;
    if (std::filesystem::is_directory("/dev/shm", error)) return "/dev/shm";
    return std::filesystem::temp_directory_path();
  }

  std::string path_;
};

const ScratchFile& Scratch() {
  static ScratchFile* file = new ScratchFile();
  return *file;
}

bool SameLocation(const PayloadLocation& a, const PayloadLocation& b) {
  if (a.valid != b.valid) return false;
  if (!a.valid) return true;
  return a.file_size == b.file_size && a.tail_length == b.tail_length &&
         a.archive_start == b.archive_start && a.payload_position == b.payload_position &&
         a.config_length == b.config_length && a.config_start == b.config_start;
}

std::string UpToZero(std::string text) {
  const std::size_t zero = text.find('\0');
  if (zero != std::string::npos) text.resize(zero);
  return text;
}

// The reader over an open file finds what the one over the bytes finds.
PayloadLocation LocateInScratchFile(std::string_view file, std::uint32_t archive_length,
                                    std::string& config_bytes) {
  Scratch().Write(file);
  nxo::platform::RandomAccessFile opened;
  Require(opened.Open(Scratch().Path()), "the scratch file opens");
  return LocatePayloadInFile(opened, archive_length, config_bytes);
}

// ---- Arbitrary bytes ------------------------------------------------------

// What any reported location must satisfy, whatever the bytes: all pieces
// inside the file, in layout order, the end record right before the tail
// closes an archive of the recorded length, and the block's length is the
// one the file holds.
void CheckReported(const PayloadLocation& at, std::string_view file, std::uint32_t archive_length) {
  if (!at.valid) return;
  const std::uint64_t size = file.size();
  Require(at.file_size == size, "the location is of this file");
  Require(archive_length != 0 && at.archive_start < size, "an archive is inside the file");
  const std::uint64_t config_end = std::uint64_t{at.config_start} + at.config_length;
  Require(config_end + 4 == at.payload_position, "the length field follows the block");
  Require(std::uint64_t{at.payload_position} + kDigestSize == at.archive_start,
          "the digest lies between the length field and the archive");
  Require(std::uint64_t{at.archive_start} + archive_length + at.tail_length == size,
          "archive and tail fill the file to its end");
  const auto* bytes = reinterpret_cast<const unsigned char*>(file.data());
  Require(Le32At(bytes + at.payload_position - 4) == at.config_length,
          "the block's length is the one written before the digest");
  Require(RecordClosesArchive(file, size - at.tail_length - kEndRecordSize, archive_length),
          "the end record before the tail closes an archive of the recorded length");
}

void CheckArbitraryBytes(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return;
  const std::uint32_t archive_length = Le32At(data);
  // A copy of exactly the file's size, so reads past the end are caught.
  std::vector<unsigned char> copy(data + 4, data + size);
  const unsigned char* bytes = copy.empty() ? nullptr : copy.data();
  const std::string_view file(reinterpret_cast<const char*>(bytes), copy.size());

  const PayloadLocation at = LocatePayload(bytes, copy.size(), archive_length);
  CheckReported(at, file, archive_length);
  std::string config_bytes;
  const PayloadLocation in_file = LocateInScratchFile(file, archive_length, config_bytes);
  Require(SameLocation(at, in_file), "both readers locate the same payload");
  if (at.valid) {
    const std::string text = EmbeddedConfigBytes(bytes, at);
    Require(text.size() <= at.config_length, "the block's text lies inside the block");
    Require(text == config_bytes, "both readers read the same block");
  }
  // Small lengths land on every byte of a short file.
  for (std::uint32_t length = 1; length < 64 && length <= copy.size(); ++length)
    CheckReported(LocatePayload(bytes, copy.size(), length), file, length);

  // The same bytes as a central directory: every header walked must lie
  // inside them (the sanitizer sees any read past the copy).
  ArchiveEntry entry;
  FindArchiveEntry(file, "com/tarnwick/nxo/Handler.class", entry);
  FindArchiveEntry(file, file.substr(0, 8), entry);
}

// ---- Generated payloads ---------------------------------------------------

struct Entry {
  std::string name;
  std::string data;
  std::uint32_t method = 0;
  std::uint32_t size = 0;  // as recorded; equals the data's size when stored
  std::uint32_t local_header = 0;
};

struct Payload {
  std::string image;
  std::string config;
  std::vector<Entry> entries;
  std::string directory;
  std::string archive;
  std::string tail;
  std::string file;
};

constexpr std::string_view kLeadingPrefix = "META-INF/nxo/";

std::vector<Entry> GenerateEntries(FuzzInput& in) {
  std::vector<Entry> entries(in.Byte() % 5);
  for (Entry& entry : entries) {
    const std::uint8_t shape = in.Byte();
    entry.name = (shape & 1) ? std::string(kLeadingPrefix) : std::string();
    entry.name += in.Piece(12);
    if (entry.name.empty()) entry.name = "e";
    entry.data = in.Piece(40);
    entry.method = (shape & 2) ? 8 : 0;
    entry.size = static_cast<std::uint32_t>(entry.data.size()) + (entry.method == 8 ? in.Byte() : 0);
  }
  return entries;
}

std::string LocalHeader(const Entry& entry) {
  std::string h;
  PutLe32(h, 0x04034b50u);
  PutLe16(h, 20);  // version needed
  PutLe16(h, 0);   // flags: sizes are in the header
  PutLe16(h, entry.method);
  PutLe32(h, 0);   // time and date
  PutLe32(h, 0);   // CRC-32, which the reader does not check
  PutLe32(h, static_cast<std::uint32_t>(entry.data.size()));
  PutLe32(h, entry.size);
  PutLe16(h, static_cast<std::uint32_t>(entry.name.size()));
  PutLe16(h, 0);
  return h + entry.name;
}

std::string CentralHeader(const Entry& entry) {
  std::string h;
  PutLe32(h, 0x02014b50u);
  PutLe16(h, 20);  // made by
  PutLe16(h, 20);  // needed
  PutLe16(h, 0);
  PutLe16(h, entry.method);
  PutLe32(h, 0);
  PutLe32(h, 0);
  PutLe32(h, static_cast<std::uint32_t>(entry.data.size()));
  PutLe32(h, entry.size);
  PutLe16(h, static_cast<std::uint32_t>(entry.name.size()));
  PutLe16(h, 0);  // extra
  PutLe16(h, 0);  // comment
  PutLe16(h, 0);  // disk
  PutLe16(h, 0);  // internal attributes
  PutLe32(h, 0);  // external attributes
  PutLe32(h, entry.local_header);
  return h + entry.name;
}

std::string EndRecord(std::uint32_t entries, std::uint32_t directory_size,
                      std::uint32_t directory_offset, std::uint32_t comment_length) {
  std::string e;
  PutLe32(e, 0x06054b50u);
  PutLe16(e, 0);
  PutLe16(e, 0);
  PutLe16(e, entries);
  PutLe16(e, entries);
  PutLe32(e, directory_size);
  PutLe32(e, directory_offset);
  PutLe16(e, comment_length);
  return e;
}

// A ZIP64 end record and its locator, as an archive of many entries carries
// between its directory and its end record.
std::string Zip64Records(std::uint32_t entries, std::uint32_t directory_size,
                         std::uint32_t directory_offset) {
  std::string z;
  PutLe32(z, 0x06064b50u);
  PutLe64(z, kZip64EndSize - 12);
  PutLe16(z, 45);
  PutLe16(z, 45);
  PutLe32(z, 0);
  PutLe32(z, 0);
  PutLe64(z, entries);
  PutLe64(z, entries);
  PutLe64(z, directory_size);
  PutLe64(z, directory_offset);
  PutLe32(z, 0x07064b50u);
  PutLe32(z, 0);
  PutLe64(z, directory_offset + directory_size);
  PutLe32(z, 1);
  return z;
}

// The configuration block as the packer writes it. Kept apart so that a
// change of the block's framing touches only this function.
std::string ConfigBlock(const std::string& text) { return text; }

Payload Generate(FuzzInput& in) {
  Payload p;
  p.image = in.Piece(200);
  p.config = ConfigBlock(in.Piece(120));
  p.entries = GenerateEntries(in);
  const std::uint8_t shape = in.Byte();

  for (Entry& entry : p.entries) {
    entry.local_header = static_cast<std::uint32_t>(p.archive.size());
    p.archive += LocalHeader(entry) + entry.data;
  }
  const auto directory_offset = static_cast<std::uint32_t>(p.archive.size());
  for (const Entry& entry : p.entries) p.directory += CentralHeader(entry);
  p.archive += p.directory;
  const auto count = static_cast<std::uint32_t>(p.entries.size());
  const auto directory_size = static_cast<std::uint32_t>(p.directory.size());
  if (shape & 1) p.archive += Zip64Records(count, directory_size, directory_offset);

  // The tail: the archive comment, which may hold anything, end records of
  // other archives included.
  p.tail = in.Piece(60);
  if (shape & 2) {
    const std::size_t at = p.tail.empty() ? 0 : in.Byte() % (p.tail.size() + 1);
    p.tail.insert(at, EndRecord(in.Byte(), in.Le32(), in.Le32(), in.Byte()));
  }
  p.archive += EndRecord(count, directory_size, directory_offset,
                         static_cast<std::uint32_t>(p.tail.size()));

  std::string length;
  PutLe32(length, static_cast<std::uint32_t>(p.config.size()));
  std::string digest = in.Bytes(kDigestSize);
  digest.resize(kDigestSize, 'D');
  p.file = p.image + p.config + length + digest + p.archive + p.tail;
  return p;
}

// What the leading-entry reader must give for |name|: the data of the entry
// of that name within the first run of at most eight entries under
// META-INF/nxo/, when it is stored whole.
bool ExpectedLeading(const Payload& p, std::string_view name, std::string& data) {
  for (std::size_t i = 0; i < p.entries.size() && i < 8; ++i) {
    const Entry& entry = p.entries[i];
    if (entry.name.compare(0, kLeadingPrefix.size(), kLeadingPrefix) != 0) return false;
    if (entry.name == name) {
      data = entry.data;
      return entry.method == 0 && entry.size == entry.data.size();
    }
  }
  return false;
}

void CheckEntries(const Payload& p, std::uint64_t archive_start) {
  nxo::platform::RandomAccessFile opened;
  Require(opened.Open(Scratch().Path()), "the scratch file opens");
  const auto archive_length = static_cast<std::uint32_t>(p.archive.size());
  std::string directory;
  Require(ReadArchiveDirectory(opened, archive_start, archive_length, 1u << 20, directory),
          "the archive's directory is read");
  Require(directory == p.directory, "the directory read is the one written");

  for (std::size_t i = 0; i < p.entries.size(); ++i) {
    const Entry& written = p.entries[i];
    std::size_t first = 0;
    while (p.entries[first].name != written.name) ++first;
    const Entry& expected = p.entries[first];
    ArchiveEntry found;
    Require(FindArchiveEntry(directory, written.name, found), "a written entry is found");
    Require(found.method == expected.method && found.size == expected.size &&
                found.compressed_size == expected.data.size() &&
                found.local_header == expected.local_header,
            "an entry is found as the first of its name was written");
    std::string data;
    Require(ReadArchiveEntryData(opened, archive_start, archive_length, found, data) &&
                data == expected.data,
            "an entry's data are the ones written");

    std::string wanted_leading, leading;
    const bool leading_expected = ExpectedLeading(p, written.name, wanted_leading);
    Require(ReadLeadingStoredEntry(opened, archive_start, written.name, leading) == leading_expected,
            "a leading stored entry is found exactly when it is in the leading run");
    Require(!leading_expected || leading == wanted_leading, "a leading entry's bytes are the ones written");
  }
  // A name no entry has: all names written are shorter than this one.
  const std::string absent(kLeadingPrefix.size() + 20, 'x');
  ArchiveEntry none;
  Require(!FindArchiveEntry(directory, absent, none), "a name not written is not found");
  std::string ignored;
  Require(!ReadLeadingStoredEntry(opened, archive_start, absent, ignored),
          "a leading name not written is not found");
}

void CheckGeneratedPayload(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  const Payload p = Generate(in);
  const std::string_view file = p.file;
  const auto archive_length = static_cast<std::uint32_t>(p.archive.size());
  const std::size_t record_at = file.size() - p.tail.size() - kEndRecordSize;
  // An end record in the tail that happens to close an archive of the same
  // length makes the file ambiguous; the reader rightly takes the last one.
  for (std::size_t at = record_at + 1; at < file.size(); ++at)
    if (RecordClosesArchive(file, at, archive_length)) return;

  const auto* bytes = reinterpret_cast<const unsigned char*>(file.data());
  const PayloadLocation at = LocatePayload(bytes, file.size(), archive_length);
  Require(at.valid, "a generated payload is found");
  Require(at.file_size == file.size(), "the location is of this file");
  Require(at.tail_length == p.tail.size(), "the tail is the one appended");
  Require(at.archive_start == file.size() - p.tail.size() - archive_length,
          "the archive starts where it was put");
  Require(at.config_start == p.image.size(), "the block starts right after the program image");
  Require(at.config_length == p.config.size(), "the block has the length written");
  Require(at.payload_position == p.image.size() + p.config.size() + 4,
          "the digest follows the length field");
  Require(EmbeddedConfigBytes(bytes, at) == UpToZero(p.config),
          "the block's text is the one written, up to its first zero");

  std::string config_bytes;
  const PayloadLocation in_file = LocateInScratchFile(file, archive_length, config_bytes);
  Require(SameLocation(at, in_file), "both readers locate the same payload");
  Require(config_bytes == UpToZero(p.config), "the file reader reads the block written");
  CheckEntries(p, at.archive_start);

  // Another recorded length: the end record does not close such an archive,
  // so no payload is reported unless another record does.
  const std::uint32_t other = archive_length + 1 + in.Byte();
  CheckReported(LocatePayload(bytes, file.size(), other), file, other);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  CheckArbitraryBytes(data, size);
  CheckGeneratedPayload(data, size);
  return 0;
}
