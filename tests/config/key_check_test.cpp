/*
 * Tests the configuration key table and its checker. ConfigChecker judges a single line for packed
 * or external use and returns a verdict, a reason text and the line as the packer would store it.
 * CheckConfigText walks a whole text and reports each line with its number. NearestKey and
 * NearestName suggest a close spelling, and FindKey exposes each key's scope and whether it may
 * repeat. The same line can get different verdicts depending on the use, and the tests lean on
 * that.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/keys.h"

namespace nxo::config {
namespace {

// |reason_part| is matched as a substring, so a case pins down only the key phrase of the message.
struct LineCase {
  const char* line;
  ConfigUse use;
  LineVerdict verdict;
  const char* reason_part;  // "" when no reason is expected
};

// Turns verdicts into text so that a failing EXPECT_STREQ shows readable names; "?" appears only
// for a value outside the listed enumerators.
const char* Name(LineVerdict verdict) {
  switch (verdict) {
    case LineVerdict::kGood: return "good";
    case LineVerdict::kComment: return "comment";
    case LineVerdict::kNoKey: return "no key";
    case LineVerdict::kUnknownKey: return "unknown key";
    case LineVerdict::kPackedOnly: return "packed only";
    case LineVerdict::kRepeated: return "repeated";
    case LineVerdict::kBadValue: return "bad value";
  }
  return "?";
}

// Each case gets a new checker, so no line is judged as a repeat of an earlier case. A trailing
// space makes "singleinstance=True " bad only in external use, because the packer drops it before
// the launcher reads the packed line.
TEST(KeyTable, EachLineAloneGetsItsVerdictAndReason) {
  constexpr ConfigUse P = ConfigUse::kPacked, E = ConfigUse::kExternal;
  const LineCase cases[] = {
      // Keys: known in any case, typos get the nearest key.
      {"SingleInstance=true", P, LineVerdict::kGood, ""},
      {"singelinstance=true", P, LineVerdict::kUnknownKey, "did you mean 'singleinstance'?"},
      {"singleinstanse true", E, LineVerdict::kUnknownKey, "did you mean 'singleinstance'?"},
      {"stdot=out.txt", P, LineVerdict::kUnknownKey, "did you mean 'stdout'?"},
      {"opton -Xmx1g", P, LineVerdict::kUnknownKey, "did you mean 'option'?"},
      {"main_class app.Main", P, LineVerdict::kUnknownKey, "did you mean 'mainclass'?"},
      {"colour blue", P, LineVerdict::kUnknownKey, "unknown key 'colour'"},
      {"=value", P, LineVerdict::kNoKey, "starts with no key"},
      {"\tsplash x", E, LineVerdict::kNoKey, "starts with no key"},  // a tab is not a space to the reader
      {"# a note", E, LineVerdict::kComment, ""},
      // Packed-only keys count only in the packed block.
      {"mainclass app.Main", P, LineVerdict::kGood, ""},
      {"mainclass app.Main", E, LineVerdict::kPackedOnly, "only in the packed configuration"},
      {"disableexternal true", E, LineVerdict::kPackedOnly, "disableexternal"},
      // Flags: the packer drops trailing blanks, the file beside is read as written.
      {"usejarprotocol FALSE", E, LineVerdict::kGood, ""},
      {"usejarprotocol", E, LineVerdict::kGood, ""},
      {"usejarprotocol yes", P, LineVerdict::kBadValue, "usejarprotocol takes true or false, not 'yes'"},
      {"singleinstance=True ", P, LineVerdict::kGood, ""},
      {"singleinstance=True ", E, LineVerdict::kBadValue, "(the trailing space counts)"},
      {"singleinstance custom", E, LineVerdict::kGood, ""},
      {"singleinstance on", P, LineVerdict::kBadValue, "true, false or custom"},
      {"wildcard all", P, LineVerdict::kGood, ""},
      {"wildcard some", P, LineVerdict::kBadValue, "true, auto, all or false"},
      {"classdatasharing off", P, LineVerdict::kGood, ""},
      {"classdatasharing true", P, LineVerdict::kBadValue, "auto or off"},
      // Versions.
      {"minjre 1.8.0_191", P, LineVerdict::kGood, ""},
      {"maxjre=17.0.2+8 ", E, LineVerdict::kGood, ""},
      {"minjre: 11", P, LineVerdict::kBadValue, "separated by spaces or '='"},
      {"minjre eleven", P, LineVerdict::kBadValue, "a version such as"},
      {"minjre 1..8", P, LineVerdict::kBadValue, "a version such as"},
      // Runtime sources, any case.
      {"jre_order CbSievp", P, LineVerdict::kGood, ""},
      {"jre_order=xyz", P, LineVerdict::kBadValue, "'x' names no runtime source"},
      // Messages: a number of the table, and the arguments the launcher formats with.
      {"message 1=No Java here", P, LineVerdict::kGood, ""},
      {"message 13 = Already running", P, LineVerdict::kGood, ""},
      {"message 11=x", P, LineVerdict::kBadValue, "N one of 1-10, 12-14"},
      {"message 15=x", E, LineVerdict::kBadValue, "N one of 1-10, 12-14"},
      {"message 14=Cannot unpack into %s", P, LineVerdict::kGood, ""},
      {"message 14=Cannot unpack", P, LineVerdict::kBadValue, "must hold 1 \"%s\""},
      // The runtime carried in the payload.
      {"embeddedruntime Last", P, LineVerdict::kGood, ""},
      {"embeddedruntime=never", E, LineVerdict::kGood, ""},
      {"embeddedruntime sometimes", P, LineVerdict::kBadValue, "first, last, only or never"},
      {"runtimecachedays 30", P, LineVerdict::kGood, ""},
      {"runtimecachedays 0", P, LineVerdict::kBadValue, "a number of days from 1 to 36500"},
      {"runtimecachedays 7d", E, LineVerdict::kBadValue, "a number of days"},
      {"message no number", P, LineVerdict::kBadValue, "message takes N=text"},
      {"message 6=Java %s is older than %s", P, LineVerdict::kGood, ""},
      {"message 6=Java %s is too old", P, LineVerdict::kBadValue, "must hold 2 \"%s\""},
      {"message 12=%s not in %s..%s, 100%%", P, LineVerdict::kGood, ""},
      {"message 12=%d %s %s", P, LineVerdict::kBadValue, "must hold 3"},
      // Assignments.
      {"property a.b=c", P, LineVerdict::kGood, ""},
      {"property flag", P, LineVerdict::kGood, ""},
      {"property =c", P, LineVerdict::kGood, ""},  // the first "=" separates: the value is "c"
      {"property==c", P, LineVerdict::kBadValue, "name=value"},
      {"export NAME=v", E, LineVerdict::kGood, ""},
      {"export NAME", E, LineVerdict::kBadValue, "NAME=value"},
      // Text keys take anything, "." ends the key as the reader has it.
      {"splash.x v", P, LineVerdict::kGood, ""},
      {"option  -Xmx64m ", E, LineVerdict::kGood, ""},
  };
  for (const LineCase& c : cases) {
    ConfigChecker checker(c.use);
    const LineCheck check = checker.Check(c.line);
    EXPECT_STREQ(Name(check.verdict), Name(c.verdict)) << c.line;
    // An empty |reason_part| demands an empty reason, not just any reason.
    if (c.reason_part[0] == '\0')
      EXPECT_EQ(check.reason, "") << c.line;
    else
      EXPECT_NE(check.reason.find(c.reason_part), std::string::npos) << c.line << " gave: " << check.reason;
  }
}

// Trailing blanks, tabs included, are dropped only from flag, version and runtime-source values.
// Text keys such as splashtitle, option and message keep their blanks in the packed line.
TEST(KeyTable, ThePackerDropsOnlyTheBlanksTheLauncherWouldMisread) {
  const struct {
    const char* line;
    const char* packed;
  } cases[] = {
      {"singleinstance=True  ", "singleinstance=True"},
      {"minjre 11 \t", "minjre 11"},
      {"jre_order cbs ", "jre_order cbs"},
      {"splashtitle Loading ", "splashtitle Loading "},  // text keeps its blanks
      {"option -Dx=y ", "option -Dx=y "},
      {"message 1=Missing ", "message 1=Missing "},
  };
  for (const auto& c : cases) {
    ConfigChecker checker(ConfigUse::kPacked);
    EXPECT_EQ(checker.Check(c.line).packed_line, c.packed) << c.line;
  }
}

TEST(KeyTable, SecondLinesOfSingleValuedKeysAreFoundMultiValuedOnesAreNot) {
  const std::string text =
      "minjre 11\r\n"
      "option -Xmx1g\n"
      "\n"
      "MINJRE 17\n"
      "option -Xss1m\r"
      "opton -Xint\n";
  std::vector<std::string> seen;
  CheckConfigText(text, ConfigUse::kExternal, [&](std::size_t number, std::string_view line, const LineCheck& check) {
    if (check.verdict != LineVerdict::kGood) seen.push_back(std::to_string(number) + " " + std::string(line));
  });
  // Numbers count every line, blank ones too, as an editor shows them.
  EXPECT_EQ(seen, (std::vector<std::string>{"4 MINJRE 17", "6 opton -Xint"}));
}

// NearestKey returns nullptr when no key is close enough, a 200-character name included.
// NearestName applies the same matching to any list of names and ignores case ("fileversoin" finds
// "FileVersion").
TEST(KeyTable, NearestNameOnlySuggestsWhatIsNearEnough) {
  EXPECT_STREQ(NearestKey("singelinstance"), "singleinstance");  // two letters swapped
  EXPECT_STREQ(NearestKey("JRE_ORDR"), "jre_order");
  EXPECT_STREQ(NearestKey("classpth"), "classpath");
  EXPECT_EQ(NearestKey("xyz"), nullptr);
  EXPECT_EQ(NearestKey("totally-different"), nullptr);
  EXPECT_EQ(NearestKey(std::string(200, 'a')), nullptr);
  const char* const names[] = {"FileVersion", "ProductVersion", "Comments"};
  EXPECT_STREQ(NearestName("Coments", names, 3), "Comments");
  EXPECT_STREQ(NearestName("fileversoin", names, 3), "FileVersion");
}

// Every key the accessors read must be found by FindKey. mainclass is limited to the embedded
// configuration, option may repeat and minjre may not.
TEST(KeyTable, EveryKeyTheAccessorsReadIsInTheTable) {
  for (const char* key : {"mainclass", "compatible", "disableexternal", "minjre", "maxjre", "jre_order", "appid",
                          "singleinstance", "wildcard", "splashtitle", "splashcloseonwindow", "assystemclassloader",
                          "usejarprotocol", "fakeclassbytes", "classdatasharing", "jre", "jvmdll", "splash",
                          "stdout", "stderr", "forcecwd", "vm", "option", "property", "export", "argv", "message",
                          "java_classpath", "java_libs", "classpath", "libs"})
    EXPECT_NE(FindKey(key), nullptr) << key;
  EXPECT_EQ(FindKey("mainclass")->scope, LookupScope::kEmbeddedOnly);
  EXPECT_TRUE(FindKey("option")->multi);
  EXPECT_FALSE(FindKey("minjre")->multi);
}

}  // namespace
}  // namespace nxo::config
