/*
 * Reads typed launcher settings and checks configuration lines against the table of known keys.
 * Each getter in keys fetches one value with its scope and logs it to the trail; for flags and
 * keywords it maps the value to a mode, with a default for empty or unknown text. kKeyTable gives
 * every key its scope, whether it may repeat and the kind of value it takes. ConfigChecker judges
 * a line against that table and keeps the single-valued keys it has already seen, so one checker
 * serves one text; CheckConfigText feeds it that text line by line.
 */
#include "config/keys.h"

#include <algorithm>

#include "support/text.h"
#include "support/trail.h"

namespace nxo::config {

// Exact words only, ignoring case: "TRUE" parses, but "yes", "1" or "true " give nothing.
std::optional<bool> ParseFlag(std::string_view value) {
  if (EqualsIgnoreCase(value, "true")) return true;
  if (EqualsIgnoreCase(value, "false")) return false;
  return std::nullopt;
}

namespace keys {

namespace {

// Returns the value it logs, so each getter can log and return in one expression.
std::string Traced(const char* key, std::string value) {
  NXO_TRAIL("config", "%s = \"%s\"", key, value.c_str());
  return value;
}

// Embedded looks only at the packed configuration; Whole looks at the whole configuration text.
std::string Embedded(const LaunchConfig& config, const char* key) {
  return Traced(key, config.FindValue(key, LookupScope::kEmbeddedOnly, ValueForm::kAnsi));
}

std::string Whole(const LaunchConfig& config, const char* key) {
  return Traced(key, config.FindValue(key, LookupScope::kWholeText, ValueForm::kAnsi));
}

// Traced once, after expansion.
std::string Expanded(const LaunchConfig& config, const char* key) {
  return Traced(key, config.ExpandValue(
                         config.FindValue(key, LookupScope::kWholeText, ValueForm::kAnsi), false));
}

// An empty or unreadable flag takes |default_value|.
bool Flag(const std::string& value, bool default_value) {
  return ParseFlag(value).value_or(default_value);
}

}  // namespace

std::string MainClass(const LaunchConfig& config) { return Embedded(config, "mainclass"); }
bool Compatible(const LaunchConfig& config) { return Flag(Embedded(config, "compatible"), false); }
bool DisableExternal(const LaunchConfig& config) {
  return Flag(Embedded(config, "disableexternal"), false);
}

std::string MinJre(const LaunchConfig& config) { return Whole(config, "minjre"); }
std::string MaxJre(const LaunchConfig& config) { return Whole(config, "maxjre"); }
std::string JreOrder(const LaunchConfig& config) { return Whole(config, "jre_order"); }
std::string AppId(const LaunchConfig& config) { return Whole(config, "appid"); }
std::string SingleInstance(const LaunchConfig& config) { return Whole(config, "singleinstance"); }
std::string Wildcard(const LaunchConfig& config) { return Whole(config, "wildcard"); }
std::string SplashTitle(const LaunchConfig& config) { return Whole(config, "splashtitle"); }

// "true" gives the lock mode and "custom" the custom one. "false", an empty value or any other
// word turns single instance off.
SingleInstanceMode InstanceMode(const LaunchConfig& config) {
  const std::string value = SingleInstance(config);
  if (ParseFlag(value) == true) return SingleInstanceMode::kLock;
  if (EqualsIgnoreCase(value, "custom")) return SingleInstanceMode::kCustom;
  return SingleInstanceMode::kOff;
}

// "true" and "auto" both mean plain expansion, and "all" means the full one; anything else is off.
WildcardMode WildcardExpansion(const LaunchConfig& config) {
  const std::string value = Wildcard(config);
  if (ParseFlag(value) == true || EqualsIgnoreCase(value, "auto")) return WildcardMode::kPlain;
  if (EqualsIgnoreCase(value, "all")) return WildcardMode::kAll;
  return WildcardMode::kOff;
}

bool SplashCloseOnWindow(const LaunchConfig& config) {
  return Flag(Whole(config, "splashcloseonwindow"), false);
}
bool AsSystemClassLoader(const LaunchConfig& config) {
  return Flag(Whole(config, "assystemclassloader"), false);
}
bool ClassPathFiles(const LaunchConfig& config) { return Flag(Whole(config, "classpathfiles"), false); }
// These two default to true, so only an explicit "false" turns them off.
bool UseJarProtocol(const LaunchConfig& config) { return Flag(Whole(config, "usejarprotocol"), true); }
bool FakeClassBytes(const LaunchConfig& config) { return Flag(Whole(config, "fakeclassbytes"), true); }

// Only "auto" turns sharing on; "off", an empty value or anything else leaves it off.
ClassDataSharingMode ClassDataSharing(const LaunchConfig& config) {
  return EqualsIgnoreCase(Whole(config, "classdatasharing"), "auto") ? ClassDataSharingMode::kAuto
                                                                     : ClassDataSharingMode::kOff;
}

// Empty or unknown text gives kFirst, the same as "first".
EmbeddedRuntimeMode EmbeddedRuntime(const LaunchConfig& config) {
  const std::string value = Whole(config, "embeddedruntime");
  if (EqualsIgnoreCase(value, "last")) return EmbeddedRuntimeMode::kLast;
  if (EqualsIgnoreCase(value, "only")) return EmbeddedRuntimeMode::kOnly;
  if (EqualsIgnoreCase(value, "never")) return EmbeddedRuntimeMode::kNever;
  return EmbeddedRuntimeMode::kFirst;
}

// A value of digits only, from 1 to 36500, is taken; anything else gives kDefaultRuntimeCacheDays.
// The check before each digit stops the number once it has passed 36500, so it never overflows:
// "400000" stops at 40000. "90" gives 90, while "0" and an empty value give the default.
unsigned RuntimeCacheDays(const LaunchConfig& config) {
  const std::string value = Whole(config, "runtimecachedays");
  unsigned days = 0;
  for (char c : value) {
    if (c < '0' || c > '9' || days > 36500) return kDefaultRuntimeCacheDays;
    days = days * 10 + static_cast<unsigned>(c - '0');
  }
  return days >= 1 && days <= 36500 ? days : kDefaultRuntimeCacheDays;
}

// Path-like values have their references expanded without UTF-8 conversion, so they stay in the
// form FindValue returned.
std::string Jre(const LaunchConfig& config) { return Expanded(config, "jre"); }
std::string JvmDll(const LaunchConfig& config) { return Expanded(config, "jvmdll"); }
std::string Splash(const LaunchConfig& config) { return Expanded(config, "splash"); }
std::string Stdout(const LaunchConfig& config) { return Expanded(config, "stdout"); }
std::string Stderr(const LaunchConfig& config) { return Expanded(config, "stderr"); }
std::string ForceCwd(const LaunchConfig& config) { return Expanded(config, "forcecwd"); }

std::string StartOnFirstThreadOption(const LaunchConfig& config) {
  return config.FindValueWithPrefix("option", LookupScope::kWholeText, ValueForm::kAnsi,
                                    "-XstartOnFirstThread");
}

}  // namespace keys
// ---- The key table -----------------------------------------------------------

namespace {

// Short names for the two scopes, to keep the table's rows narrow.
constexpr LookupScope kWhole = LookupScope::kWholeText;
constexpr LookupScope kPackedOnly = LookupScope::kEmbeddedOnly;

// In the order of docs/configuration.md. A key the launcher learns goes here
// first: the packer refuses any key this table does not hold.
constexpr KeySpec kKeyTable[] = {
    {"mainclass", kPackedOnly, false, ValueKind::kText},
    {"minjre", kWhole, false, ValueKind::kVersion},
    {"maxjre", kWhole, false, ValueKind::kVersion},
    {"jre_order", kWhole, false, ValueKind::kSourceOrder},
    {"jre", kWhole, false, ValueKind::kText},
    {"jvmdll", kWhole, false, ValueKind::kText},
    {"embeddedruntime", kWhole, false, ValueKind::kEmbeddedMode},
    {"runtimecachedays", kWhole, false, ValueKind::kDays},
    {"vm", kWhole, false, ValueKind::kText},
    {"appid", kWhole, false, ValueKind::kText},
    {"singleinstance", kWhole, false, ValueKind::kInstanceMode},
    {"wildcard", kWhole, false, ValueKind::kWildcardMode},
    {"splash", kWhole, false, ValueKind::kText},
    {"splashtitle", kWhole, false, ValueKind::kText},
    {"splashcloseonwindow", kWhole, false, ValueKind::kFlag},
    {"stdout", kWhole, false, ValueKind::kText},
    {"stderr", kWhole, false, ValueKind::kText},
    {"forcecwd", kWhole, false, ValueKind::kText},
    {"assystemclassloader", kWhole, false, ValueKind::kFlag},
    {"classpathfiles", kWhole, false, ValueKind::kFlag},
    {"usejarprotocol", kWhole, false, ValueKind::kFlag},
    {"fakeclassbytes", kWhole, false, ValueKind::kFlag},
    {"compatible", kPackedOnly, false, ValueKind::kFlag},
    {"disableexternal", kPackedOnly, false, ValueKind::kFlag},
    {"classdatasharing", kWhole, false, ValueKind::kSharingMode},
    {"option", kWhole, true, ValueKind::kText},
    {"property", kWhole, true, ValueKind::kProperty},
    {"export", kWhole, true, ValueKind::kAssignment},
    {"argv", kWhole, true, ValueKind::kText},
    {"message", kWhole, true, ValueKind::kMessage},
    {"java_classpath", kWhole, true, ValueKind::kText},
    {"java_libs", kWhole, true, ValueKind::kText},
    {"classpath", kWhole, true, ValueKind::kText},
    {"libs", kWhole, true, ValueKind::kText},
};

// Restricted Damerau-Levenshtein distance, ignoring letter case; names past
// 63 bytes are too long to have been meant as a key.
std::size_t EditDistance(std::string_view a, std::string_view b) {
  constexpr std::size_t kLongest = 63;
  // Past 63 bytes the distance is 64, more than any allowance in NearestOf, so no suggestion
  // follows.
  if (a.size() > kLongest || b.size() > kLongest) return kLongest + 1;
  // Three rolling rows, picked by index modulo 3, because a transposition needs the row two back.
  // The row for i = 0 sits in row[1], which is the "before" row when i is 1.
  std::size_t row[3][kLongest + 2];  // the rows for i-2, i-1 and i
  const auto lower = [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); };
  for (std::size_t j = 0; j <= b.size(); ++j) row[1][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t* now = row[(i + 1) % 3];
    const std::size_t* before = row[i % 3];
    const std::size_t* two_before = row[(i + 2) % 3];
    now[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const bool same = lower(a[i - 1]) == lower(b[j - 1]);
      now[j] = std::min({before[j] + 1, now[j - 1] + 1, before[j - 1] + (same ? 0 : 1)});
      // A swap of two neighbouring letters counts as one edit: "jre_oredr" is 1 from "jre_order",
      // not 2.
      if (i > 1 && j > 1 && lower(a[i - 1]) == lower(b[j - 2]) && lower(a[i - 2]) == lower(b[j - 1]))
        now[j] = std::min(now[j], two_before[j - 2] + 1);
    }
  }
  // The last row computed, for i equal to a's length, is row[(a.size() + 1) % 3]. With an empty
  // |a| that is the first row, which gives b's length.
  return row[(a.size() + 1) % 3][b.size()];
}

const char* NearestOf(std::string_view name, std::size_t count, FunctionRef<const char*(std::size_t)> name_at) {
  // Near enough to be a slip of the finger, not another word.
  const std::size_t allowed = name.size() <= 4 ? 1 : name.size() <= 8 ? 2 : 3;
  const char* nearest = nullptr;
  // A 3-byte name such as "jre" allows one edit, "maxjre" two and "mainclass" three. best starts
  // one past the allowance, so farther names are never chosen, and the strict < keeps the first of
  // equally near candidates.
  std::size_t best = allowed + 1;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t distance = EditDistance(name, name_at(i));
    if (distance < best) {
      best = distance;
      nearest = name_at(i);
    }
  }
  return nearest;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view WithoutTrailingBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Numbers joined by single separators: 1.8, 17, 1.8.0_191, 17.0.2+8.
bool IsVersion(std::string_view text) {
  bool want_digit = true;
  for (char c : text) {
    if (IsDigit(c)) {
      want_digit = false;
    } else if (!want_digit && (c == '.' || c == '_' || c == '-' || c == '+')) {
      want_digit = true;
    } else {
      return false;
    }
  }
  // A version must end in a digit, so "1.8.", "1..8", ".8" and an empty text all fail.
  return !want_digit;
}

bool IsOneOf(std::string_view value, std::initializer_list<const char*> words) {
  return std::any_of(words.begin(), words.end(), [&](const char* word) { return EqualsIgnoreCase(value, word); });
}

// The "%s" count of messages the launcher formats with arguments: 6 (the
// version found, the lowest), 12 (found, lowest, highest) and 14 (the cache
// directory).
int ArgumentsOfMessage(unsigned number) { return number == 6 ? 2 : number == 12 ? 3 : number == 14 ? 1 : 0; }

// Empty when the message text keeps to what the launcher formats it with.
std::string CheckMessageText(unsigned number, std::string_view text) {
  // Messages that take no arguments accept any text. Otherwise each "%s" counts, "%%" is a
  // literal, and any other conversion or a lone "%" at the end makes the text fail. For message
  // 12, "found %s, need %s to %s" passes and "need %d" does not.
  const int wanted = ArgumentsOfMessage(number);
  if (wanted == 0) return std::string();
  int found = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    if (i + 1 < text.size() && text[i + 1] == '%') {
      ++i;
    } else if (i + 1 < text.size() && text[i + 1] == 's') {
      ++found;
      ++i;
    } else {
      found = -1;
      break;
    }
  }
  if (found == wanted) return std::string();
  return FormatText("message %u must hold %d \"%%s\" and no other %% conversion, as its built-in text does",
                    number, wanted);
}

std::string CheckMessage(std::string_view value) {
  // Takes "N=text", with blanks allowed around N and up to three digits, so " 6 =Found %s, need
  // %s" checks message 6. The text after "=" is checked as it stands. A number missing from
  // kMessageNumbers is refused in the same way as a missing "=".
  const std::string_view::size_type equals = value.find('=');
  std::string_view number_text = equals == std::string_view::npos ? value : value.substr(0, equals);
  while (!number_text.empty() && IsBlank(number_text.front())) number_text.remove_prefix(1);
  number_text = WithoutTrailingBlanks(number_text);
  unsigned number = 0;
  bool numeric = !number_text.empty() && number_text.size() < 4;
  for (char c : number_text) {
    numeric = numeric && IsDigit(c);
    number = number * 10 + static_cast<unsigned>(c - '0');
  }
  const bool known = numeric && std::find(std::begin(kMessageNumbers), std::end(kMessageNumbers), number) !=
                                    std::end(kMessageNumbers);
  if (equals == std::string_view::npos || !known)
    return "message takes N=text, N one of 1-10, 12-14, not '" + std::string(value) + "'";
  return CheckMessageText(number, value.substr(equals + 1));
}

// Builds the complaint, for example "minjre takes a version such as 1.8 or 17.0.2, not 'abc'", and
// appends |hint|.
std::string Takes(const KeySpec& spec, const char* what, std::string_view value, const char* hint = "") {
  return std::string(spec.name) + " takes " + what + ", not '" + std::string(value) + "'" + hint;
}

// Empty when |value| is one |spec| takes; else what the key takes. |value|
// is as the launcher reads it; |trimmed| without its trailing blanks.
std::string CheckValue(const KeySpec& spec, std::string_view value, std::string_view trimmed) {
  // Every kind accepts an empty value. The blank hint is added only when the trailing blanks are
  // still part of |value|, which is the case wherever they are not dropped.
  const char* blank_hint = value.size() != trimmed.size() ? " (the trailing space counts)" : "";
  switch (spec.kind) {
    case ValueKind::kText:
      return std::string();
    case ValueKind::kFlag:
      if (value.empty() || ParseFlag(value)) return std::string();
      return Takes(spec, "true or false", value, blank_hint);
    case ValueKind::kInstanceMode:
      if (value.empty() || IsOneOf(value, {"true", "false", "custom"})) return std::string();
      return Takes(spec, "true, false or custom", value, blank_hint);
    case ValueKind::kWildcardMode:
      if (value.empty() || IsOneOf(value, {"true", "auto", "all", "false"})) return std::string();
      return Takes(spec, "true, auto, all or false", value, blank_hint);
    case ValueKind::kSharingMode:
      if (value.empty() || IsOneOf(value, {"auto", "off"})) return std::string();
      return Takes(spec, "auto or off", value, blank_hint);
    case ValueKind::kEmbeddedMode:
      if (value.empty() || IsOneOf(value, {"first", "last", "only", "never"})) return std::string();
      return Takes(spec, "first, last, only or never", value, blank_hint);
    case ValueKind::kDays: {
      bool digits = !value.empty() && value.size() <= 5;
      unsigned days = 0;
      for (char c : value) {
        digits = digits && IsDigit(c);
        if (digits) days = days * 10 + static_cast<unsigned>(c - '0');
      }
      if (value.empty() || (digits && days >= 1 && days <= 36500)) return std::string();
      return Takes(spec, "a number of days from 1 to 36500", value, blank_hint);
    }
    case ValueKind::kVersion:
      // Versions are checked without trailing blanks in both uses. A value that starts with ':'
      // adds a hint on how a key and its value are separated.
      if (trimmed.empty() || IsVersion(trimmed)) return std::string();
      return Takes(spec, "a version such as 1.8 or 17.0.2", value,
                   value.front() == ':' ? " (a key and its value are separated by spaces or '=')" : "");
    case ValueKind::kSourceOrder:
      // Each letter, with its case folded, must be one of kJreSourceLetters; repeated letters and
      // an empty order pass.
      for (char c : trimmed) {
        const char lower = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        if (std::string_view(kJreSourceLetters).find(lower) == std::string_view::npos)
          return Takes(spec, "letters of cbsievp", value,
                       FormatText(" ('%c' names no runtime source)", c).c_str());
      }
      return std::string();
    case ValueKind::kMessage:
      return value.empty() ? std::string() : CheckMessage(value);
    case ValueKind::kProperty:
      // A property fails only when it starts with '=', so a bare name passes.
      if (value.empty() || value.front() != '=') return std::string();
      return Takes(spec, "name=value", value);
    case ValueKind::kAssignment: {
      const std::string_view::size_type equals = value.find('=');
      // An assignment needs an '=' after at least one byte: "X=1" passes, while "=1" and "X" fail.
      if (value.empty() || (equals != std::string_view::npos && equals > 0)) return std::string();
      return Takes(spec, "NAME=value", value);
    }
  }
  return std::string();
}

// Whether the launcher reads the value of |spec| other than the packer
// writes it when trailing blanks stay: keyword and version values.
bool DropsTrailingBlanks(const KeySpec& spec) {
  return spec.kind != ValueKind::kText && spec.kind != ValueKind::kMessage &&
         spec.kind != ValueKind::kProperty && spec.kind != ValueKind::kAssignment;
}

}  // namespace

// A case-insensitive linear search of kKeyTable; it returns null for a key the table does not
// hold.
const KeySpec* FindKey(std::string_view name) {
  for (const KeySpec& spec : kKeyTable)
    if (EqualsIgnoreCase(name, spec.name)) return &spec;
  return nullptr;
}

const char* NearestName(std::string_view name, const char* const* names, std::size_t count) {
  return NearestOf(name, count, [&](std::size_t i) { return names[i]; });
}

const char* NearestKey(std::string_view name) {
  return NearestOf(name, std::size(kKeyTable), [](std::size_t i) { return kKeyTable[i].name; });
}

LineCheck ConfigChecker::Check(std::string_view line) {
  LineCheck check;
  check.packed_line = line;
  std::size_t start = 0;
  while (start < line.size() && line[start] == ' ') ++start;
  std::size_t end = start;
  while (end < line.size() && IsNameByte(static_cast<unsigned char>(line[end]))) ++end;
  if (end == start) {
    const bool comment = start < line.size() && line[start] == '#';
    check.verdict = comment ? LineVerdict::kComment : LineVerdict::kNoKey;
    if (!comment) check.reason = "'" + std::string(line) + "' starts with no key";
    return check;
  }
  check.key.assign(line.substr(start, end - start));
  check.spec = FindKey(check.key);
  if (check.spec == nullptr) {
    check.verdict = LineVerdict::kUnknownKey;
    check.reason = "unknown key '" + check.key + "'";
    if (const char* nearest = NearestKey(check.key)) check.reason += std::string("; did you mean '") + nearest + "'?";
    return check;
  }
  const KeySpec& spec = *check.spec;
  // Packed-only keys are refused in an external file before the repeat check, so they never enter
  // seen_.
  if (use_ == ConfigUse::kExternal && spec.scope == LookupScope::kEmbeddedOnly) {
    check.verdict = LineVerdict::kPackedOnly;
    check.reason = std::string(spec.name) + " counts only in the packed configuration (nxo pack --set)";
    return check;
  }
  // Repeats are tracked across calls in seen_, and only for keys that may appear once. A second
  // such line is reported without its value being checked.
  if (!spec.multi) {
    if (std::find(seen_.begin(), seen_.end(), &spec) != seen_.end()) {
      check.verdict = LineVerdict::kRepeated;
      check.reason = std::string("a second ") + spec.name + " line: only the first one counts";
      return check;
    }
    seen_.push_back(&spec);
  }
  std::string_view value;
  // ScanLines finds the key's value in this one line, and the callback stops after the first
  // value. When it yields nothing the value stays empty, which every kind accepts.
  ScanLines(line, check.key, [&](std::string_view found) {
    value = found;
    return false;
  });
  const std::string_view trimmed = WithoutTrailingBlanks(value);
  // Trailing blanks are dropped only for packed keyword and version values, and packed_line is cut
  // to match so the stored line is what the launcher will read. An external line keeps its blanks,
  // and the value check judges them.
  const bool drops_blanks = use_ == ConfigUse::kPacked && DropsTrailingBlanks(spec);
  check.reason = CheckValue(spec, drops_blanks ? trimmed : value, trimmed);
  if (!check.reason.empty()) check.verdict = LineVerdict::kBadValue;
  if (drops_blanks) check.packed_line = WithoutTrailingBlanks(line);
  return check;
}

void CheckConfigText(std::string_view text, ConfigUse use,
                     FunctionRef<void(std::size_t number, std::string_view line, const LineCheck& check)> visit) {
  // The text ends at the first nul byte. Every line is counted, blank ones too, so |number|
  // matches the line in the file. Only lines holding nothing but spaces are skipped, and one
  // checker sees all the others in order.
  text = text.substr(0, text.find('\0'));
  ConfigChecker checker(use);
  std::size_t number = 0;
  for (std::size_t at = 0; at < text.size();) {
    std::string_view line;
    at = NextConfigLine(text, at, line);
    ++number;
    if (line.find_first_not_of(' ') == std::string_view::npos) continue;
    visit(number, line, checker.Check(line));
  }
}

}  // namespace nxo::config
