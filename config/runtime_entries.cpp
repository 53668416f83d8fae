/*
 * Writes and reads the line-based text record that names a carried runtime's digest, file count,
 * byte total and optional support module. It also builds the header that the digest reads before
 * each file, and the permission bits taken from a ZIP entry's attributes. FormatRuntimeRecord and
 * ParseRuntimeRecord use the same line layout.
 */
#include "config/runtime_entries.h"

#include "support/format.h"

namespace nxo::config {

namespace {

constexpr std::string_view kRecordHeading = "nxo-runtime 1";

// The value of the line "<key> <value>" in |text|, or nothing.
bool LineValue(std::string_view text, std::string_view key, std::string_view& value) {
  // Works line by line, and the first line that starts with key and a space wins, so a repeated
  // key yields its first value; a line "digest " gives an empty value.
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(at, end - at);
    at = end + 1;
    if (line.size() > key.size() && line.substr(0, key.size()) == key && line[key.size()] == ' ') {
      value = line.substr(key.size() + 1);
      return true;
    }
  }
  return false;
}

bool ParseNumber(std::string_view text, std::uint64_t& number) {
  // Nineteen digits at most keep the sum within 64 bits, since 9999999999999999999 is below 2^64
  // (about 1.8e19), so the loop needs no overflow check.
  if (text.empty() || text.size() > 19) return false;
  number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + static_cast<unsigned>(c - '0');
  }
  return true;
}

bool IsLowerHex(std::string_view text) {
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace

bool IsModuleName(std::string_view text) {
  // A dot is refused at either end, and in the loop before another dot. The last character is
  // never a dot, so text[i + 1] exists whenever c is one: "java.base" passes, "a..b" and ".a" do
  // not.
  if (text.empty() || text.front() == '.' || text.back() == '.') return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    const bool digit = c >= '0' && c <= '9';
    if (c == '.' ? text[i + 1] == '.' : !(letter || digit)) return false;
  }
  return true;
}

std::string FormatRuntimeRecord(const RuntimeRecord& record) {
  return std::string(kRecordHeading) + "\ndigest " + record.digest +
         FormatText("\nfiles %llu\nbytes %llu\n", static_cast<unsigned long long>(record.files),
                    static_cast<unsigned long long>(record.bytes)) +
         (record.support_module.empty() ? std::string() : "support " + record.support_module + "\n");
}

bool ParseRuntimeRecord(std::string_view text, RuntimeRecord& record) {
  // Only the heading must come first; the other lines are found anywhere after it, in any order.
  if (text.substr(0, kRecordHeading.size() + 1) != std::string(kRecordHeading) + "\n") return false;
  std::string_view digest, files, bytes;
  if (!LineValue(text, "digest", digest) || !LineValue(text, "files", files) || !LineValue(text, "bytes", bytes))
    return false;
  if (digest.size() != 32 || !IsLowerHex(digest)) return false;
  record.digest.assign(digest);
  std::string_view support;
  // Cleared so that a record without a support line keeps no module from an earlier parse; on
  // false, record may already hold what was read so far.
  record.support_module.clear();
  if (LineValue(text, "support", support)) {
    if (!IsModuleName(support)) return false;
    record.support_module.assign(support);
  }
  return ParseNumber(files, record.files) && ParseNumber(bytes, record.bytes);
}

// Keeps the low 12 bits of st_mode and drops the file type: 0x81ED0000 gives 0100755, so 0755.
unsigned RuntimeFileMode(std::uint32_t external_attributes) { return (external_attributes >> 16) & 07777; }

std::string RuntimeDigestHeader(std::string_view relative_path, unsigned mode, std::uint64_t size) {
  std::string header(relative_path);
  header.push_back('\0');
  // For "bin/java", mode 0755 and 1234 bytes, the header reads "bin/java", 0x00, "0755", 0x00,
  // "1234", 0x00.
  header += FormatText("%04o", mode);
  header.push_back('\0');
  header += FormatText("%llu", static_cast<unsigned long long>(size));
  header.push_back('\0');
  return header;
}

}  // namespace nxo::config
