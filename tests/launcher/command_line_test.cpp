/*
 * Covers three pieces of the launcher's command-line handling: splitting one line of text into
 * arguments, expanding wildcards against a real directory tree, and collecting the results in an
 * ArgumentVector. SplitArguments rewrites the caller's text in place and appends pointers into it.
 * It can also append one mark per argument: 0 for no wildcard, 1 for a wildcard that was never
 * quoted, and -1 when a wildcard character came from inside quotes, as in a"*"b*.
 * ExpandCommandLineText joins splitting and matching, and the vector it fills ends with a null
 * pointer.
 */
#include "launcher/command_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "platform/files.h"
#include "platform/wildcard.h"
#include "tests/test_util.h"

namespace nxo::launcher {
namespace {

using platform::FindWildcardMatches;

// One splitting case; marks runs parallel to arguments, one entry each.
struct SplitCase {
  std::string text;
  std::vector<std::string> arguments;
  std::vector<std::int32_t> marks;
};

// Backslashes are special only before a quote. 2n backslashes and a quote give n backslashes and
// toggle quoting; 2n+1 give n backslashes and a literal quote. With four, as in a\\\\"b c", that
// is two backslashes and the quoted b c joins the same argument.
TEST(SplitArguments, SplitsLikeTheCRuntime) {
  const SplitCase cases[] = {
      {"", {}, {}},
      {" \t ", {}, {}},
      {"a b\tc", {"a", "b", "c"}, {0, 0, 0}},
      {"  lead   trail  ", {"lead", "trail"}, {0, 0}},
      {R"(a\\"b c")", {R"(a\b c)"}, {0}},          // 2 backslashes + quote: one backslash, toggle
      {R"(a\"b)", {R"(a"b)"}, {0}},                 // 1 backslash + quote: literal quote
      {R"(a\b)", {R"(a\b)"}, {0}},                  // not before a quote: kept
      {R"(a\\\"b)", {R"(a\"b)"}, {0}},              // 3: one backslash and a literal quote
      {R"(a\\\\"b c")", {R"(a\\b c)"}, {0}},        // 4: two backslashes, toggle
      {R"(end\\ x)", {R"(end\\)", "x"}, {0, 0}},
      {R"("")", {""}, {0}},
      {R"("" x "")", {"", "x", ""}, {0, 0, 0}},
      {R"("a""b")", {"ab"}, {0}},                   // two quotes inside quotes: nothing
      {"\"a b\tc\"d", {"a b\tcd"}, {0}},
      {R"("unterminated x)", {"unterminated x"}, {0}},
      {R"(*.txt "*.txt" a"*"b* pre? x)", {"*.txt", "*.txt", "a*b*", "pre?", "x"}, {1, -1, -1, 1, 0}},
      {R"(a*"?")", {"a*?"}, {-1}},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE("text: " + c.text);
    std::string text = c.text;
    std::vector<char*> arguments;
    std::vector<std::int32_t> marks;
    // The return value is the number of arguments added by this call, not the list's new size.
    EXPECT_EQ(SplitArguments(arguments, text.data(), &marks), static_cast<int>(c.arguments.size()));
    EXPECT_EQ(std::vector<std::string>(arguments.begin(), arguments.end()), c.arguments);
    EXPECT_EQ(marks, c.marks);
    // Every argument lives inside the rewritten text.
    for (char* argument : arguments) {
      EXPECT_GE(argument, text.data());
      EXPECT_LT(argument, text.data() + text.size() + 1);
    }
  }
}

// The first call passes no mark list, yet the second call's marks also cover "one" with a 0. Marks
// are padded to line up with every argument in the list, not only the new ones.
TEST(SplitArguments, AppendsToWhatTheListHoldsAndPadsTheMarks) {
  std::string first = "one";
  std::string second = "two *three";
  std::vector<char*> arguments;
  EXPECT_EQ(SplitArguments(arguments, first.data(), nullptr), 1);
  std::vector<std::int32_t> marks;
  EXPECT_EQ(SplitArguments(arguments, second.data(), &marks), 3);
  EXPECT_EQ(std::vector<std::string>(arguments.begin(), arguments.end()),
            (std::vector<std::string>{"one", "two", "*three"}));
  EXPECT_EQ(marks, (std::vector<std::int32_t>{0, 0, 1}));
}

// The order of matches is not fixed, so most checks pass the result through Sorted.
std::vector<std::string> Matches(const std::string& pattern) {
  StringList list;
  FindWildcardMatches(pattern, list);
  std::vector<std::string> out;
  for (std::size_t i = 0; i < list.Size(); ++i) out.emplace_back(list.View(i));
  return out;
}

std::vector<std::string> Sorted(std::vector<std::string> items) {
  std::sort(items.begin(), items.end());
  return items;
}

class Wildcards : public ::testing::Test {
 protected:
  // logs/sub is an empty directory, there to show that a last wildcard component also matches
  // directories.
  Wildcards() {
    for (const char* file : {"src/x/main.c", "src/y/main.c", "src/z/other.c", "src/file.c",
                             "logs/a.log", "logs/b.log", "docs/a.txt", "docs/b.txt", "docs/c.md"})
      Touch(file);
    std::filesystem::create_directories(root_ + "logs/sub");
  }
  void Touch(const std::string& relative) {
    std::filesystem::create_directories(std::filesystem::path(root_ + relative).parent_path());
    nxo::test::WriteFile(root_ + relative, "x");
  }
  nxo::test::TempDir dir_;
  std::string root_ = dir_.Str();
};

// In src/?/none.c the ? matches x, y and z, but none of them holds none.c, so nothing is returned
// rather than the pattern itself.
TEST_F(Wildcards, AWildcardDirectoryComponentIsExpandedInTurn) {
  EXPECT_EQ(Sorted(Matches(root_ + "src/*/main.c")),
            Sorted({root_ + "src/x/main.c", root_ + "src/y/main.c"}));
  EXPECT_EQ(Sorted(Matches(root_ + "src/*/*.c")),
            Sorted({root_ + "src/x/main.c", root_ + "src/y/main.c", root_ + "src/z/other.c"}));
  EXPECT_EQ(Matches(root_ + "src/?/none.c"), std::vector<std::string>{});
}

TEST_F(Wildcards, ALastWildcardComponentListsFilesAndDirectories) {
  EXPECT_EQ(Sorted(Matches(root_ + "logs/*")),
            Sorted({root_ + "logs/a.log", root_ + "logs/b.log", root_ + "logs/sub"}));
  EXPECT_EQ(Sorted(Matches(root_ + "docs/?.txt")), Sorted({root_ + "docs/a.txt", root_ + "docs/b.txt"}));
  EXPECT_EQ(Matches(root_ + "docs/*.none"), std::vector<std::string>{});
  EXPECT_EQ(Matches(root_ + "nowhere/*"), std::vector<std::string>{});
}

// Without wildcards the pattern comes back only if the path exists, whether a file or a directory.
TEST_F(Wildcards, APatternWithoutWildcardsNamesAnExistingPathOnly) {
  EXPECT_EQ(Matches(root_ + "docs/c.md"), std::vector<std::string>{root_ + "docs/c.md"});
  EXPECT_EQ(Matches(root_ + "docs"), std::vector<std::string>{root_ + "docs"});
  EXPECT_EQ(Matches(root_ + "docs/d.md"), std::vector<std::string>{});
}

// Relative patterns give relative results. The old directory is restored before any comparison, so
// later tests never run in the temporary tree.
TEST_F(Wildcards, AWildcardInTheFirstPartOfARelativePathIsExpanded) {
  const std::string before = platform::CurrentDirectory();
  ASSERT_TRUE(platform::ChangeCurrentDirectory(root_));
  const std::vector<std::string> nested = Sorted(Matches("sr?/*/main.c"));
  const std::vector<std::string> first_only = Matches("lo*/a.log");
  const std::vector<std::string> last_only = Sorted(Matches("docs/?.txt"));
  ASSERT_TRUE(platform::ChangeCurrentDirectory(before));
  EXPECT_EQ(nested, Sorted({"src/x/main.c", "src/y/main.c"}));
  EXPECT_EQ(first_only, std::vector<std::string>{"logs/a.log"});
  EXPECT_EQ(last_only, Sorted({"docs/a.txt", "docs/b.txt"}));
}

// One rule on every target: brackets are ordinary characters, and "*" and
// "?" take a leading dot like any other character.
TEST_F(Wildcards, BracketsAreLiteralAndDotFilesFollowOneRule) {
  // [ab]* matches only the file literally named [ab].txt and not a.txt. In [?b].txt the ? stands
  // for the a between literal brackets.
  Touch("odd/[ab].txt");
  Touch("odd/a.txt");
  Touch("odd/.hidden.txt");
  Touch("odd/shown.txt");
  struct Case {
    const char* pattern;
    std::vector<std::string> names;
  } cases[] = {
      {"odd/[ab]*", {"odd/[ab].txt"}},
      {"odd/[?b].txt", {"odd/[ab].txt"}},
      {"odd/*.txt", {"odd/.hidden.txt", "odd/[ab].txt", "odd/a.txt", "odd/shown.txt"}},
      {"odd/?hidden.txt", {"odd/.hidden.txt"}},
      {"odd/.*", {"odd/.hidden.txt"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> expected;
    for (const std::string& name : c.names) expected.push_back(root_ + name);
    EXPECT_EQ(Sorted(Matches(root_ + c.pattern)), Sorted(expected)) << c.pattern;
  }
}

// A ';' list separator is taken here as the sign of a platform where "\" separates components; the
// results keep the backslashes as written.
TEST_F(Wildcards, BackslashesSeparateComponentsWhereThePlatformListsWithThem) {
  // Only where the file system takes "\" as a separator.
  if (platform::PathListSeparator() != ';') GTEST_SKIP() << "\"\\\" is a file-name character here";
  EXPECT_EQ(Sorted(Matches(root_ + "src\\*\\main.c")),
            Sorted({root_ + "src\\x\\main.c", root_ + "src\\y\\main.c"}));
  EXPECT_EQ(Sorted(Matches(root_ + "logs\\*")),
            Sorted({root_ + "logs\\a.log", root_ + "logs\\b.log", root_ + "logs\\sub"}));
}

// Besides collecting the values, this checks that the slot right after the last one holds a null
// pointer.
std::vector<std::string> Expand(WildcardMode mode, const std::string& line) {
  ArgumentVector vector;
  ExpandCommandLineText(mode, line, vector);
  std::vector<std::string> out;
  for (int i = 0; i < vector.Count(); ++i) out.emplace_back(vector.Values()[i]);
  EXPECT_EQ(vector.Values()[vector.Count()], nullptr);
  return out;
}

// The line yields 7 arguments. prog is one, the unquoted *.txt expands to two, and the fully
// quoted *.txt, the unmatched *.none and the partly quoted "*".md stay as one literal each,
// followed by last.
TEST_F(Wildcards, PlainModeExpandsOnlyUnquotedWildcards) {
  std::string docs = root_ + "docs/";
  std::vector<std::string> plain =
      Expand(WildcardMode::kPlain, "prog " + docs + "*.txt \"" + docs + "*.txt\" " + docs +
                                       "*.none " + docs + "\"*\".md last");
  ASSERT_EQ(plain.size(), 7u);
  EXPECT_EQ(plain[0], "prog");
  EXPECT_EQ(Sorted({plain[1], plain[2]}), Sorted({docs + "a.txt", docs + "b.txt"}));
  EXPECT_EQ(plain[3], docs + "*.txt");   // quoted: literal, quotes removed
  EXPECT_EQ(plain[4], docs + "*.none");  // no match: literal
  EXPECT_EQ(plain[5], docs + "*.md");    // partly quoted wildcard: literal
  EXPECT_EQ(plain[6], "last");
}

// Here quoting no longer blocks expansion: 1 + 2 (the .txt files) + 1 (c.md) + 1 (unmatched
// *.none, kept literal) gives 5.
TEST_F(Wildcards, AllModeExpandsQuotedWildcardsToo) {
  std::string docs = root_ + "docs/";
  std::vector<std::string> all = Expand(
      WildcardMode::kAll, "prog \"" + docs + "*.txt\" " + docs + "\"*\".md \"" + docs + "*.none\"");
  ASSERT_EQ(all.size(), 5u);
  EXPECT_EQ(Sorted({all[1], all[2]}), Sorted({docs + "a.txt", docs + "b.txt"}));
  EXPECT_EQ(all[3], docs + "c.md");
  EXPECT_EQ(all[4], docs + "*.none");
}

// An empty string is stored as a real argument, while an empty line produces none at all.
TEST(ArgumentVector, StoresInOrderAndEndsWithANullPointer) {
  ArgumentVector vector;
  EXPECT_EQ(vector.Count(), 0);
  vector.Store("prog");
  vector.Store("");
  vector.Store("x y");
  vector.Seal();
  ASSERT_EQ(vector.Count(), 3);
  EXPECT_STREQ(vector.Values()[0], "prog");
  EXPECT_STREQ(vector.Values()[1], "");
  EXPECT_STREQ(vector.Values()[2], "x y");
  EXPECT_EQ(vector.Values()[3], nullptr);
  EXPECT_EQ(Expand(WildcardMode::kPlain, ""), std::vector<std::string>{});
}

}  // namespace
}  // namespace nxo::launcher
