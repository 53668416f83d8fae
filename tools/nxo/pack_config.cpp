#include "tools/nxo/pack_config.h"

#include <algorithm>
#include <cstdint>
#include <cwchar>
#include <string_view>
#include <vector>

#include "config/keys.h"
#include "config/launch_config.h"
#include "runtime/java_version.h"
#include "support/text.h"
#include "tools/nxo/files.h"

namespace nxo::tool {

// The jre_order written unless the configuration has one: every runtime
// source the launcher knows (docs/configuration.md), the vendors' registry
// keys after the JavaSoft ones and PATH last.
const char kPackedJreOrder[] = "cbsviep";

namespace {

// A line of the block and where it came from, for the error that names it.
struct SourcedLine {
  std::string text;
  std::string origin;  // "'app.cfg' line 3", "--set 'x=y'"
};

// The non-empty lines of |text|, split as the reader splits them.
std::vector<SourcedLine> NonEmptyLines(std::string_view text, const std::string& path) {
  std::vector<SourcedLine> lines;
  std::string_view line;
  std::size_t number = 0;
  for (std::size_t at = 0; at < text.size();) {
    at = config::NextConfigLine(text, at, line);
    ++number;
    if (!line.empty()) lines.push_back({std::string(line), Quoted(path) + " line " + std::to_string(number)});
  }
  return lines;
}

bool LineCarriesKey(std::string_view line, std::string_view key) {
  return config::KeyEnd(line, key) != std::string_view::npos;
}

std::string KeyOfSetting(const std::string& setting) {
  std::string key = setting.substr(0, setting.find('='));
  while (!key.empty() && key.back() == ' ') key.pop_back();
  return key;
}

Status ValidateSetting(const std::string& setting) {
  const std::string key = KeyOfSetting(setting);
  if (setting.find('=') == std::string::npos || key.empty() || key.find_first_not_of(' ') != 0)
    return Status::Error("--set " + Quoted(setting) + " is not KEY=VALUE");
  if (setting.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
    return Status::Error("--set " + Quoted(key) + ": a value cannot span lines");
  return Status::Ok();
}

// Text from the command line or a file without a byte-order mark, as UTF-8:
// text that is valid UTF-8 is taken as it is, whatever the locale; anything
// else is read in the locale's encoding, and a byte that neither can read is
// an error rather than a silent "?". The text ends at its first 0x00 byte.
Status InputTextToUtf8(std::string_view input, const std::string& what, std::string& utf8) {
  input = input.substr(0, input.find('\0'));
  if (IsWellFormedUtf8(input)) {
    utf8.assign(input);
    return Status::Ok();
  }
  std::u16string wide;
  std::mbstate_t state{};
  for (std::size_t i = 0; i < input.size();) {
    const LocaleCharacter read = DecodeLocaleCharacter(input.substr(i), state);
    if (read.kind != LocaleCharacter::kCharacter)
      return Status::Error(what + " is neither UTF-8 nor text in the locale's encoding (byte " +
                           std::to_string(i) + ")");
    AppendUtf16(wide, read.code);
    i += read.length;
  }
  utf8 = EncodeUtf8(wide);
  return Status::Ok();
}

bool HasByteOrderMark(const std::string& raw) {
  return raw.rfind("\xEF\xBB\xBF", 0) == 0 || raw.rfind("\xFF\xFE", 0) == 0 || raw.rfind("\xFE\xFF", 0) == 0;
}

bool IsAllowedUnknown(const PackOptions& options, const std::string& key) {
  return std::any_of(options.allowed_unknown_keys.begin(), options.allowed_unknown_keys.end(),
                     [&](const std::string& allowed) { return EqualsIgnoreCase(allowed, key); });
}

// Every line against the key table, in the block's order (so that a second
// line of a single-valued key is found); the first fault fails with its
// origin, the cause and the way out. Keyword and version values lose the
// trailing spaces that would make the launcher read them otherwise.
Status CheckLines(const PackOptions& options, std::vector<SourcedLine>& lines) {
  config::ConfigChecker checker(config::ConfigUse::kPacked);
  for (SourcedLine& line : lines) {
    const config::LineCheck check = checker.Check(line.text);
    switch (check.verdict) {
      case config::LineVerdict::kGood:
      case config::LineVerdict::kComment:
      case config::LineVerdict::kPackedOnly:
        line.text.resize(check.packed_line.size());
        continue;
      case config::LineVerdict::kUnknownKey:
        if (IsAllowedUnknown(options, check.key)) continue;
        return Status::Error(line.origin + ": " + check.reason + " (--allow-unknown-key " + check.key +
                             " passes a key that a later launcher knows)");
      case config::LineVerdict::kNoKey:
        return Status::Error(line.origin + ": " + check.reason + " (a line is KEY VALUE or KEY=VALUE)");
      case config::LineVerdict::kRepeated:
        return Status::Error(line.origin + ": " + check.reason + "; keep one");
      case config::LineVerdict::kBadValue:
        return Status::Error(line.origin + ": " + check.reason);
    }
  }
  return Status::Ok();
}

// Whether a line of |key| sets it "true".
bool SetsTrue(const std::vector<SourcedLine>& lines, std::string_view key) {
  bool set = false;
  for (const SourcedLine& line : lines)
    config::ScanLines(line.text, key, [&](std::string_view value) {
      set = set || config::ParseFlag(value) == true;
      return true;
    });
  return set;
}

// --cds packs the jars as files as well: the JVM then archives the
// application as it does for java -cp, which later starts of applications
// of many classes gain most from (README, "Start-up time"). Not where the
// configuration decides about it ("classpathfiles false" keeps the nested
// jars), nor where the jars as files cannot be had (a classes folder, the
// launcher's loader as the system class loader).
bool CdsBringsJarsAsFiles(const PackOptions& options, const std::vector<SourcedLine>& lines) {
  if (!options.cds || options.classes_directory) return false;
  const bool decided = std::any_of(lines.begin(), lines.end(),
                                   [](const SourcedLine& line) { return LineCarriesKey(line.text, "classpathfiles"); });
  return !decided && !SetsTrue(lines, "assystemclassloader");
}

// The value of the first line carrying |key|, or "" when none does.
std::string FirstValue(const std::vector<SourcedLine>& lines, std::string_view key) {
  std::string value;
  for (const SourcedLine& line : lines) {
    if (!LineCarriesKey(line.text, key)) continue;
    config::ScanLines(line.text, key, [&](std::string_view found) {
      value = std::string(found);
      return false;
    });
    break;
  }
  return value;
}

// A "minjre" above the "maxjre" admits no runtime at all: every start would
// end in message 1 or 6, so the packer says so now.
Status CheckVersionBounds(const std::vector<SourcedLine>& lines) {
  const std::string min_jre = FirstValue(lines, "minjre");
  const std::string max_jre = FirstValue(lines, "maxjre");
  if (min_jre.empty() || max_jre.empty()) return Status::Ok();
  if (runtime::FitVersionBounds(min_jre, min_jre, max_jre) != runtime::VersionFit::kTooHigh) return Status::Ok();
  return Status::Error("minjre " + min_jre + " is above maxjre " + max_jre +
                       ": no runtime can fit; lower minjre or raise maxjre");
}

}  // namespace

Status DecodeConfigInput(const std::string& raw, const std::string& what, std::string& text) {
  if (!HasByteOrderMark(raw)) return InputTextToUtf8(raw, what, text);
  text = config::DecodeConfigText(raw);
  return Status::Ok();
}

Status BuildConfigBlock(const PackOptions& options, ConfigBlock& block) {
  std::vector<SourcedLine> lines;
  if (options.config_file) {
    std::string raw;
    // Read once by the caller: a pipe gives its text only once.
    if (options.config_bytes)
      raw = *options.config_bytes;
    else
      NXO_RETURN_IF_ERROR(ReadInputFile(*options.config_file, raw));
    std::string text;
    NXO_RETURN_IF_ERROR(DecodeConfigInput(raw, "configuration file " + Quoted(*options.config_file), text));
    lines = NonEmptyLines(text, *options.config_file);
  }
  // A --set replaces the file's lines of its key; the reader would otherwise
  // take the file's first line and ignore the command line.
  for (const std::string& setting : options.settings) {
    NXO_RETURN_IF_ERROR(ValidateSetting(setting));
    const std::string key = KeyOfSetting(setting);
    std::erase_if(lines, [&](const SourcedLine& line) { return LineCarriesKey(line.text, key); });
  }
  for (const std::string& setting : options.settings) {
    std::string line;
    NXO_RETURN_IF_ERROR(InputTextToUtf8(setting, "--set " + Quoted(setting), line));
    lines.push_back({std::move(line), "--set " + Quoted(setting)});
  }
  if (options.main_class) {
    if (options.main_class->empty() || options.main_class->find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
      return Status::Error("bad main class " + Quoted(*options.main_class));
    std::erase_if(lines, [](const SourcedLine& line) { return LineCarriesKey(line.text, "mainclass"); });
    std::string name;
    NXO_RETURN_IF_ERROR(InputTextToUtf8(*options.main_class, "main class " + Quoted(*options.main_class), name));
    lines.push_back({"mainclass " + name, "--main-class"});
  }
  // Packed applications look for Java everywhere it is installed today; the
  // launcher's own default order, for executables without the line, stays
  // "cbsie".
  if (std::none_of(lines.begin(), lines.end(),
                   [](const SourcedLine& line) { return LineCarriesKey(line.text, "jre_order"); }))
    lines.push_back({std::string("jre_order ") + kPackedJreOrder, "nxo pack"});
  if (CdsBringsJarsAsFiles(options, lines)) lines.push_back({"classpathfiles true", "--cds"});
  NXO_RETURN_IF_ERROR(CheckLines(options, lines));
  NXO_RETURN_IF_ERROR(CheckVersionBounds(lines));
  // "a/b/Main" names the class a.b.Main, as for the java command; the
  // launcher hands the name to Class.forName, which takes dots only.
  for (SourcedLine& line : lines)
    if (LineCarriesKey(line.text, "mainclass")) std::replace(line.text.begin(), line.text.end(), '/', '.');

  block.bytes = "\xEF\xBB\xBF";
  for (const SourcedLine& line : lines) block.bytes += line.text + "\r\n";
  block.bytes.push_back('\0');
  for (const SourcedLine& sourced : lines) {
    const std::string& line = sourced.text;
    if (!LineCarriesKey(line, "mainclass")) continue;
    config::ScanLines(line, "mainclass", [&](std::string_view value) {
      block.main_class = std::string(value);
      return false;
    });
    break;  // the first line wins, as in the reader
  }
  return Status::Ok();
}

}  // namespace nxo::tool
