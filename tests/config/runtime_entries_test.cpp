#include "config/runtime_entries.h"

#include <gtest/gtest.h>

#include <string>

namespace nxo::config {
namespace {

constexpr const char* kDigest = "0123456789abcdef0123456789abcdef";

TEST(RuntimeRecord, ReadsWhatItWrites) {
  RuntimeRecord written;
  written.digest = kDigest;
  written.files = 46;
  written.bytes = 57201875;
  const std::string text = FormatRuntimeRecord(written);
  EXPECT_EQ(text, std::string("nxo-runtime 1\ndigest ") + kDigest + "\nfiles 46\nbytes 57201875\n");
  RuntimeRecord read;
  ASSERT_TRUE(ParseRuntimeRecord(text, read));
  EXPECT_EQ(read.digest, kDigest);
  EXPECT_EQ(read.files, 46u);
  EXPECT_EQ(read.bytes, 57201875u);
  EXPECT_EQ(read.support_module, "");

  // A runtime that holds the support classes says so on a line of its own,
  // which a record without it simply lacks.
  written.support_module = "com.tarnwick.nxo";
  const std::string with_support = FormatRuntimeRecord(written);
  EXPECT_EQ(with_support, text + "support com.tarnwick.nxo\n");
  ASSERT_TRUE(ParseRuntimeRecord(with_support, read));
  EXPECT_EQ(read.support_module, "com.tarnwick.nxo");
  EXPECT_EQ(read.digest, kDigest);
}

TEST(RuntimeRecord, RefusesRecordsItCannotTrust) {
  const std::string digest = kDigest;
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"another heading", "nxo-runtime 2\ndigest " + digest + "\nfiles 1\nbytes 1\n"},
      {"no heading", "digest " + digest + "\nfiles 1\nbytes 1\n"},
      {"a short digest", "nxo-runtime 1\ndigest 0123\nfiles 1\nbytes 1\n"},
      // The digest names a folder: upper case would be a second name for it.
      {"upper-case digest", "nxo-runtime 1\ndigest 0123456789ABCDEF0123456789ABCDEF\nfiles 1\nbytes 1\n"},
      {"a separator in the digest", "nxo-runtime 1\ndigest ../456789abcdef0123456789abcdef01\nfiles 1\nbytes 1\n"},
      {"no file count", "nxo-runtime 1\ndigest " + digest + "\nbytes 1\n"},
      {"a size that is no number", "nxo-runtime 1\ndigest " + digest + "\nfiles 1\nbytes -1\n"},
      {"a size past 64 bits", "nxo-runtime 1\ndigest " + digest + "\nfiles 1\nbytes 99999999999999999999\n"},
      // The name goes into a JVM option: nothing but a module name passes.
      {"a support module with a space", "nxo-runtime 1\ndigest " + digest + "\nfiles 1\nbytes 1\nsupport a -Xb\n"},
      {"an empty part in the support module", "nxo-runtime 1\ndigest " + digest + "\nfiles 1\nbytes 1\nsupport a..b\n"},
      {"an empty support module", "nxo-runtime 1\ndigest " + digest + "\nfiles 1\nbytes 1\nsupport \n"},
  };
  for (const auto& c : cases) {
    RuntimeRecord record;
    EXPECT_FALSE(ParseRuntimeRecord(c.text, record)) << c.what;
  }
}

TEST(RuntimeRecord, DigestHeaderAndModeAreThePackersAndTheLaunchersCommonWords) {
  EXPECT_EQ(RuntimeDigestHeader("lib/server/libjvm.so", 0755, 22018744),
            std::string("lib/server/libjvm.so\0" "0755\0" "22018744\0", 35));
  EXPECT_EQ(RuntimeDigestHeader("release", 0644, 0), std::string("release\0" "0644\0" "0\0", 15));
  // Unix st_mode in the high half of the external attributes: the file type
  // bits are not the permission's.
  EXPECT_EQ(RuntimeFileMode(0100755u << 16), 0755u);
  EXPECT_EQ(RuntimeFileMode((0100644u << 16) | 0x20), 0644u);
  EXPECT_EQ(RuntimeFileMode(0x20), 0u);  // MS-DOS attributes only: no mode recorded
}

}  // namespace
}  // namespace nxo::config
