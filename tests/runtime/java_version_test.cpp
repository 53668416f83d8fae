// One reading and one comparison of Java versions for the search, the
// vendors' keys and the launch's check of the running JVM.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/java_version.h"
#include "tests/runtime/runtime_test_util.h"

namespace nxo::runtime {
namespace {

TEST(ScanVersion, ReadsUpToFourNumbersAsTheScanFormatDoes) {
  struct Case {
    const char* text;
    int count;
    std::array<int, 4> components;
    const char* first_digits;
  } cases[] = {
      {"1.8.0_292", 4, {1, 8, 0, 292}, "1"},
      {"1.8", 2, {1, 8, 0, 0}, "1"},
      {"17-ea", 1, {17, 0, 0, 0}, "17"},
      {"21.0.1+12", 4, {21, 0, 1, 12}, "21"},
      {"1.8.0_292-b10", 4, {1, 8, 0, 292}, "1"},
      {"11.0.2-ea+7", 4, {11, 0, 2, 7}, "11"},
      {"1.", 1, {1, 0, 0, 0}, "1"},
      {"  007.1", 2, {7, 1, 0, 0}, "7"},
      {"1.2.3.4.5", 4, {1, 2, 3, 4}, "1"},
      {"+3", 1, {3, 0, 0, 0}, "3"},
      {"4294967313", 1, {2147483647, 0, 0, 0}, "4294967313"},  // kept whole as text
      {"", 0, {0, 0, 0, 0}, ""},
      {"ea", 0, {0, 0, 0, 0}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    int numbers[4] = {0, 0, 0, 0};
    ASSERT_EQ(ScanVersion(c.text, numbers), c.count);
    for (int i = 0; i < c.count; ++i) EXPECT_EQ(numbers[i], c.components[i]) << "component " << i;
    JavaVersion version;
    ASSERT_EQ(ScanVersion(c.text, version), c.count);
    if (c.count > 0) {
      EXPECT_EQ(version.value[0], c.first_digits);
    }
  }
}

// The vendors' names, the registry's version keys and release files all
// read as java.version does, so one comparison serves them all.
TEST(VersionOfName, VendorAndRegistryNamesReadAsJavaVersion) {
  struct Case {
    const char* name;
    const char* version;
  } cases[] = {
      {"21.0.1.12", "21.0.1.12"}, {"8.0.392.8", "1.8.0.392.8"}, {"zulu-8", "1.8"},
      {"zulu-17", "17"},          {"jdk-17", "17"},             {"1.8.0_392", "1.8.0_392"},
      {"1.8", "1.8"},             {"9", "9"},                   {"", ""},
      {"current", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(VersionOfName(c.name), c.version) << c.name;
}

TEST(NewerVersion, ComparesEveryComponentAndALongerVersionIsNewer) {
  auto newer = [](const char* a, const char* b) {
    JavaVersion x, y;
    ScanVersion(VersionOfName(a), x);
    ScanVersion(VersionOfName(b), y);
    return NewerVersion(x, y);
  };
  EXPECT_TRUE(newer("25.0.3", "17.0.15"));
  EXPECT_FALSE(newer("17.0.15", "25.0.3"));
  EXPECT_TRUE(newer("17.0.10", "17.0.9"));  // by value, not as text
  EXPECT_TRUE(newer("17.0.1", "17"));
  EXPECT_FALSE(newer("17", "17"));
  EXPECT_TRUE(newer("11", "8.0.392.8"));  // the vendors' 8 is 1.8
  EXPECT_TRUE(newer("17", ""));           // any version beats an unknown one
  EXPECT_FALSE(newer("", "17"));
}

// A bound compares over the components both sides have; numbers of any
// length compare by value; a bound without a number sets none.
TEST(FitVersionBounds, ComparesOverTheShorterSideByValue) {
  struct Case {
    const char* version;
    const char* min_jre;
    const char* max_jre;
    VersionFit fit;
  } cases[] = {
      {"1.8.0_292", "1.8", "", VersionFit::kWithin},
      {"1.7.0_80", "1.8", "", VersionFit::kTooLow},
      {"17-ea", "1.8", "", VersionFit::kWithin},
      {"9", "", "1.8", VersionFit::kTooHigh},
      {"21.0.1+12", "17", "21", VersionFit::kWithin},
      {"21.0.1+12", "17", "17.0.9", VersionFit::kTooHigh},
      {"1.8", "1.8.0_300", "", VersionFit::kWithin},  // the shorter side decides how far
      {"1.8.0_292", "1.8.0_300", "", VersionFit::kTooLow},
      {"", "1.8", "11", VersionFit::kWithin},  // a version without numbers meets every bound
      {"17.0.2", "4294967313", "", VersionFit::kTooLow},  // 2^32 + 17, not 17
      {"17.0.2", "2147483648", "", VersionFit::kTooLow},  // 2^31, not negative
      {"17.0.2", "", "4294967297", VersionFit::kWithin},  // 2^32 + 1, not 1
      {"17.0.2", "17.0.00000000000000000000002", "", VersionFit::kWithin},
      {"17", "-1", "", VersionFit::kWithin},
      {"17", "", "-1", VersionFit::kTooHigh},
      {"17", "abc", "xyz", VersionFit::kWithin},
      {"1.8.0.392", "1.8.0", "1.8.0_999", VersionFit::kWithin},
      {"1.8.0.392", "11", "", VersionFit::kTooLow},
      {"25.0.3", "21", "", VersionFit::kWithin},
      {"17.0.15", "21", "", VersionFit::kTooLow},
      {"25.0.3", "", "17", VersionFit::kTooHigh},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FitVersionBounds(c.version, c.min_jre, c.max_jre), c.fit)
        << c.version << " against [" << c.min_jre << ", " << c.max_jre << "]";
  }
}

TEST(ReleaseJavaVersion, ReadsTheJavaVersionLineOnly) {
  EXPECT_EQ(ReleaseJavaVersion("IMPLEMENTOR=\"Eclipse Adoptium\"\nJAVA_VERSION=\"25.0.3\"\n"
                               "JAVA_VERSION_DATE=\"2026-04-21\"\n"),
            "25.0.3");
  EXPECT_EQ(ReleaseJavaVersion("JAVA_VERSION_DATE=\"2025-04-15\"\r\nJAVA_VERSION=\"1.8.0_392\"\r\n"),
            "1.8.0_392");
  EXPECT_EQ(ReleaseJavaVersion("JAVA_VERSION_DATE=\"2025-04-15\"\n"), "");
  EXPECT_EQ(ReleaseJavaVersion(""), "");
}

TEST(RuntimeVersionOfLibrary, FindsTheReleaseFileAboveEitherLayout) {
  nxo::test::TempDir dir;
  // Java 9 and later: <home>/lib/server/libjvm.so; Java 8 JDK:
  // <home>/jre/lib/amd64/server/libjvm.so with the release file in <home>.
  test::Touch(dir.File("modern/lib/server/libjvm.so"));
  nxo::test::WriteFile(dir.File("modern/release"), "JAVA_VERSION=\"21.0.4\"\n");
  test::Touch(dir.File("old/jre/lib/amd64/server/libjvm.so"));
  nxo::test::WriteFile(dir.File("old/release"), "JAVA_VERSION=\"1.8.0_392\"\n");
  test::Touch(dir.File("bare/lib/server/libjvm.so"));
  EXPECT_EQ(RuntimeVersionOfLibrary(dir.File("modern/lib/server/libjvm.so")), "21.0.4");
  EXPECT_EQ(RuntimeVersionOfLibrary(dir.File("old/jre/lib/amd64/server/libjvm.so")), "1.8.0_392");
  EXPECT_EQ(RuntimeVersionOfLibrary(dir.File("bare/lib/server/libjvm.so")), "");
  EXPECT_EQ(RuntimeVersionOfLibrary(""), "");
}

}  // namespace
}  // namespace nxo::runtime
