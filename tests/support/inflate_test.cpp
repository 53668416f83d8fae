#include "support/inflate.h"

#include <gtest/gtest.h>

#include <string>

namespace nxo {
namespace {

std::string Bytes(const char* text, std::size_t size) { return std::string(text, size); }
#define BYTES(literal) Bytes(literal, sizeof(literal) - 1)

// "line 0 of the runtime\n" ... "line 59 of the runtime\n".
std::string Lines() {
  std::string text;
  for (int i = 0; i < 60; ++i) text += "line " + std::to_string(i) + " of the runtime\n";
  return text;
}

// zlib's raw deflate of the inputs, made once with level 9 (the second with
// Z_FIXED): one dynamic and one fixed Huffman block.
const std::string kDynamic = BYTES(
    "\x75\xd4\x39\x6e\x02\x51\x10\x40\xc1\x9c\x53\xcc\x11\xe8\xcd\xd8\x07\x1a\xcb\x23\x01\x96\x10\xbe\x3f"
    "\x22\x76\xfd\xf4\x65\xa5\x5e\xae\xc7\x7d\xdf\xce\xdb\xef\xf7\xf6\xfc\xd9\xb7\xc7\xdf\xfd\x79\xdc\xf6"
    "\xd3\xf5\x5d\x83\x35\x59\x8b\xb5\x59\x87\xf5\x83\xf5\xc2\xfa\xc9\xfa\x65\xc5\x02\x67\x5d\x98\x17\xf6"
    "\x85\x81\x61\x61\x98\x18\x36\x86\x91\x61\x65\x5a\x99\x8b\x19\x5a\x99\x56\xa6\x95\x69\x65\x5a\x99\x56"
    "\xa6\x95\x69\x65\x59\x59\x56\xd6\x62\x55\xad\x2c\x2b\xcb\xca\xb2\xb2\xac\x2c\x2b\xcb\xca\xb6\xb2\xad"
    "\x6c\x2b\x7b\x71\x91\x56\xb6\x95\x6d\x65\x5b\xd9\x56\xb6\x95\x63\xe5\x58\x39\x56\x8e\x95\xb3\x78\x3c"
    "\x56\x8e\x95\x63\xe5\x58\x39\xff\x94\x2f");
const std::string kFixed = BYTES("\xcb\x48\xcd\xc9\xc9\xd7\x51\xc8\x40\xa1\xca\xf3\x8b\x72\x52\x00");
const std::string kFixedText = "hello, hello, hello, world";

// A stored block, not final, of "stored " then a final fixed block.
const std::string kStoredThenFixed =
    BYTES("\x00\x07\x00\xf8\xff" "stored ") + kFixed;

TEST(Inflate, ReadsEachKindOfBlock) {
  const struct {
    const char* what;
    std::string compressed;
    std::string expected;
  } cases[] = {
      {"dynamic Huffman", kDynamic, Lines()},
      {"fixed Huffman", kFixed, kFixedText},
      {"stored, then fixed", kStoredThenFixed, "stored " + kFixedText},
      {"one empty stored block", BYTES("\x01\x00\x00\xff\xff"), ""},
      // Bytes after the final block are not the stream's.
      {"trailing bytes", kFixed + "junk", kFixedText},
  };
  for (const auto& c : cases) {
    std::string out;
    EXPECT_EQ(Inflate(c.compressed, c.expected.size(), out), InflateResult::kOk) << c.what;
    EXPECT_EQ(out, c.expected) << c.what;
  }
}

TEST(Inflate, RefusesDamagedStreams) {
  std::string flipped = kDynamic;
  flipped[1] = static_cast<char>(flipped[1] ^ 0x40);  // inside the code-length header
  const struct {
    const char* what;
    std::string compressed;
    std::size_t expected_size;
    InflateResult result;
  } cases[] = {
      {"empty input", "", 0, InflateResult::kTruncated},
      {"block type 3", BYTES("\x07\x00"), 0, InflateResult::kCorrupt},
      {"stored length without its complement", BYTES("\x01\x05\x00\x00\x00" "hello"), 5, InflateResult::kCorrupt},
      {"stored block cut short", BYTES("\x01\x05\x00\xfa\xff" "hel"), 5, InflateResult::kTruncated},
      {"dynamic block cut short", kDynamic.substr(0, 80), Lines().size(), InflateResult::kTruncated},
      {"fixed block cut short", kFixed.substr(0, 6), kFixedText.size(), InflateResult::kTruncated},
      {"a longer output than the entry records", kFixed, kFixedText.size() - 1, InflateResult::kSizeMismatch},
      {"a shorter output than the entry records", kFixed, kFixedText.size() + 1, InflateResult::kSizeMismatch},
      {"stored block longer than the entry", BYTES("\x01\x05\x00\xfa\xff" "hello"), 4, InflateResult::kSizeMismatch},
      // A fixed block: the literal "a", then a copy of 3 bytes from 4 back
      // (length code 257, distance code 3): before the output's start.
      {"a distance before the output's start", BYTES("\x4b\x04\x62\x00"), 4, InflateResult::kCorrupt},
      // A dynamic block whose code-length code has two codes of 2 bits and
      // nothing else: incomplete, which only a single code may be.
      {"an incomplete code-length code", BYTES("\x05\x00\x24\x00\xff\xff"), 1, InflateResult::kCorrupt},
      {"a flipped bit in the header", flipped, Lines().size(), InflateResult::kCorrupt},
  };
  for (const auto& c : cases) {
    std::string out;
    EXPECT_EQ(Inflate(c.compressed, c.expected_size, out), c.result) << c.what;
    EXPECT_LE(out.size(), c.expected_size) << c.what;
  }
}

TEST(Inflate, EveryCutOfAValidStreamIsRefusedWithinBounds) {
  // Each prefix is a stream that ends early; run under the sanitizers, a
  // read past the input shows here.
  const std::string expected = Lines();
  for (std::size_t cut = 0; cut < kDynamic.size(); ++cut) {
    const std::string prefix = kDynamic.substr(0, cut);
    std::string out;
    EXPECT_NE(Inflate(prefix, expected.size(), out), InflateResult::kOk) << "cut at " << cut;
  }
}

}  // namespace
}  // namespace nxo
