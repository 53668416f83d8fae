// The launcher's raw-DEFLATE inflater. Each input is used two ways:
//
// - as data: zlib deflates it (the level and strategy from the first byte,
//   so stored, fixed and dynamic blocks all occur) and the inflater must give
//   the data back exactly, and refuse every size but the true one;
// - as a compressed stream: whatever the inflater answers must agree with
//   zlib's own inflate: both accept and give the same bytes, or the
//   inflater refuses. It never reads or writes out of bounds (the
//   sanitizers watch), nor writes past the size it was given.
#include <malloc.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "support/inflate.h"
#include "tests/fuzz/fuzz_input.h"

using nxo::fuzz::Require;
using nxo::fuzz::RequireEqual;

namespace {

std::string Deflate(std::string_view data, int level, int strategy) {
  z_stream stream{};
  Require(deflateInit2(&stream, level, Z_DEFLATED, -15, 8, strategy) == Z_OK, "deflateInit2");
  std::string out(deflateBound(&stream, data.size()) + 16, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  Require(deflate(&stream, Z_FINISH) == Z_STREAM_END, "deflate finishes");
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// zlib's reading of |compressed| as one raw stream, up to |limit| bytes;
// false when zlib refuses it or it does not end.
bool ZlibInflate(std::string_view compressed, std::size_t limit, std::string& out) {
  z_stream stream{};
  if (inflateInit2(&stream, -15) != Z_OK) return false;
  out.assign(limit + 1, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  stream.avail_in = static_cast<uInt>(compressed.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = inflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  inflateEnd(&stream);
  return result == Z_STREAM_END;
}

constexpr int kStrategies[] = {Z_DEFAULT_STRATEGY, Z_FIXED, Z_HUFFMAN_ONLY, Z_RLE, Z_FILTERED};

}  // namespace

// zlib's deflate state and the 64 KB outputs are freed at the end of every
// input; the C library would hand that memory back to the system each time
// and fault it in again on the next, which took most of the fuzzer's time.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);

  // As data: the round trip.
  const int level = data[0] % 10;
  const int strategy = kStrategies[(data[0] / 10) % 5];
  const std::string compressed = Deflate(input, level, strategy);
  std::string out;
  Require(nxo::Inflate(compressed, input.size(), out) == nxo::InflateResult::kOk, "zlib's stream inflates");
  RequireEqual(out, input, "the round trip gives the data back");
  Require(nxo::Inflate(compressed, input.size() + 1, out) == nxo::InflateResult::kSizeMismatch,
          "a larger recorded size is refused");
  Require(out.size() <= input.size() + 1, "no more output than the recorded size");
  if (!input.empty())
    Require(nxo::Inflate(compressed, input.size() - 1, out) == nxo::InflateResult::kSizeMismatch,
            "a smaller recorded size is refused");

  // As a stream: agree with zlib wherever the inflater accepts.
  constexpr std::size_t kLimit = 1 << 16;
  std::string expected;
  const bool zlib_accepts = ZlibInflate(input, kLimit, expected);
  const std::size_t claimed = zlib_accepts ? expected.size() : kLimit;
  const nxo::InflateResult result = nxo::Inflate(input, claimed, out);
  Require(out.size() <= claimed, "no more output than the size given");
  if (result == nxo::InflateResult::kOk) {
    Require(zlib_accepts, "what the inflater accepts, zlib accepts");
    RequireEqual(out, expected, "both give the same bytes", input);
  } else if (zlib_accepts && expected.size() <= kLimit) {
    // zlib rejects a few streams that are valid (distance codes 30 and 31
    // are refused by both), so the converse is checked only this way.
    Require(false, "a stream zlib reads whole is read whole");
  }
  return 0;
}
