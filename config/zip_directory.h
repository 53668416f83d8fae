// The ZIP records of the payload archive and the one reader of its central
// directory, shared by the launcher (which checks the directory before the
// JVM reads it) and the packager (which lists and copies entries).
// Sizes and offsets stay 32 bits: the launcher counts the whole executable in
// 32 bits. ZIP64 records are read where their values fit.
#pragma once

#include <cstdint>
#include <string_view>

#include "support/function_ref.h"

namespace nxo::config::zip {

inline constexpr std::uint32_t kLocalSignature = 0x04034B50;
inline constexpr std::uint32_t kCentralSignature = 0x02014B50;
inline constexpr std::uint32_t kEndSignature = 0x06054B50;
inline constexpr std::uint32_t kLocalHeaderSize = 30;
inline constexpr std::uint32_t kCentralHeaderSize = 46;
inline constexpr std::uint32_t kEndRecordSize = 22;
inline constexpr std::uint32_t kZip64EndSignature = 0x06064B50;
inline constexpr std::uint32_t kZip64LocatorSignature = 0x07064B50;
inline constexpr std::uint32_t kZip64EndSize = 56;
inline constexpr std::uint32_t kZip64LocatorSize = 20;
inline constexpr std::uint16_t kZip64ExtraTag = 0x0001;
inline constexpr std::uint64_t kMax32 = 0xFFFFFFFFull;
// The central-directory extra field that marks a nested jar for unpacking
// ("NX" in file order); its data is the MD5 of the jar's bytes.
inline constexpr std::uint16_t kUnpackExtraTag = 0x584E;
// The same for a jar that the launcher copies only to put on the JVM's class
// path ("classpathfiles"; "NF" in file order): the nested loader, which
// serves when no copy can be made, reads such a jar from inside as usual.
inline constexpr std::uint16_t kClassPathFileExtraTag = 0x464E;

// The fields of a central-directory header that every reader keeps; the
// packager's entries carry them too.
struct EntryFields {
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint16_t dos_time = 0;
  std::uint16_t dos_date = 0;
  std::uint32_t crc = 0;
  std::uint32_t compressed_size = 0;
  std::uint32_t size = 0;
  std::uint32_t local_offset = 0;  // from the archive's start
};

// One central-directory header, its 32-bit fields completed from its ZIP64
// extra field where they hold 2^32 - 1. The views point into the directory.
struct DirectoryEntry : EntryFields {
  std::string_view name;
  std::uint32_t external_attributes = 0;  // Unix: st_mode in the high 16 bits
  std::string_view central_extra;
};

// What is wrong with a central directory; kNone when nothing is.
enum class DirectoryDamage {
  kNone,
  kNoEndRecord,       // no end record closes the archive
  kZip64EndRecord,    // a ZIP64 locator without its end record, or one that disagrees
  kOutsideArchive,    // the directory does not lie inside the archive
  kEntryHeader,       // a header without its signature, or running past the directory
  kEntryCount,        // the headers do not number what the end record says
  kZip64Field,        // a field of 2^32 - 1 without its ZIP64 value, or one past 32 bits
  kEntryOutside,      // an entry's data would lie outside the archive's entries
};

// Words for |damage|, to follow "the archive's ...": "central directory does
// not match its end record (entry count)".
const char* DescribeDamage(DirectoryDamage damage);

// What an end record says of its directory, with the ZIP64 end record's
// values where the archive has one.
struct EndValues {
  std::uint64_t count = 0;
  std::uint64_t directory_size = 0;
  std::uint64_t directory_offset = 0;
};

// Reads the 22-byte end record |record|; kNoEndRecord without its signature.
DirectoryDamage ReadEndRecord(const unsigned char* record, EndValues& values);

// Applies the 56-byte ZIP64 end record |record| to |values|: its count,
// size and offset replace the end record's, which must agree with them
// where they are not the ZIP64 placeholders.
DirectoryDamage ApplyZip64EndRecord(const unsigned char* record, EndValues& values);

// Walks |directory|, the central directory's bytes: exactly |values.count|
// headers that fill it, each entry's local header before the directory
// (|values.directory_offset|). |visit| sees each entry.
DirectoryDamage WalkDirectory(std::string_view directory, const EndValues& values,
                              FunctionRef<void(const DirectoryEntry&)> visit);

}  // namespace nxo::config::zip
