// The line grammar and the lookups. Each input makes two texts:
//
// - lines the fuzzer writes from the input (a key from a small set in any
//   letter case, leading spaces, a separator of spaces and "=", a value, one
//   of the four line ends, and lines that must match nothing), whose values
//   must come back exactly as written, for every key and both scopes;
// - the rest of the input as arbitrary text, where every lookup must agree
//   with a reference parse written here from the grammar.
//
// The fuzzer runs in the "C" locale: letters and digits are the ASCII ones.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config/launch_config.h"
#include "support/text.h"
#include "tests/fuzz/fuzz_input.h"

using namespace nxo::config;
using nxo::fuzz::FuzzInput;
using nxo::fuzz::Require;

namespace {

using Values = std::vector<std::string>;

constexpr std::string_view kKeys[] = {"splash", "splashtitle", "option", "jre", "x"};

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsNameChar(char c) {
  return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// ---- The reference parse ----------------------------------------------------

// The text's lines, up to its first zero byte: CR, LF, CR LF and LF CR each
// end one line.
std::vector<std::string_view> ReferenceLines(std::string_view text) {
  text = text.substr(0, text.find('\0'));
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c != '\r' && c != '\n') {
      ++i;
      continue;
    }
    lines.push_back(text.substr(start, i - start));
    const char pair = c == '\r' ? '\n' : '\r';
    i += (i + 1 < text.size() && text[i + 1] == pair) ? 2 : 1;
    start = i;
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// The values of the lines that carry |key|: leading spaces dropped, the key
// in any letter case not followed by a letter, digit or "_", then spaces, an
// optional "=" and spaces again; the rest of the line is the value.
Values ReferenceValues(std::string_view text, std::string_view key) {
  Values values;
  for (std::string_view line : ReferenceLines(text)) {
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    if (line.size() < key.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < key.size(); ++i) same = same && AsciiLower(line[i]) == AsciiLower(key[i]);
    if (!same || (line.size() > key.size() && IsNameChar(line[key.size()]))) continue;
    std::string_view value = line.substr(key.size());
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    if (!value.empty() && value.front() == '=') {
      value.remove_prefix(1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    }
    values.emplace_back(value);
  }
  return values;
}

// ---- What the lookups give --------------------------------------------------

Values LookedUp(const LaunchConfig& config, std::string_view key, LookupScope scope) {
  Values values;
  config.ForEachValue(key, scope, ValueForm::kUtf8,
                      [&](const std::string& value) { values.push_back(value); });
  return values;
}

// Every lookup of |key| agrees with |expected|: the multi-valued one in full,
// the single one as its first value (or nothing), the prefix search, and the
// ANSI form wherever the value is plain ASCII.
void CheckLookups(const LaunchConfig& config, std::string_view key, LookupScope scope,
                  const Values& expected) {
  Require(LookedUp(config, key, scope) == expected, "the values of a key are the ones written, in order");
  const std::string first = config.FindValue(key, scope, ValueForm::kUtf8);
  Require(first == (expected.empty() ? std::string() : expected.front()),
          "a single lookup gives the first value");
  if (!first.empty())
    Require(config.FindValueWithPrefix(key, scope, ValueForm::kUtf8, first) == first,
            "a value is found by its own text as a prefix");
  const std::string ansi = config.FindValue(key, scope, ValueForm::kAnsi);
  if (!nxo::HasHighByte(first)) Require(ansi == first, "ASCII values are the same in the ANSI form");
  nxo::StringList list;
  config.CollectValues(key, list, scope, ValueForm::kAnsi);
  Require(list.Size() == expected.size(), "every value of a key is collected");
}

// ---- Generated lines ----------------------------------------------------------

struct Line {
  std::string text;
  std::string_view key;  // empty for a line that carries no key
  std::string value;
};

std::string InSomeCase(std::string_view key, std::uint8_t bits) {
  std::string out(key);
  for (std::size_t i = 0; i < out.size(); ++i)
    if ((bits >> (i % 8)) & 1 && out[i] >= 'a' && out[i] <= 'z') out[i] = static_cast<char>(out[i] - 'a' + 'A');
  return out;
}

// A value as a line can carry it: no line break or zero, and not starting
// with a space or "=", which belong to the separator.
std::string ValueFrom(FuzzInput& in) {
  std::string value = in.Piece(16);
  for (char& c : value)
    if (c == '\r' || c == '\n' || c == '\0') c = '.';
  if (!value.empty() && (value.front() == ' ' || value.front() == '=')) value.front() = 'v';
  return value;
}

Line GenerateLine(FuzzInput& in) {
  static constexpr std::string_view kSeparators[] = {" ", "=", " = ", " =", "= ", "   =   ", "  "};
  Line line;
  const std::uint8_t shape = in.Byte();
  const std::string_view key = kKeys[in.Byte() % std::size(kKeys)];
  const std::string leading(shape % 3, ' ');
  const std::string written_key = InSomeCase(key, in.Byte());
  line.value = ValueFrom(in);
  const std::string_view separator = kSeparators[(shape >> 2) % std::size(kSeparators)];
  switch (shape >> 5) {
    case 0:  // the key alone, with no value
      line.text = leading + written_key;
      line.key = key;
      line.value.clear();
      break;
    case 1:  // a key continued by a letter, digit or "_" is another key
      line.text = leading + written_key + "_2"[shape & 1] + std::string(separator) + line.value;
      break;
    case 2:  // a tab is not a space, and "#" starts no comment
      line.text = ((shape & 1) ? "\t" : "#") + written_key + std::string(separator) + line.value;
      break;
    default:
      line.text = leading + written_key + std::string(separator) + line.value;
      line.key = key;
      break;
  }
  return line;
}

void CheckGeneratedLines(FuzzInput& in) {
  static constexpr std::string_view kLineEnds[] = {"\r\n", "\n", "\r", "\n\r"};
  std::vector<Line> lines(in.Byte() % 9);
  const std::size_t embedded_line = lines.empty() ? 0 : in.Byte() % (lines.size() + 1);
  std::string text;
  std::size_t embedded_start = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i == embedded_line) embedded_start = text.size();
    lines[i] = GenerateLine(in);
    text += lines[i].text;
    if (i + 1 < lines.size() || (in.Byte() & 1)) text += kLineEnds[in.Byte() % std::size(kLineEnds)];
  }
  if (embedded_line == lines.size()) embedded_start = text.size();

  LaunchConfig config;
  config.SetTextForTesting(text, static_cast<std::int32_t>(embedded_start));
  for (std::string_view key : kKeys) {
    Values whole, embedded;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].key != key) continue;
      whole.push_back(lines[i].value);
      if (i >= embedded_line) embedded.push_back(lines[i].value);
    }
    CheckLookups(config, key, LookupScope::kWholeText, whole);
    CheckLookups(config, key, LookupScope::kEmbeddedOnly, embedded);
    const std::string upper = InSomeCase(key, 0xFF);
    Require(LookedUp(config, upper, LookupScope::kWholeText) == whole, "keys ignore letter case");
  }
}

// ---- Arbitrary text -----------------------------------------------------------

void CheckArbitraryText(FuzzInput& in) {
  const std::string key = in.Piece(12);
  const std::string text = in.Rest();
  LaunchConfig config;
  const std::size_t embedded_start = text.size() / 2;
  config.SetTextForTesting(text, static_cast<std::int32_t>(embedded_start));
  const std::string_view embedded = std::string_view(text).substr(embedded_start);
  for (std::string_view k : kKeys) {
    CheckLookups(config, k, LookupScope::kWholeText, ReferenceValues(text, k));
    CheckLookups(config, k, LookupScope::kEmbeddedOnly, ReferenceValues(embedded, k));
  }
  const Values values = ReferenceValues(text, key);
  CheckLookups(config, key, LookupScope::kWholeText, values);
  for (const std::string& value : values)
    Require(value.find_first_of("\r\n") == std::string::npos, "a value never holds a line break");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  CheckGeneratedLines(in);
  CheckArbitraryText(in);
  return 0;
}
