// One accessor per single-valued configuration key, with the scope, form and
// post-processing of the key table. Flags read as bool and modes as enums, so
// that no caller spells a keyword out. Multi-valued keys are read with
// LaunchConfig::CollectValues or ForEachValue.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/launch_config.h"
#include "support/function_ref.h"

namespace nxo::config {

// The one reading of a flag: "true" or "false" in any letter case, as the
// whole value (a blank around it makes it neither). Anything else, and an
// absent key, is neither, and the key keeps its default.
std::optional<bool> ParseFlag(std::string_view value);

enum class SingleInstanceMode {
  kOff,     // any other value
  kLock,    // "true": a second instance shows message 13 and ends
  kCustom,  // "custom": the application handles other instances itself
};

enum class WildcardMode {
  kOff,    // arguments are passed as they are
  kPlain,  // "true" or "auto": wildcards outside double quotes are expanded
  kAll,    // "all": every wildcard is expanded
};

// Where the runtime carried in the payload stands among the sources.
enum class EmbeddedRuntimeMode {
  kFirst,  // "first" or absent: before every jre_order letter
  kLast,   // "last": after them, unpacked only when they find nothing
  kOnly,   // "only": the carried runtime or none (no search)
  kNever,  // "never": not used (a runtime of the machine is wanted)
};

enum class ClassDataSharingMode {
  kOff,   // any other value: the JVM's own default archive only
  kAuto,  // "auto": the launcher keeps an archive of the application's classes
};

namespace keys {

// Embedded configuration only.
std::string MainClass(const LaunchConfig& config);
bool Compatible(const LaunchConfig& config);       // default off
bool DisableExternal(const LaunchConfig& config);  // default off

// Whole text, as written.
std::string MinJre(const LaunchConfig& config);
std::string MaxJre(const LaunchConfig& config);
std::string JreOrder(const LaunchConfig& config);
std::string AppId(const LaunchConfig& config);
std::string SingleInstance(const LaunchConfig& config);
std::string Wildcard(const LaunchConfig& config);
std::string SplashTitle(const LaunchConfig& config);

// Whole text, read as a flag or mode.
SingleInstanceMode InstanceMode(const LaunchConfig& config);
WildcardMode WildcardExpansion(const LaunchConfig& config);
bool SplashCloseOnWindow(const LaunchConfig& config);  // default off
bool AsSystemClassLoader(const LaunchConfig& config);  // default off
// The application's jars as files in the user's cache, on the JVM's own
// class path; needs jars the packer marked for it.
bool ClassPathFiles(const LaunchConfig& config);  // default off
bool UseJarProtocol(const LaunchConfig& config);       // default on
bool FakeClassBytes(const LaunchConfig& config);       // default on
ClassDataSharingMode ClassDataSharing(const LaunchConfig& config);  // default off
EmbeddedRuntimeMode EmbeddedRuntime(const LaunchConfig& config);    // default first
// Days after its last start that an unpacked runtime no executable uses
// is removed from the cache; default kDefaultRuntimeCacheDays.
inline constexpr unsigned kDefaultRuntimeCacheDays = 30;
unsigned RuntimeCacheDays(const LaunchConfig& config);

// Whole text, expanded.
std::string Jre(const LaunchConfig& config);
std::string JvmDll(const LaunchConfig& config);
std::string Splash(const LaunchConfig& config);
std::string Stdout(const LaunchConfig& config);
std::string Stderr(const LaunchConfig& config);
std::string ForceCwd(const LaunchConfig& config);

// "-XstartOnFirstThread" when an option line begins with it, as written.
std::string StartOnFirstThreadOption(const LaunchConfig& config);

}  // namespace keys

// ---- The key table, and the checks it drives ---------------------------------
//
// Every key the launcher reads, with what its value may be. The packer
// refuses a configuration that breaks it, `nxo check-config` judges a file
// before it ships, and the launcher's trail names the lines of an external
// file it passes over; all three ask the functions below.

enum class ValueKind {
  kText,          // anything
  kFlag,          // true or false
  kVersion,       // numbers joined by . _ - +, such as 1.8.0_191
  kSourceOrder,   // letters of kJreSourceLetters
  kInstanceMode,  // true, false or custom
  kWildcardMode,  // true, auto, all or false
  kSharingMode,   // auto or off
  kEmbeddedMode,  // first, last, only or never
  kDays,          // a whole number of days, 1 to 36500
  kMessage,       // N=text, N a message number
  kProperty,      // name=value, the name not empty
  kAssignment,    // NAME=value, both the name and the "=" required
};

struct KeySpec {
  const char* name;  // lower case
  LookupScope scope;
  bool multi;
  ValueKind kind;
};

// Every letter "jre_order" may hold (the runtime search's sources).
inline constexpr const char* kJreSourceLetters = "cbsievp";

// The numbered messages a "message" line may replace.
inline constexpr unsigned kMessageNumbers[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 13, 14};

// The table's row for |name| (any letter case), or null.
const KeySpec* FindKey(std::string_view name);

// The known name nearest to |name| by edit distance (a swap of two
// neighbours counts once), or null when none is near enough to be meant.
const char* NearestName(std::string_view name, const char* const* names, std::size_t count);
// The same over the key table.
const char* NearestKey(std::string_view name);

// How a text is read: packed by nxo pack, which drops the trailing spaces of
// keyword and version values, or beside the executable, as written.
enum class ConfigUse { kPacked, kExternal };

enum class LineVerdict {
  kGood,
  kComment,     // starts with "#": matches no key, by intent
  kNoKey,       // starts with no key at all
  kUnknownKey,
  kPackedOnly,  // a packed-only key in an external file
  kRepeated,    // a second line of a single-valued key
  kBadValue,
};

struct LineCheck {
  LineVerdict verdict = LineVerdict::kGood;
  std::string key;               // as written; empty for kNoKey and kComment
  const KeySpec* spec = nullptr;
  std::string reason;            // the fault and, where known, the way out
  // The line as nxo pack writes it: without the trailing spaces that would
  // make a keyword or version value mean something else.
  std::string_view packed_line;
};

// Checks lines one after another; remembers single-valued keys to find
// repeats.
class ConfigChecker {
 public:
  explicit ConfigChecker(ConfigUse use) : use_(use) {}
  LineCheck Check(std::string_view line);

 private:
  ConfigUse use_;
  std::vector<const KeySpec*> seen_;
};

// Every non-empty line of |text| with its number (from 1) and its check.
void CheckConfigText(std::string_view text, ConfigUse use,
                     FunctionRef<void(std::size_t number, std::string_view line,
                                      const LineCheck& check)> visit);

}  // namespace nxo::config
