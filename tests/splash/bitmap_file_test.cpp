// The BMP reader and the leading stored entries of a payload archive: what
// the Linux launcher reads its splash picture from.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "config/payload.h"
#include "platform/files.h"
#include "support/bitmap_file.h"
#include "tests/test_util.h"

namespace nxo {
namespace {

// Writes a 16-bit value low byte first, the little-endian order that the BMP and ZIP headers here
// use.
std::string Le16(std::uint16_t value) {
  return std::string{static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)};
}

// A BMP file: |height| negative for rows from the top; |palette| colours
// (0x00RRGGBB) for up to 8 bits; |rows| the pixel rows as stored, each
// padded to 4 bytes here.
std::string Bitmap(std::int32_t width, std::int32_t height, std::uint16_t bits,
                   const std::vector<std::uint32_t>& palette, const std::vector<std::string>& rows,
                   std::uint32_t compression = 0) {
  // The 40-byte info header holds the size, width, height, one plane, bit depth, compression, an
  // image size of 0, equal resolutions, the palette count and no important-colour count. The
  // signed height is cast bit for bit, so a negative top-down height reaches the file unchanged.
  std::string info = test::Le32(40) + test::Le32(static_cast<std::uint32_t>(width)) +
                     test::Le32(static_cast<std::uint32_t>(height)) + Le16(1) + Le16(bits) +
                     test::Le32(compression) + test::Le32(0) + test::Le32(2835) + test::Le32(2835) +
                     test::Le32(static_cast<std::uint32_t>(palette.size())) + test::Le32(0);
  std::string colours;
  for (std::uint32_t colour : palette) colours += test::Le32(colour);
  std::string pixels;
  // Each row is taken by copy and then padded to a multiple of 4 bytes, the BMP row stride: a
  // 2-pixel 24-bit row of 6 bytes becomes 8, and an 8-bit row of 2 bytes becomes 4.
  for (std::string row : rows) {
    while (row.size() % 4 != 0) row.push_back('\0');
    pixels += row;
  }
  // Pixels start after the 14-byte file header, the info header and the palette: 14 + 40 = 54
  // without a palette, and 54 + 16 = 70 with four colours. The size field then adds the pixel
  // bytes.
  const std::uint32_t offset = static_cast<std::uint32_t>(14 + info.size() + colours.size());
  return "BM" + test::Le32(offset + static_cast<std::uint32_t>(pixels.size())) + test::Le32(0) +
         test::Le32(offset) + info + colours + pixels;
}

// Each depth must give the same 2 by 2 picture, listed top row first. The bottom-up file stores
// its bottom row first, so the top-down case gives the same rows in reverse order with a negative
// height.
TEST(BitmapFile, ReadsEveryDepthInBothRowOrders) {
  // Two by two: top row red, green; bottom row blue, white.
  const std::vector<std::uint32_t> expected = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
  const std::vector<std::uint32_t> palette = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
  struct Case {
    const char* name;
    std::string file;
  } cases[] = {
      {"24 bits bottom-up", Bitmap(2, 2, 24, {}, {std::string("\xFF\x00\x00\xFF\xFF\xFF", 6),
                                                   std::string("\x00\x00\xFF\x00\xFF\x00", 6)})},
      {"24 bits top-down", Bitmap(2, -2, 24, {}, {std::string("\x00\x00\xFF\x00\xFF\x00", 6),
                                                   std::string("\xFF\x00\x00\xFF\xFF\xFF", 6)})},
      {"32 bits", Bitmap(2, 2, 32, {}, {std::string("\xFF\x00\x00\x80\xFF\xFF\xFF\x80", 8),
                                        std::string("\x00\x00\xFF\x80\x00\xFF\x00\x80", 8)})},
      {"8 bits", Bitmap(2, 2, 8, palette, {std::string("\x02\x03", 2), std::string("\x00\x01", 2)})},
      {"4 bits", Bitmap(2, 2, 4, palette, {std::string("\x23", 1), std::string("\x01", 1)})},
      {"1 bit", Bitmap(2, 2, 1, {0xFF0000, 0x00FF00}, {std::string("\x40", 1), std::string("\x40", 1)})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DecodedPicture picture;
    ASSERT_TRUE(DecodeBitmapFile(c.file, picture));
    EXPECT_EQ(picture.width, 2);
    EXPECT_EQ(picture.height, 2);
    // The 1-bit case has only a two-colour palette, so it expects its own pixels.
    if (std::string(c.name) == "1 bit")
      EXPECT_EQ(picture.pixels, (std::vector<std::uint32_t>{0xFF0000, 0x00FF00, 0xFF0000, 0x00FF00}));
    else
      EXPECT_EQ(picture.pixels, expected);
  }
}

TEST(BitmapFile, RefusesWhatItCannotShowWhole) {
  // Checking that the good file decodes shows the decoder works, so each refusal below comes from
  // what its case changes.
  const std::string good = Bitmap(2, 2, 24, {}, {std::string(6, '\x10'), std::string(6, '\x20')});
  DecodedPicture picture;
  ASSERT_TRUE(DecodeBitmapFile(good, picture));
  struct Case {
    const char* name;
    std::string file;
  } cases[] = {
      {"not a BMP", "GIF89a" + good.substr(6)},
      {"pixels cut short", good.substr(0, good.size() - 1)},
      {"run-length compressed", Bitmap(2, 2, 8, {0}, {std::string(2, '\0'), std::string(2, '\0')}, 1)},
      {"16 bits", Bitmap(2, 2, 16, {}, {std::string(4, '\0'), std::string(4, '\0')})},
      {"no width", Bitmap(0, 2, 24, {}, {})},
      {"no height", Bitmap(2, 0, 24, {}, {})},
      {"palette beyond the file", Bitmap(2, 2, 8, {}, {}).substr(0, 60)},
      {"header only", good.substr(0, 20)},
      {"a size that would need gigabytes", Bitmap(100000, 100000, 24, {}, {std::string(4, '\0')})},
  };
  // The last case is refused although its file is small: 100000 by 100000 pixels at 4 bytes each
  // would need 40,000,000,000 bytes, and only one short row is present.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(DecodeBitmapFile(c.file, picture));
  }
}

// ---- Leading stored entries ------------------------------------------------

std::string LocalEntry(const std::string& name, const std::string& data, std::uint16_t method = 0,
                       std::uint16_t flags = 0, const std::string& extra = "") {
  // A ZIP local file header begins with its signature 0x04034b50. It is followed by version 20,
  // the flags, the method (0 stored, 8 deflated), a zero time, a fixed date, a zero CRC, both
  // sizes equal to the data size, and the name and extra lengths, then the name, extra and data.
  return test::Le32(0x04034b50) + Le16(20) + Le16(flags) + Le16(method) + Le16(0) + Le16(0x21) +
         test::Le32(0) + test::Le32(static_cast<std::uint32_t>(data.size())) +
         test::Le32(static_cast<std::uint32_t>(data.size())) +
         Le16(static_cast<std::uint16_t>(name.size())) + Le16(static_cast<std::uint16_t>(extra.size())) +
         name + extra + data;
}

// The archive starts after other bytes, so its offset is head.size(). The first entry carries
// extra bytes that the reader has to step over. The run ends at com/, so neither that entry nor
// the one after it is found.
TEST(LeadingStoredEntry, FindsTheSplashEntriesAtTheArchiveStart) {
  test::TempDir dir;
  const std::string head = "configuration and digest";
  const std::string archive = LocalEntry(config::kSplashImageEntry, "PNG bytes", 0, 0, "XY") +
                              LocalEntry(config::kSplashBitmapEntry, "BM bytes") +
                              LocalEntry("com/", "") + LocalEntry("META-INF/nxo/late", "after com/");
  test::WriteFile(dir.File("exe"), head + archive);
  platform::RandomAccessFile file;
  ASSERT_TRUE(file.Open(dir.File("exe")));
  std::string bytes;
  ASSERT_TRUE(config::ReadLeadingStoredEntry(file, head.size(), config::kSplashImageEntry, bytes));
  EXPECT_EQ(bytes, "PNG bytes");
  ASSERT_TRUE(config::ReadLeadingStoredEntry(file, head.size(), config::kSplashBitmapEntry, bytes));
  EXPECT_EQ(bytes, "BM bytes");
  // Only the leading run of the launcher's own entries counts.
  EXPECT_FALSE(config::ReadLeadingStoredEntry(file, head.size(), "META-INF/nxo/late", bytes));
  EXPECT_FALSE(config::ReadLeadingStoredEntry(file, head.size(), "com/", bytes));
  // One byte past the archive's start no header begins, so nothing is found.
  EXPECT_FALSE(config::ReadLeadingStoredEntry(file, head.size() + 1, config::kSplashImageEntry, bytes));
}

// Each case leaves the data unreadable where it lies: method 8 is compressed, flag bit 3 puts the
// sizes in a descriptor after the data, the cut entry stops at 50 bytes, and two bytes hold no
// header.
TEST(LeadingStoredEntry, RefusesEntriesItCannotReadInPlace) {
  test::TempDir dir;
  struct Case {
    const char* name;
    std::string archive;
  } cases[] = {
      {"deflated", LocalEntry(config::kSplashImageEntry, "data", 8)},
      {"sizes in a data descriptor", LocalEntry(config::kSplashImageEntry, "data", 0, 8)},
      {"data cut short", LocalEntry(config::kSplashImageEntry, "data").substr(0, 50)},
      {"no archive", "PK"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case rewrites the same file and opens it afresh, so no case sees another's bytes.
    test::WriteFile(dir.File("exe"), c.archive);
    platform::RandomAccessFile file;
    ASSERT_TRUE(file.Open(dir.File("exe")));
    std::string bytes;
    EXPECT_FALSE(config::ReadLeadingStoredEntry(file, 0, config::kSplashImageEntry, bytes));
  }
}

}  // namespace
}  // namespace nxo
