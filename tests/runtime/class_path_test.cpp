/*
 * Tests for how the launcher turns a launch configuration, the environment and archive directories
 * into class path strings. They cover both kinds of BuildClassPath, BuildFilesClassPath,
 * CollectArchives and AppendClassPathEntries. The fixture creates an application directory and a
 * start directory under a scratch directory. It clears CLASSPATH and CLASS_PATH so that no outside
 * value reaches the extra class path. Results are split with Entries and compared with Sorted
 * wherever the file system's listing order decides the order of matches.
 */
#include "runtime/class_path.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "platform/environment.h"
#include "platform/files.h"
#include "support/path.h"
#include "tests/runtime/runtime_test_util.h"

namespace nxo::runtime {
namespace {

using test::MakeConfig;
using test::Touch;

// The separator as a one-character string, so that expected paths are built the same way on every
// platform.
const std::string kSep(1, platform::PathListSeparator());

// The entries of a class path, split at the platform's separator.
std::vector<std::string> Entries(const std::string& path) {
  std::vector<std::string> entries;
  std::size_t start = 0;
  // Looping while start <= size gives an empty string one empty entry, and a leading or trailing
  // separator its own empty entry. For example, ";a" splits into {"", "a"}, which is how the tests
  // see the leading separator of an extra class path.
  while (start <= path.size()) {
    std::size_t end = path.find(platform::PathListSeparator(), start);
    if (end == std::string::npos) end = path.size();
    entries.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return entries;
}

// Takes its argument by value and sorts the copy, for comparisons where only the set of matches is
// fixed and not their order.
std::vector<std::string> Sorted(std::vector<std::string> items) {
  std::sort(items.begin(), items.end());
  return items;
}

class ClassPath : public ::testing::Test {
 protected:
  ClassPath() {
    std::filesystem::create_directories(app_);
    std::filesystem::create_directories(cwd_);
    // Both variables are appended to the extra class path (see
    // TheEnvironmentFeedsOnlyTheExtraClassPath), so a value left in the test process would change
    // every expectation.
    env_.Unset("CLASSPATH");
    env_.Unset("CLASS_PATH");
  }
  config::LaunchConfig Config(const std::string& lines) { return MakeConfig(app_, cwd_, lines); }

  nxo::test::TempDir dir_;
  // Members initialise in declaration order, so dir_ exists before these paths are built from it.
  std::string app_ = dir_.Str() + "app/";
  std::string cwd_ = dir_.Str() + "cwd/";
  std::string exe_ = app_ + "app.exe";
  test::ScopedEnvironment env_;
};

TEST_F(ClassPath, WithoutConfigurationTheJvmPathIsTheExecutableAlone) {
  EXPECT_EQ(BuildClassPath(Config(""), ClassPathKind::kJvm), exe_);
  // An extra class path with nothing configured is empty, without even a separator.
  EXPECT_EQ(BuildClassPath(Config(""), ClassPathKind::kExtra), "");
}

TEST_F(ClassPath, ListLinesAddTheirEntriesInOrderWithoutEmptyOnes) {
  std::string absolute = dir_.Str() + "shared/abs.jar";
  std::string lines = "java_classpath a.jar;;b.jar;\n"
                      "classpath x.jar\n"
                      "java_classpath ;" + absolute + "\n"
                      "classpath y.jar;z.jar\n";
  config::LaunchConfig config = Config(lines);
  // Missing files are passed on in their application-directory form.
  EXPECT_EQ(BuildClassPath(config, ClassPathKind::kJvm),
            exe_ + kSep + app_ + "a.jar" + kSep + app_ + "b.jar" + kSep + absolute);
  // Every extra entry is added with a separator in front, so this path starts with kSep. The JVM
  // path starts with the executable instead, and that leading separator joins the two.
  EXPECT_EQ(BuildClassPath(config, ClassPathKind::kExtra),
            kSep + app_ + "x.jar" + kSep + app_ + "y.jar" + kSep + app_ + "z.jar");
}

TEST_F(ClassPath, EntriesAreExpandedAndResolvedOneByOne) {
  Touch(cwd_ + "only-in-cwd.jar");
  env_.Set("NXO_CP_TEST_NAME", "named");
  // The variable is expanded before resolving. named.jar exists nowhere, so it keeps the
  // application-directory form, while only-in-cwd.jar exists only in the start directory and
  // resolves there.
  config::LaunchConfig config = Config("classpath %NXO_CP_TEST_NAME%.jar;only-in-cwd.jar\n");
  EXPECT_EQ(BuildClassPath(config, ClassPathKind::kExtra),
            kSep + app_ + "named.jar" + kSep + cwd_ + "only-in-cwd.jar");
}

TEST_F(ClassPath, WildcardEntriesAddTheirMatchesOnly) {
  std::string lib = dir_.Str() + "lib/";
  std::string a = Touch(lib + "a.jar");
  std::string b = Touch(lib + "b.jar");
  Touch(lib + "notes.txt");
  config::LaunchConfig config = Config("classpath " + lib + "*.jar;" + lib + "*.none;" + lib +
                                       "?.jar\n");
  std::vector<std::string> entries = Entries(BuildClassPath(config, ClassPathKind::kExtra));
  // One leading empty entry, two matches of *.jar, none for *.none and two of ?.jar. A pattern
  // without matches adds not even an empty entry, and notes.txt matches neither pattern.
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries[0], "");  // the leading separator
  EXPECT_EQ(Sorted({entries[1], entries[2]}), Sorted({a, b}));
  EXPECT_EQ(Sorted({entries[3], entries[4]}), Sorted({a, b}));
}

TEST_F(ClassPath, ArchiveDirectoriesAreScannedAtAnyDepth) {
  std::string libs = app_ + "libs/";
  std::string upper = Touch(libs + "upper.JAR");
  std::string mixed = Touch(libs + "mixed.Zip");
  Touch(libs + "readme.txt");
  // A file named just "jar", without a dot, must not count as an archive, and neither must
  // readme.txt. The upper- and mixed-case extensions above must count.
  Touch(libs + "jar");
  std::string deep = Touch(libs + "sub/deeper/deep.jar");
  std::string shallow = Touch(libs + "sub/shallow.zip");
  std::filesystem::create_directories(libs + "empty");

  std::string found;
  CollectArchives(app_ + "libs", found);
  std::vector<std::string> entries = Entries(found);
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.front(), "");
  entries.erase(entries.begin());
  EXPECT_EQ(Sorted(entries), Sorted({upper, mixed, deep, shallow}));
  // Depth first: the subdirectory's archives stand together.
  auto at = [&](const std::string& e) { return std::find(entries.begin(), entries.end(), e) - entries.begin(); };
  EXPECT_EQ(std::abs(at(deep) - at(shallow)), 1);

  std::string with_separator;
  CollectArchives(libs, with_separator);
  // A trailing separator on the directory changes nothing in the result.
  EXPECT_EQ(with_separator, found);

  std::string nothing;
  // A directory that does not exist leaves the output untouched.
  CollectArchives(app_ + "no-such-dir", nothing);
  EXPECT_EQ(nothing, "");
}

TEST_F(ClassPath, ArchiveKeysFeedTheirOwnClassPath) {
  std::string jvm_jar = Touch(app_ + "jvmlibs/core.jar");
  std::string extra_jar = Touch(cwd_ + "plugins/plugin.zip");
  // A libs value is one directory name, ";" and all.
  std::string odd_jar = Touch(app_ + "odd;name/odd.jar");
  config::LaunchConfig config = Config(
      "java_libs jvmlibs\nlibs plugins\nlibs odd;name\njava_classpath first.jar\nlibs missing\n");
  // java_libs archives feed only the JVM path and come after its java_classpath entries, even
  // though the java_libs line is first. "plugins" resolves in the start directory, and "libs
  // missing" adds nothing.
  EXPECT_EQ(BuildClassPath(config, ClassPathKind::kJvm),
            exe_ + kSep + app_ + "first.jar" + kSep + jvm_jar);
  EXPECT_EQ(BuildClassPath(config, ClassPathKind::kExtra), kSep + extra_jar + kSep + odd_jar);
}

TEST_F(ClassPath, WithTheJarsAsFilesTheyLeadAndTheExecutableComesLast) {
  std::string jvm_jar = Touch(app_ + "jvmlibs/core.jar");
  std::string extra_jar = Touch(cwd_ + "plugins/plugin.zip");
  env_.Set("CLASSPATH", "from-env");
  config::LaunchConfig config =
      Config("java_libs jvmlibs\nlibs plugins\njava_classpath first.jar\nclasspath second.jar\n");
  const std::vector<std::string> files = {"/cache/a/main.jar", "/cache/b/dep.jar"};
  // Order: the given files, classpath entries, libs archives, CLASSPATH, java_classpath entries,
  // java_libs archives, and the executable last.
  EXPECT_EQ(Entries(BuildFilesClassPath(config, files)),
            (std::vector<std::string>{files[0], files[1], app_ + "second.jar", extra_jar, "from-env",
                                      app_ + "first.jar", jvm_jar, exe_}));
  env_.Unset("CLASSPATH");
  EXPECT_EQ(BuildFilesClassPath(Config(""), files), files[0] + kSep + files[1] + kSep + exe_);
}

TEST_F(ClassPath, TheEnvironmentFeedsOnlyTheExtraClassPath) {
  env_.Set("CLASSPATH", "from-classpath");
  config::LaunchConfig config = Config("classpath c.jar\n");
  EXPECT_EQ(BuildClassPath(config, ClassPathKind::kExtra),
            kSep + app_ + "c.jar" + kSep + "from-classpath");
  // CLASS_PATH is appended after CLASSPATH exactly as given, its own separators included.
  env_.Set("CLASS_PATH", "x" + kSep + "y");
  EXPECT_EQ(BuildClassPath(config, ClassPathKind::kExtra),
            kSep + app_ + "c.jar" + kSep + "from-classpath" + kSep + "x" + kSep + "y");
  env_.Unset("CLASSPATH");
  EXPECT_EQ(BuildClassPath(config, ClassPathKind::kExtra), kSep + app_ + "c.jar" + kSep + "x" + kSep + "y");
  EXPECT_EQ(BuildClassPath(config, ClassPathKind::kJvm), exe_);
}

TEST_F(ClassPath, AnEmptyArchiveDirectoryValueAddsNothing) {
  // Each of these would name the root if the empty text were taken as a
  // directory, and the scan would walk the whole disk.
  env_.Unset("NXO_CP_TEST_UNSET");
  Touch(app_ + "beside.jar");
  config::LaunchConfig config =
      Config("java_libs\njava_libs =\nlibs  \nlibs %NXO_CP_TEST_UNSET%\n");
  EXPECT_EQ(BuildClassPath(config, ClassPathKind::kJvm), exe_);
  EXPECT_EQ(BuildClassPath(config, ClassPathKind::kExtra), "");

  std::string nothing;
  CollectArchives("", nothing);
  EXPECT_EQ(nothing, "");
}

// A directory tree whose "sub/loop" leads back to its top: the Windows suite
// gets one made by the host (Wine follows host links), the native suite
// makes its own.
std::string LinkLoopTree(const std::string& scratch) {
  // A directory prepared outside the test takes precedence over building one here.
  if (std::optional<std::string> prepared = platform::GetEnvironment("NXO_LINK_LOOP_DIR"))
    return *prepared;
  std::string top = scratch + "looped/";
  Touch(top + "a.jar");
  Touch(top + "sub/b.jar");
  std::error_code error;
  // The link target ".." is relative to sub, so sub/loop points back to the top.
  std::filesystem::create_directory_symlink("..", top + "sub/loop", error);
  // An empty result tells the test to skip, since links may not be creatable here.
  if (error) return std::string();
  return top;
}

TEST_F(ClassPath, ArchiveDirectoryScansVisitEachDirectoryOnce) {
  std::string top = LinkLoopTree(dir_.Str());
  if (top.empty()) GTEST_SKIP() << "no directory links here";
  // A prepared directory may come without a trailing separator, so one is ensured before scanning.
  top = WithTrailingSeparator(top);

  std::string found;
  CollectArchives(top, found);
  std::vector<std::string> entries = Entries(found);
  ASSERT_FALSE(entries.empty());
  entries.erase(entries.begin());
  // Reached through the link or not, each archive comes once.
  ASSERT_EQ(entries.size(), 2u) << found;
  std::vector<std::string> names;
  // Only the file names are compared, because an archive may be reported by either spelling of its
  // path. find_last_of covers both separators; with neither present, npos + 1 wraps to 0 and the
  // whole entry is kept.
  for (const std::string& entry : entries) names.push_back(entry.substr(entry.find_last_of("\\/") + 1));
  EXPECT_EQ(Sorted(names), Sorted({"a.jar", "b.jar"}));
}

TEST_F(ClassPath, AppendClassPathEntriesWorksOnOneValue) {
  std::string accumulator = "start";
  // Empty pieces are dropped, and the one entry is added after a separator to text that is already
  // there.
  AppendClassPathEntries(Config(""), accumulator, ";;one.jar;;");
  EXPECT_EQ(accumulator, "start" + kSep + app_ + "one.jar");
}

}  // namespace
}  // namespace nxo::runtime
