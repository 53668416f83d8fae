// Java versions: one reading and one comparison for every place that holds a
// runtime's version against another or against the "minjre"/"maxjre"
// bounds: the runtime search (release files, registry key names), the
// vendors' keys, and the launch's check of the running JVM's java.version.
#pragma once

#include <string>

namespace nxo::runtime {

// Up to four version components, each the digits of one number without
// leading zeros ("0" for zero), and whether it was written with a minus.
// Numbers of any length are kept whole, so none can wrap.
struct JavaVersion {
  int count = 0;
  std::string value[4];
  bool negative[4] = {false, false, false, false};
};

// The version components a text starts with, as the scan format
// "%d%[^0-9]%d%[^0-9]%d%[^0-9]%d" reads them: white space and a sign may
// precede the first number, runs of non-digits separate the numbers. An
// empty or non-numeric text has none. Returns the count.
int ScanVersion(const std::string& text, JavaVersion& version);

// The same as numbers, each held to the range of an int (a component too
// large for one reads as INT_MAX); for callers that want numbers.
int ScanVersion(const std::string& text, int components[4]);

// -1, 0 or 1 as component |index| of |a| is below, equal to or above that of |b|.
int CompareVersionComponent(const JavaVersion& a, const JavaVersion& b, int index);

// Whether |a| is newer than |b| over all their components; a version that
// goes on where the other ends is the newer ("17.0.1" after "17").
bool NewerVersion(const JavaVersion& a, const JavaVersion& b);

// Where a version lies against the bounds. A bound compares over the
// components both sides have, so "17" admits every 17.x; a bound without a
// number sets none, and a version without numbers meets every bound.
enum class VersionFit { kWithin, kTooLow, kTooHigh };
VersionFit FitVersionBounds(const std::string& version, const std::string& min_jre,
                            const std::string& max_jre);

// Writes to the trail which of the bounds starts with no number and so sets
// no bound.
void TraceIgnoredBounds(const std::string& min_jre, const std::string& max_jre);

// The version a runtime's name gives, in the form java.version has: text
// before the first digit is dropped ("zulu-17", "jdk-21") and the vendors'
// "8.0.392.8" becomes "1.8.0.392.8"; "" when the name holds no number.
std::string VersionOfName(const std::string& name);

// The JAVA_VERSION of a runtime's "release" file text ("17.0.15",
// "1.8.0_392"), or "" when the text has none.
std::string ReleaseJavaVersion(const std::string& release_text);

// The version of the runtime whose JVM library is |library|: the
// JAVA_VERSION of the "release" file in the library's directory or the
// first of the four above it that has one; "" when none says.
std::string RuntimeVersionOfLibrary(const std::string& library);

}  // namespace nxo::runtime
