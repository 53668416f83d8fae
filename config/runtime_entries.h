// How a Java runtime travels inside the payload ("nxo pack
// --runtime-layout inside"): one archive entry per file of the runtime's
// tree below kRuntimeEntryPrefix, deflated, the file's permission bits in
// the entry's external attributes; and one stored record entry that names
// the tree's content digest, which keys its unpacked copy in the user's
// cache. The packer writes both, the launcher and `nxo inspect` read them;
// this header is the one place that spells the format.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace nxo::config {

inline constexpr std::string_view kRuntimeEntryPrefix = "META-INF/nxo/runtime/";
inline constexpr std::string_view kRuntimeRecordEntry = "META-INF/nxo/runtime.digest";
// The file the launcher writes into its unpacked copy of a runtime, holding
// the record it was checked against. Never part of a carried runtime: a copy
// taken from the cache leaves it out when packed again.
inline constexpr std::string_view kUnpackedMarkerName = ".nxo-unpacked";

// The record: "nxo-runtime 1", then "digest <32 hex digits>", "files <n>",
// "bytes <total size>", one line each, ended by LF; then, when the runtime
// holds the support classes of the same pack as a module of its image,
// "support <module name>" (a record without it is read as before).
struct RuntimeRecord {
  std::string digest;  // lower-case hex of the MD5 below
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  std::string support_module;  // "" when the runtime holds no support classes
};

// Dot-separated Java identifiers, as far as a module name needs checking
// here (the record's and the packer's): ASCII letters, digits and "_", no
// empty part.
bool IsModuleName(std::string_view text);

std::string FormatRuntimeRecord(const RuntimeRecord& record);
// False when |text| is no record of this format.
bool ParseRuntimeRecord(std::string_view text, RuntimeRecord& record);

// The permission bits a runtime file carries in a central-directory header's
// external attributes (Unix: the high 16 bits hold st_mode); 0 when the
// header records none.
unsigned RuntimeFileMode(std::uint32_t external_attributes);

// What the digest reads before each file's bytes: its path relative to the
// runtime home ("/" separated), a 0x00 byte, its permission bits as four
// octal digits, a 0x00 byte, its size in decimal and a 0x00 byte. The
// digest is the MD5 of every file's header and bytes, in the byte order of
// the paths, so equal trees have equal digests wherever they were packed.
std::string RuntimeDigestHeader(std::string_view relative_path, unsigned mode, std::uint64_t size);

}  // namespace nxo::config
