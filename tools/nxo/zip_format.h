// The ZIP records the payload archive uses: local headers, central-directory
// headers and the end record, and for more than 65,534 entries the ZIP64 end
// record and its locator. Sizes and offsets stay 32 bits: the launcher counts
// the whole executable in 32 bits. Readers accept ZIP64 inputs whose values
// fit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "config/zip_directory.h"
#include "tools/nxo/status.h"

namespace nxo::tool::zip {

// The records and their reader are the launcher's (config/zip_directory.h).
using config::zip::kCentralHeaderSize;
using config::zip::kCentralSignature;
using config::zip::kEndRecordSize;
using config::zip::kEndSignature;
using config::zip::kLocalHeaderSize;
using config::zip::kLocalSignature;
using config::zip::kMax32;
using config::zip::kZip64EndSignature;
using config::zip::kZip64EndSize;
using config::zip::kZip64ExtraTag;
using config::zip::kZip64LocatorSignature;
using config::zip::kZip64LocatorSize;
using config::zip::kUnpackExtraTag;
using config::zip::kClassPathFileExtraTag;
inline constexpr std::uint16_t kStored = 0;
inline constexpr std::uint16_t kDeflated = 8;
inline constexpr std::uint16_t kFlagDataDescriptor = 1 << 3;
inline constexpr std::uint16_t kFlagUtf8 = 1 << 11;
// From this many entries on, the end record's 16-bit count holds 0xFFFF and
// the ZIP64 end record the real count (the JDK's writer does the same).
inline constexpr std::uint64_t kZip64Entries = 0xFFFF;

// The header fields as the launcher's reader keeps them (local_offset as
// stored: from the archive's start).
struct Entry : config::zip::EntryFields {
  std::string name;
  std::uint64_t data_position = 0;    // in the file that was read
  std::string central_extra;          // extra field of the central-directory header only
  unsigned unix_mode = 0;             // a file's permission bits to record; 0: the usual 0644

  bool IsDirectory() const { return !name.empty() && name.back() == '/'; }
};

struct Directory {
  std::uint64_t archive_start = 0;  // end record - directory size - directory offset
  std::uint64_t end_record = 0;     // position of the end record in the file
  std::uint64_t tail_length = 0;    // bytes after the end record's fixed part
  std::vector<Entry> entries;
};

// Reads the central directory of the ZIP archive that ends |data| (bytes
// before the archive, and an archive comment or other bytes after the end
// record, are allowed). Fails for anything that is not a readable plain ZIP.
Status ReadDirectory(const unsigned char* data, std::uint64_t size, Directory& directory);

const char* MethodName(std::uint16_t method);

}  // namespace nxo::tool::zip
