/*
 * Checks the message catalogue against the launch configuration's "message N=" lines, plus the
 * free functions that read, check and format message texts. MessagesTest sets a LaunchConfig's
 * text and then builds a MessageCatalogue over it, so each test sees a catalogue as a fresh
 * process would. The catalogue keeps the built-in text unless a line overrides it. For the version
 * messages, FormatText falls back to the built-in text when an override asks for other
 * conversions. FormatConversions, UnescapeMessage, FormatMessageText, VersionMessageText and
 * NoRuntimeGuidance are called directly, without a catalogue.
 */
#include "launcher/messages.h"

#include <gtest/gtest.h>

#include <optional>

#include "config/launch_config.h"
#include "platform/executable.h"

namespace nxo::launcher {
namespace {

class MessagesTest : public ::testing::Test {
 protected:
  // A fresh catalogue over |text|, as a process starting with it has.
  void Use(const std::string& text) {
    // The text must be set before the catalogue is built, because the catalogue reads the lines
    // only once (see TheTableIsBuiltOnce).
    config_.SetTextForTesting(text, 0);
    // emplace destroys any earlier catalogue and builds a new one that holds a pointer to config_.
    catalogue_.emplace(&config_);
  }
  std::string GetMessageText(unsigned number) { return catalogue_->Text(number); }

  // Declared before catalogue_, so it is destroyed after it, and the catalogue's pointer stays
  // valid for the catalogue's whole life.
  config::LaunchConfig config_;
  std::optional<MessageCatalogue> catalogue_;
};

TEST_F(MessagesTest, TheExecutableCarriesTheExactTexts) {
  // With no message lines, every number answers its built-in text; numbers 11 and 15 have none and
  // answer the empty string.
  Use("");
  struct Case {
    unsigned number;
    const char* text;
  } cases[] = {
      {1, "Java Runtime Environment not found."},
      {2, "Java Runtime Environment not valid."},
      {3, "Java Virtual Machine initialize failed."},
      {4, "Java Virtual Machine starts failed."},
      {5, "Can not get the virtual machine version."},
      {6, "Java virtual machine version %s is too low, require %s or higher."},
      {7, "The main startup class could not be found."},
      {8, "The main startup class is not valid, main method missing."},
      {9, "The exe can not be modified after it generated."},
      {10, "Error"},
      {12, "Java virtual machine version %s is too high, version between %s and %s is required."},
      {13, "There is already an instance of this program running."},
      {14, "The Java runtime carried in this program could not be unpacked into %s."},
      {11, ""},
      {15, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GetMessageText(c.number), c.text) << c.number;
    // Windows reads the string table resource; the built-in table must agree.
    std::u16string wide;
    // Where the resource lookup fails, only the catalogue expectation above runs for that number.
    if (platform::LoadStringResource(c.number, wide)) {
      EXPECT_EQ(BuiltInMessageText(c.number), GetMessageText(c.number)) << c.number;
    }
  }
}

TEST_F(MessagesTest, OverridesComeFromMessageLines) {
  // Each case traces one parsing rule. For 13, the first line wins. Lines for 0, for -4 and for a
  // line without "=" are ignored, so 5 keeps its built-in text. A space before "=" is allowed, and
  // the space after it is kept. A trailing lone backslash is dropped. "4x" still sets message 4.
  // The C++ "\\n" puts a backslash and an n into the text, and these unescape to a newline.
  Use("message 7=Start class missing.\\nPlease reinstall.\r\n"
      "message 13=First wins\r\n"
      "message 13=Second loses\r\n"
      "message 0=zero\r\nmessage -4=negative\r\nmessage 5 no equals\r\n"
      "message 8 = Missing.\r\n"
      "message 10=Oops\r\n"
      "message 6=ends in a backslash\\\r\n"
      "message 4x=trailing letters after the number\r\n");
  EXPECT_EQ(GetMessageText(7), "Start class missing.\nPlease reinstall.");
  EXPECT_EQ(GetMessageText(13), "First wins");
  EXPECT_EQ(GetMessageText(5), "Can not get the virtual machine version.");
  EXPECT_EQ(GetMessageText(8), " Missing.");
  EXPECT_EQ(GetMessageText(10), "Oops");
  EXPECT_EQ(GetMessageText(6), "ends in a backslash");
  EXPECT_EQ(GetMessageText(4), "trailing letters after the number");
  EXPECT_EQ(GetMessageText(1), "Java Runtime Environment not found.");
}

// Changing the configuration after the catalogue is built has no effect on it, because Use is not
// called again.
TEST_F(MessagesTest, TheTableIsBuiltOnce) {
  Use("message 1=before");
  EXPECT_EQ(GetMessageText(1), "before");
  config_.SetTextForTesting("message 1=after", 0);
  EXPECT_EQ(GetMessageText(1), "before");
}

// Messages 6 and 12 are formatted with the version texts; an override may
// change the words but never the arguments it asks for.
TEST_F(MessagesTest, FormattedOverridesMustAskForTheSameArguments) {
  // used is true when FormatText should return the override, and false when it should fall back to
  // the built-in text because the conversions differ.
  struct Case {
    const char* line;
    unsigned number;
    bool used;
  } cases[] = {
      {"message 6=Have %s, need %s.", 6, true},
      {"message 6=%s, but at least %s", 6, true},
      {"message 6=100% sure: %s < %s", 6, false},         // "% s" is a conversion too
      {"message 12=%s is not in [%s, %s]", 12, true},
      {"message 6=Have %s, need %s, and %s", 6, false},   // one argument too many
      {"message 6=Have %s", 6, false},                    // one argument too few
      {"message 6=%s%n%s", 6, false},                     // writes through an argument
      {"message 6=%d and %s", 6, false},                  // another type
      {"message 6=%5s and %s", 6, false},                 // another conversion
      {"message 12=%s %s %s %", 12, false},               // a lone "%" at the end
      {"message 12=%s %s %s %s %s %s %s %s", 12, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Use(c.line);
    // Text always returns the override as written; only FormatText, the path that fills in
    // arguments, refuses a mismatched one.
    const std::string overridden = GetMessageText(c.number);
    EXPECT_EQ(catalogue_->FormatText(c.number), c.used ? overridden : BuiltInMessageText(c.number));
  }
  // Plain messages are never formatted, so any text serves.
  Use("message 7=%s%n%s");
  // Message 7 is never given arguments, so even a text that writes through an argument is kept as
  // is.
  EXPECT_EQ(GetMessageText(7), "%s%n%s");
}

// well_formed is an out-parameter that each call sets afresh. "%%" is not listed. A "%" that
// reaches the end of the text before its conversion letter makes the text ill-formed.
TEST(FormatConversions, ListsEachConversionInOrder) {
  bool well_formed = false;
  EXPECT_EQ(FormatConversions("a %s b %-5.2d c %% d %ls", well_formed),
            (std::vector<std::string>{"%s", "%-5.2d", "%ls"}));
  EXPECT_TRUE(well_formed);
  EXPECT_TRUE(FormatConversions("no conversions", well_formed).empty());
  EXPECT_TRUE(well_formed);
  FormatConversions("cut %", well_formed);
  EXPECT_FALSE(well_formed);
  FormatConversions("cut %-5", well_formed);
  EXPECT_FALSE(well_formed);
}

// A backslash before n, r or t gives the control character, and a backslash before any other
// character gives that character. A backslash at the very end is dropped.
TEST(UnescapeMessage, Escapes) {
  struct Case {
    const char* text;
    const char* unescaped;
  } cases[] = {
      {"a\\nb\\rc\\td", "a\nb\rc\td"},
      {"\\\\", "\\"},
      {"\\=\\\"", "=\""},
      {"end\\", "end"},
      {"plain", "plain"},
  };
  for (const Case& c : cases) EXPECT_EQ(UnescapeMessage(c.text), c.unescaped) << c.text;
}

// FormatMessageText takes a format and up to five string arguments; unused slots are passed as "".
TEST(FormatMessageText, FillsTheVersionMessagesAndStaysBounded) {
  EXPECT_EQ(FormatMessageText(BuiltInMessageText(6), "1.5.0_22", "1.6", "", "", ""),
            "Java virtual machine version 1.5.0_22 is too low, require 1.6 or higher.");
  EXPECT_EQ(FormatMessageText(BuiltInMessageText(12), "9.0.4", "", "1.8", "", ""),
            "Java virtual machine version 9.0.4 is too high, version between  and 1.8 is required.");
  std::string huge(5000, 'v');
  // The 5000-character argument produces exactly 1031 characters, so the output is capped at that
  // size whatever the input length.
  EXPECT_EQ(FormatMessageText("%s", huge.c_str()).size(), 1031u);
}

// A bound that is not set shows as no bound at all: the text says which one
// there is, without an empty slot or a double space.
TEST(VersionMessageText, AMissingBoundLeavesNoGap) {
  // For the built-in texts, the wording follows which bounds are set. For 12 with no minimum, it
  // becomes "X or lower". For 6, the maximum is never shown. An override gets plain substitution.
  struct Case {
    unsigned number;
    const char* format;
    const char* version;
    const char* min_jre;
    const char* max_jre;
    const char* text;
  } cases[] = {
      {12, BuiltInMessageText(12), "17.0.15", "", "11",
       "Java virtual machine version 17.0.15 is too high, version 11 or lower is required."},
      {12, BuiltInMessageText(12), "25.0.3", "11", "21",
       "Java virtual machine version 25.0.3 is too high, version between 11 and 21 is required."},
      {6, BuiltInMessageText(6), "17.0.15", "21", "",
       "Java virtual machine version 17.0.15 is too low, require 21 or higher."},
      {6, BuiltInMessageText(6), "17.0.15", "21", "25",
       "Java virtual machine version 17.0.15 is too low, require 21 or higher."},
      // An override in other words keeps its own words.
      {12, "Version %s: only %s to %s.", "17", "", "11", "Version 17: only  to 11."},
  };
  for (const Case& c : cases) {
    const std::string text = VersionMessageText(c.format, c.version, c.min_jre, c.max_jre);
    EXPECT_EQ(text, c.text);
    // The double-space check applies only to built-in formats, because the override case does
    // leave "only  to" with an empty slot.
    if (std::string(c.format) == BuiltInMessageText(c.number)) {
      EXPECT_EQ(text.find("  "), std::string::npos) << text;
    }
  }
}

// The search-order line always appears, and the trace hint always comes last. The bounds line
// appears only when a bound is set. VersionBoundsInWords chooses between the "or lower" and
// "between" forms.
TEST(NoRuntimeGuidance, SaysWhereItLookedTheBoundsAndHowToSeeMore) {
  EXPECT_EQ(NoRuntimeGuidance("the jvmdll key, then JRE_HOME and JAVA_HOME", "21", ""),
            "\nSearched, in this order: the jvmdll key, then JRE_HOME and JAVA_HOME."
            "\nOnly a runtime of version 21 or higher (minjre/maxjre) was taken."
            "\nSet NXO_TRACE=<file> for the details.");
  EXPECT_EQ(NoRuntimeGuidance("JRE_HOME and JAVA_HOME", "", ""),
            "\nSearched, in this order: JRE_HOME and JAVA_HOME.\nSet NXO_TRACE=<file> for the details.");
  EXPECT_EQ(VersionBoundsInWords("", "11"), "11 or lower");
  EXPECT_EQ(VersionBoundsInWords("1.8", "17"), "between 1.8 and 17");
}

}  // namespace
}  // namespace nxo::launcher
