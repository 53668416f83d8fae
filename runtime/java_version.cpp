/*
 * Reads Java version text into up to four digit-string components and orders them without turning
 * them into integers, so long numbers never wrap. ScanVersion feeds CompareVersionComponent, and
 * NewerVersion and the bounds check Passes are built on it. VersionOfName and the release-file
 * readers turn key names and a runtime's release file into text that ScanVersion can read.
 */
#include "runtime/java_version.h"

#include <cctype>
#include <charconv>
#include <climits>
#include <string_view>

#include "platform/files.h"
#include "support/path.h"
#include "support/trail.h"

namespace nxo::runtime {

namespace {

bool IsDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// Whether |version| passes |bound| in the direction |failing| names: the
// first component that differs decides, over the components both have.
bool Passes(const JavaVersion& version, const JavaVersion& bound, int failing) {
  // A bound with no components makes shorter zero, so the bound passes. For example, 17.0.1
  // against minjre 17 compares only 17 with 17 and passes, while 11 against 17 gives -1, the
  // failing direction for a minimum.
  const int shorter = bound.count < version.count ? bound.count : version.count;
  for (int i = 0; i < shorter; ++i) {
    const int order = CompareVersionComponent(version, bound, i);
    if (order == failing) return false;
    if (order != 0) return true;
  }
  return true;
}

}  // namespace

int ScanVersion(const std::string& text, JavaVersion& version) {
  std::size_t at = 0;
  while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
  bool negative = false;
  // Only the first number can carry the sign, and a minus zero is stored as a plain zero.
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  int count = 0;
  while (count < 4) {
    const std::size_t digits = at;
    while (at < text.size() && IsDigit(text[at])) ++at;
    if (at == digits) break;
    std::size_t first = digits;
    while (first + 1 < at && text[first] == '0') ++first;  // leading zeros say nothing
    // Leading zeros are dropped but one digit is kept, so "007" is stored as "7" and "000" as "0".
    // This lets the comparison order numbers by length first.
    version.value[count] = text.substr(first, at - first);
    version.negative[count] = negative && version.value[count] != "0";
    negative = false;
    ++count;
    // A number needs a separator run after it for the next one to count.
    const std::size_t separators = at;
    while (at < text.size() && !IsDigit(text[at])) ++at;
    // Separators with nothing after them end the scan, so "17." gives one component, as "17" does.
    if (at == separators || at == text.size()) break;
  }
  version.count = count;
  return count;
}

int ScanVersion(const std::string& text, int components[4]) {
  JavaVersion scanned;
  const int count = ScanVersion(text, scanned);
  for (int i = 0; i < count; ++i) {
    const std::string& digits = scanned.value[i];
    // Up to ten digits always fit a long long. Longer strings skip parsing and keep INT_MAX, and a
    // minus then gives -INT_MAX.
    long long value = INT_MAX;
    if (digits.size() <= 10) std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (value > INT_MAX) value = INT_MAX;
    components[i] = static_cast<int>(scanned.negative[i] ? -value : value);
  }
  return count;
}

int CompareVersionComponent(const JavaVersion& a, const JavaVersion& b, int index) {
  const bool a_negative = a.negative[index], b_negative = b.negative[index];
  if (a_negative != b_negative) return a_negative ? -1 : 1;
  const std::string& x = a.value[index];
  const std::string& y = b.value[index];
  // With leading zeros gone, a longer string is the larger number, so "9" is below "10". For two
  // negative components the result is flipped, so -5 is above -10.
  int magnitude = x.size() != y.size() ? (x.size() < y.size() ? -1 : 1) : x.compare(y);
  if (magnitude != 0) magnitude = magnitude < 0 ? -1 : 1;
  return a_negative ? -magnitude : magnitude;
}

bool NewerVersion(const JavaVersion& a, const JavaVersion& b) {
  const int shorter = a.count < b.count ? a.count : b.count;
  for (int i = 0; i < shorter; ++i) {
    const int order = CompareVersionComponent(a, b, i);
    if (order != 0) return order > 0;
  }
  // When all shared components are equal, the longer version is newer, and equal versions are
  // never newer than each other.
  return a.count > b.count;
}

VersionFit FitVersionBounds(const std::string& version, const std::string& min_jre,
                            const std::string& max_jre) {
  JavaVersion have, low, high;
  ScanVersion(version, have);
  ScanVersion(min_jre, low);
  ScanVersion(max_jre, high);
  // The minimum is checked first, so if the bounds contradict each other, a version outside both
  // reads as too low.
  if (!Passes(have, low, -1)) return VersionFit::kTooLow;
  if (!Passes(have, high, 1)) return VersionFit::kTooHigh;
  return VersionFit::kWithin;
}

void TraceIgnoredBounds(const std::string& min_jre, const std::string& max_jre) {
  JavaVersion scanned;
  if (!min_jre.empty() && ScanVersion(min_jre, scanned) == 0)
    NXO_TRAIL("jvm", "minjre \"%s\" ignored: it does not start with a number", min_jre.c_str());
  if (!max_jre.empty() && ScanVersion(max_jre, scanned) == 0)
    NXO_TRAIL("jvm", "maxjre \"%s\" ignored: it does not start with a number", max_jre.c_str());
}

std::string VersionOfName(const std::string& name) {
  const std::size_t first = name.find_first_of("0123456789");
  if (first == std::string::npos) return std::string();
  std::string version = name.substr(first);
  // Vendors number Java 8 and older as "8..."; java.version says "1.8...".
  std::size_t end = first;
  while (end < name.size() && IsDigit(name[end])) ++end;
  if (end - first == 1 && name[first] >= '2' && name[first] <= '8') version.insert(0, "1.");
  return version;
}

std::string ReleaseJavaVersion(const std::string& release_text) {
  static constexpr std::string_view kVersionLine = "JAVA_VERSION=";
  const std::string_view text = release_text;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (line.substr(0, kVersionLine.size()) != kVersionLine) continue;
    line.remove_prefix(kVersionLine.size());
    // JAVA_VERSION="17.0.15"\r gives 17.0.15. The first matching line decides, even when its value
    // is empty.
    while (!line.empty() && (line.back() == '\r' || line.back() == '"' || line.back() == ' '))
      line.remove_suffix(1);
    if (!line.empty() && line.front() == '"') line.remove_prefix(1);
    return std::string(line);
  }
  return std::string();
}

std::string RuntimeVersionOfLibrary(const std::string& library) {
  std::string directory = DirectoryPart(library);
  if (directory.empty()) return std::string();
  // Each pass appends "../", so for home/bin/server/jvm.dll level 2 reaches home/release. The
  // first readable release file ends the search, even when it has no JAVA_VERSION.
  for (int level = 0; level <= 4; ++level, directory += "../") {
    std::string text;
    if (platform::ReadWholeFile(directory + "release", text)) return ReleaseJavaVersion(text);
  }
  return std::string();
}

}  // namespace nxo::runtime
