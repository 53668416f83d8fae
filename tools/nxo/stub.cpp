/*
 * Identifies launcher stub images and patches them. Target names map to and from the Target enum
 * and to stub file names, and the PE or ELF header decides an image's target and description. The
 * PE Subsystem field is read and rewritten in place. Each function calls
 * config::FindPeHeaderFields afresh on the bytes it is given, so no state is kept between calls.
 * CountRecordMagic scans a stub for the PayloadRecord magic so the caller can check how often it
 * occurs.
 */
#include "tools/nxo/stub.h"

#include <cstring>

#include "config/integrity.h"
#include "support/bytes.h"

namespace nxo::tool {

// Matching is exact and case-sensitive, so "Win64" fails; on false, |target| is left as it was.
bool ParseTarget(const std::string& text, Target& target) {
  if (text == "win32") {
    target = Target::kWin32;
    return true;
  }
  if (text == "win64") {
    target = Target::kWin64;
    return true;
  }
  if (text == "linux") {
    target = Target::kLinux;
    return true;
  }
  return false;
}

const char* TargetName(Target target) {
  switch (target) {
    case Target::kWin32: return "win32";
    case Target::kWin64: return "win64";
    case Target::kLinux: return "linux";
    default: return "unknown";
  }
}

std::string StubFileName(Target target) {
  switch (target) {
    case Target::kWin32: return "nxo-win32.exe";
    case Target::kWin64: return "nxo-win64.exe";
    // Both kLinux and kUnknown reach the default, so an unknown target still names the Linux stub.
    default: return "nxo-linux";
  }
}

Target TargetOfImage(const unsigned char* data, std::uint64_t size) {
  const config::PeHeaderFields pe = config::FindPeHeaderFields(data, size);
  // The machine and the optional-header form must agree: an i386 machine with a PE32+ header gives
  // kUnknown, as does x86-64 in PE32.
  if (pe.is_pe && !pe.is_pe32_plus && pe.machine == 0x14C) return Target::kWin32;
  if (pe.is_pe && pe.is_pe32_plus && pe.machine == 0x8664) return Target::kWin64;
  if (size >= 16 && std::memcmp(data, "\x7F" "ELF", 4) == 0) return Target::kLinux;
  return Target::kUnknown;
}

std::string DescribeImage(const unsigned char* data, std::uint64_t size) {
  const config::PeHeaderFields pe = config::FindPeHeaderFields(data, size);
  if (pe.is_pe) {
    std::string text = pe.is_pe32_plus ? "PE32+" : "PE32";
    const bool i386 = pe.machine == 0x14C && !pe.is_pe32_plus;
    const bool x86_64 = pe.machine == 0x8664 && pe.is_pe32_plus;
    return (i386 ? "win32 " : x86_64 ? "win64 " : "unsupported ") + text +
           (pe.machine == 0x14C ? " (i386)" : pe.machine == 0x8664 ? " (x86-64)" : "");
  }
  // 20 bytes are needed because the ELF machine field sits at bytes 18-19; byte 4 is the ELF
  // class, where 2 means 64-bit.
  if (size >= 20 && std::memcmp(data, "\x7F" "ELF", 4) == 0) {
    const unsigned machine = ReadLe16(data + 18);
    std::string text = std::string("linux ELF") + (data[4] == 2 ? "64" : "32");
    if (machine == 62) text += " (x86-64)";
    return text;
  }
  return "unknown format";
}

namespace {

// The Subsystem field follows the checksum in both optional header forms.
constexpr std::uint32_t kSubsystemAfterChecksum = 4;

}  // namespace

std::uint16_t SubsystemOf(const unsigned char* data, std::uint64_t size) {
  const config::PeHeaderFields pe = config::FindPeHeaderFields(data, size);
  // The sum is taken in 64 bits so it cannot wrap. With the checksum at offset 200, the Subsystem
  // is read from bytes 204 and 205.
  const std::uint64_t at = std::uint64_t{pe.checksum_offset} + kSubsystemAfterChecksum;
  if (!pe.is_pe || at + 2 > size) return 0;
  return ReadLe16(data + at);
}

std::string DescribeSubsystem(std::uint16_t subsystem) {
  if (subsystem == kSubsystemWindowsGui) return "GUI";
  if (subsystem == kSubsystemWindowsConsole) return "console";
  return std::to_string(subsystem);
}

Status SetConsoleSubsystem(std::string& image) {
  auto* data = reinterpret_cast<unsigned char*>(image.data());
  const std::uint16_t subsystem = SubsystemOf(data, image.size());
  if (subsystem != kSubsystemWindowsGui && subsystem != kSubsystemWindowsConsole)
    return Status::Error("the stub's subsystem is " + DescribeSubsystem(subsystem) + ", not a Windows GUI one");
  // SubsystemOf has already found the field in bounds, so both writes stay inside the image; a
  // console image is rewritten to the same value.
  const std::uint32_t at = config::FindPeHeaderFields(data, image.size()).checksum_offset + kSubsystemAfterChecksum;
  data[at] = static_cast<unsigned char>(kSubsystemWindowsConsole);
  data[at + 1] = 0;
  return Status::Ok();
}

std::uint64_t CountRecordMagic(const unsigned char* data, std::uint64_t size, std::uint64_t& first) {
  std::uint64_t count = 0;
  if (size < kRecordMagicSize) return 0;
  const unsigned char* end = data + size - kRecordMagicSize + 1;
  for (const unsigned char* at = data; at < end;) {
    // memchr finds candidates by their first byte and memcmp confirms them; stepping one byte past
    // each candidate counts overlapping occurrences too.
    const void* hit = std::memchr(at, kRecordMagic[0], static_cast<std::size_t>(end - at));
    if (hit == nullptr) break;
    const unsigned char* p = static_cast<const unsigned char*>(hit);
    if (std::memcmp(p, kRecordMagic, kRecordMagicSize) == 0) {
      if (count++ == 0) first = static_cast<std::uint64_t>(p - data);
    }
    at = p + 1;
  }
  return count;
}

}  // namespace nxo::tool
