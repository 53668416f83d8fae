#include "support/inflate.h"

#include <cstdint>
#include <cstring>

namespace nxo {

namespace {

constexpr int kMaxBits = 15;
// Codes up to this long are decoded by one table look-up; longer ones bit
// by bit.
constexpr int kFastBits = 10;
constexpr int kLiteralCodes = 288;
constexpr int kDistanceCodes = 30;
constexpr int kEndOfBlock = 256;

// Base and extra bits of the length codes 257..285 and the distance codes.
constexpr std::uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                           31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::uint16_t kDistanceBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,
                                             33,  49,  65,  97,  129, 193,  257,  385,  513,  769,
                                             1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                             6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order in which a dynamic block lists its code-length code lengths.
constexpr std::uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

class BitReader {
 public:
  explicit BitReader(std::string_view in) : in_(in) {}

  // The next |count| bits (up to 16), least significant first; false at the
  // end of the input.
  bool Bits(int count, unsigned& value) {
    while (held_ < count) {
      if (at_ >= in_.size()) return false;
      buffer_ |= static_cast<std::uint32_t>(static_cast<unsigned char>(in_[at_++])) << held_;
      held_ += 8;
    }
    value = buffer_ & ((1u << count) - 1);
    buffer_ >>= count;
    held_ -= count;
    return true;
  }

  // Up to 24 bits that lie ahead, without taking them; |available| says
  // how many of them the input still holds.
  std::uint32_t Peek(int& available) {
    while (held_ <= 16 && at_ < in_.size()) {
      buffer_ |= static_cast<std::uint32_t>(static_cast<unsigned char>(in_[at_++])) << held_;
      held_ += 8;
    }
    available = held_;
    return buffer_;
  }

  void Skip(int count) {
    buffer_ >>= count;
    held_ -= count;
  }

  // Drops the bits up to the next byte boundary.
  void AlignToByte() {
    buffer_ >>= held_ % 8;
    held_ -= held_ % 8;
  }

  // |count| whole bytes (after AlignToByte); false when the input is shorter.
  bool Bytes(std::size_t count, char* out) {
    while (held_ >= 8 && count > 0) {
      *out++ = static_cast<char>(buffer_ & 0xFF);
      buffer_ >>= 8;
      held_ -= 8;
      --count;
    }
    if (in_.size() - at_ < count) return false;
    for (std::size_t i = 0; i < count; ++i) out[i] = in_[at_ + i];
    at_ += count;
    return true;
  }

 private:
  std::string_view in_;
  std::size_t at_ = 0;
  std::uint32_t buffer_ = 0;
  int held_ = 0;
};

// A canonical Huffman code as counts per length and symbols in code order,
// with a table for the short codes: indexed by the next kFastBits bits of
// the stream, each entry holds the symbol and its code length (0: longer).
struct Huffman {
  std::uint16_t count[kMaxBits + 1] = {};
  std::uint16_t symbol[kLiteralCodes] = {};
  std::uint16_t fast[1 << kFastBits] = {};
};

// The |length| low bits of |code| in reverse order: Huffman codes are sent
// from their first bit, the stream is read from the least significant.
unsigned Reversed(unsigned code, int length) {
  unsigned reversed = 0;
  for (int i = 0; i < length; ++i, code >>= 1) reversed = (reversed << 1) | (code & 1);
  return reversed;
}

void FillFastTable(const std::uint8_t* lengths, int symbols, Huffman& code) {
  for (std::uint16_t& entry : code.fast) entry = 0;
  unsigned next[kMaxBits + 2] = {};
  unsigned value = 0;
  for (int length = 1; length <= kMaxBits; ++length) {
    value = (value + code.count[length - 1]) << 1;
    next[length] = value;
  }
  for (int s = 0; s < symbols; ++s) {
    const int length = lengths[s];
    if (length == 0) continue;
    const unsigned assigned = next[length]++;
    if (length > kFastBits) continue;
    const unsigned low = Reversed(assigned, length);
    for (unsigned high = 0; high < (1u << (kFastBits - length)); ++high)
      code.fast[low | (high << length)] = static_cast<std::uint16_t>((s << 4) | length);
  }
}

// Whether a set of lengths may leave codes unused: the code-length code
// never; the literal and distance codes when they hold one code of one bit
// (a block that needs only one distance), as zlib also reads them.
enum class Incomplete { kRefused, kSingleCode };

// Builds |code| from |lengths|; false for an over-subscribed set of lengths,
// or an incomplete one that |incomplete| does not allow.
bool BuildHuffman(const std::uint8_t* lengths, int symbols, Huffman& code, Incomplete incomplete) {
  for (int length = 0; length <= kMaxBits; ++length) code.count[length] = 0;
  for (int s = 0; s < symbols; ++s) ++code.count[lengths[s]];
  const int unused = code.count[0];
  if (unused == symbols) {  // no codes: decoding with it fails
    for (std::uint16_t& entry : code.fast) entry = 0;
    return true;
  }
  int left = 1;
  for (int length = 1; length <= kMaxBits; ++length) {
    left <<= 1;
    left -= code.count[length];
    if (left < 0) return false;
  }
  std::uint16_t offset[kMaxBits + 1];
  offset[1] = 0;
  for (int length = 1; length < kMaxBits; ++length) offset[length + 1] = offset[length] + code.count[length];
  for (int s = 0; s < symbols; ++s)
    if (lengths[s] != 0) code.symbol[offset[lengths[s]]++] = static_cast<std::uint16_t>(s);
  code.count[0] = 0;  // the canonical numbering starts with no code of length 0
  FillFastTable(lengths, symbols, code);
  // An incomplete code is valid only with a single code of one bit.
  return left == 0 || (incomplete == Incomplete::kSingleCode && code.count[1] == 1 && symbols - unused == 1);
}

constexpr int kNoCode = -1;      // the bits match no code
constexpr int kInputEnds = -2;  // the input ends inside a code

// The next symbol of |code|, or kNoCode or kInputEnds.
int Decode(BitReader& bits, const Huffman& code) {
  int available;
  const std::uint32_t ahead = bits.Peek(available);
  const std::uint16_t entry = code.fast[ahead & ((1u << kFastBits) - 1)];
  if (entry != 0 && (entry & 15) <= available) {
    bits.Skip(entry & 15);
    return entry >> 4;
  }
  int first = 0, index = 0, value = 0;
  for (int length = 1; length <= kMaxBits; ++length) {
    unsigned bit;
    if (!bits.Bits(1, bit)) return kInputEnds;
    value |= static_cast<int>(bit);
    const int count = code.count[length];
    if (value - first < count) return code.symbol[index + (value - first)];
    index += count;
    first += count;
    first <<= 1;
    value <<= 1;
  }
  return kNoCode;
}

class Inflater {
 public:
  Inflater(std::string_view in, std::size_t limit, std::string& out)
      : bits_(in), limit_(limit), out_(out.data()) {}

  std::size_t Written() const { return written_; }

  InflateResult Run() {
    unsigned last = 0;
    do {
      unsigned type;
      if (!bits_.Bits(1, last) || !bits_.Bits(2, type)) return InflateResult::kTruncated;
      InflateResult result;
      switch (type) {
        case 0: result = Stored(); break;
        case 1: result = Fixed(); break;
        case 2: result = Dynamic(); break;
        default: return InflateResult::kCorrupt;
      }
      if (result != InflateResult::kOk) return result;
    } while (last == 0);
    return written_ == limit_ ? InflateResult::kOk : InflateResult::kSizeMismatch;
  }

 private:
  static InflateResult Failure(int decoded) {
    return decoded == kInputEnds ? InflateResult::kTruncated : InflateResult::kCorrupt;
  }

  InflateResult Stored() {
    bits_.AlignToByte();
    unsigned length, complement;
    if (!bits_.Bits(16, length) || !bits_.Bits(16, complement)) return InflateResult::kTruncated;
    if ((length ^ 0xFFFF) != complement) return InflateResult::kCorrupt;
    if (length > limit_ - written_) return InflateResult::kSizeMismatch;
    if (!bits_.Bytes(length, out_ + written_)) return InflateResult::kTruncated;
    written_ += length;
    return InflateResult::kOk;
  }

  InflateResult Fixed() {
    std::uint8_t lengths[kLiteralCodes + kDistanceCodes];
    int s = 0;
    for (; s < 144; ++s) lengths[s] = 8;
    for (; s < 256; ++s) lengths[s] = 9;
    for (; s < 280; ++s) lengths[s] = 7;
    for (; s < kLiteralCodes; ++s) lengths[s] = 8;
    for (int d = 0; d < kDistanceCodes; ++d) lengths[kLiteralCodes + d] = 5;
    Huffman literals, distances;
    BuildHuffman(lengths, kLiteralCodes, literals, Incomplete::kRefused);
    BuildHuffman(lengths + kLiteralCodes, kDistanceCodes, distances, Incomplete::kRefused);
    return Codes(literals, distances);
  }

  InflateResult Dynamic() {
    unsigned literal_count, distance_count, length_count;
    if (!bits_.Bits(5, literal_count) || !bits_.Bits(5, distance_count) || !bits_.Bits(4, length_count))
      return InflateResult::kTruncated;
    literal_count += 257;
    distance_count += 1;
    length_count += 4;
    if (literal_count > 286 || distance_count > kDistanceCodes) return InflateResult::kCorrupt;
    std::uint8_t lengths[kLiteralCodes + kDistanceCodes] = {};
    for (unsigned i = 0; i < length_count; ++i) {
      unsigned length;
      if (!bits_.Bits(3, length)) return InflateResult::kTruncated;
      lengths[kCodeLengthOrder[i]] = static_cast<std::uint8_t>(length);
    }
    Huffman length_code;
    if (!BuildHuffman(lengths, 19, length_code, Incomplete::kRefused)) return InflateResult::kCorrupt;
    const unsigned total = literal_count + distance_count;
    for (unsigned at = 0; at < total;) {
      const int symbol = Decode(bits_, length_code);
      if (symbol < 0) return Failure(symbol);
      if (symbol < 16) {
        lengths[at++] = static_cast<std::uint8_t>(symbol);
        continue;
      }
      unsigned repeat, value = 0;
      if (symbol == 16) {
        if (at == 0) return InflateResult::kCorrupt;  // nothing to repeat
        value = lengths[at - 1];
        if (!bits_.Bits(2, repeat)) return InflateResult::kTruncated;
        repeat += 3;
      } else if (symbol == 17) {
        if (!bits_.Bits(3, repeat)) return InflateResult::kTruncated;
        repeat += 3;
      } else {
        if (!bits_.Bits(7, repeat)) return InflateResult::kTruncated;
        repeat += 11;
      }
      if (at + repeat > total) return InflateResult::kCorrupt;
      while (repeat-- > 0) lengths[at++] = static_cast<std::uint8_t>(value);
    }
    if (lengths[kEndOfBlock] == 0) return InflateResult::kCorrupt;  // the block could never end
    // The distance lengths follow the literal lengths directly.
    std::uint8_t distance_lengths[kDistanceCodes] = {};
    for (unsigned d = 0; d < distance_count; ++d) distance_lengths[d] = lengths[literal_count + d];
    Huffman literals, distances;
    if (!BuildHuffman(lengths, static_cast<int>(literal_count), literals, Incomplete::kSingleCode) ||
        !BuildHuffman(distance_lengths, kDistanceCodes, distances, Incomplete::kSingleCode))
      return InflateResult::kCorrupt;
    return Codes(literals, distances);
  }

  InflateResult Codes(const Huffman& literals, const Huffman& distances) {
    for (;;) {
      const int symbol = Decode(bits_, literals);
      if (symbol < 0) return Failure(symbol);
      if (symbol < 256) {
        if (written_ == limit_) return InflateResult::kSizeMismatch;
        out_[written_++] = static_cast<char>(symbol);
        continue;
      }
      if (symbol == kEndOfBlock) return InflateResult::kOk;
      const int length_index = symbol - 257;
      if (length_index >= 29) return InflateResult::kCorrupt;
      unsigned extra;
      if (!bits_.Bits(kLengthExtra[length_index], extra)) return InflateResult::kTruncated;
      const std::size_t length = kLengthBase[length_index] + extra;
      const int distance_index = Decode(bits_, distances);
      if (distance_index < 0) return Failure(distance_index);
      if (distance_index >= kDistanceCodes) return InflateResult::kCorrupt;
      if (!bits_.Bits(kDistanceExtra[distance_index], extra)) return InflateResult::kTruncated;
      const std::size_t distance = kDistanceBase[distance_index] + extra;
      if (distance > written_) return InflateResult::kCorrupt;  // before the output's start
      if (length > limit_ - written_) return InflateResult::kSizeMismatch;
      char* to = out_ + written_;
      const char* from = to - distance;
      if (distance >= length) {
        std::memcpy(to, from, length);
      } else {
        // Byte by byte: the copy repeats what it is writing.
        for (std::size_t i = 0; i < length; ++i) to[i] = from[i];
      }
      written_ += length;
    }
  }

  BitReader bits_;
  std::size_t limit_;
  char* out_;
  std::size_t written_ = 0;
};

}  // namespace

InflateResult Inflate(std::string_view compressed, std::size_t expected_size, std::string& out) {
  out.assign(expected_size, '\0');
  Inflater inflater(compressed, expected_size, out);
  const InflateResult result = inflater.Run();
  out.resize(inflater.Written());
  return result;
}

const char* InflateResultText(InflateResult result) {
  switch (result) {
    case InflateResult::kOk: return "inflated";
    case InflateResult::kTruncated: return "the compressed data ends early";
    case InflateResult::kCorrupt: return "the compressed data is damaged";
    case InflateResult::kSizeMismatch: return "the data is not the size recorded";
  }
  return "unknown";
}

}  // namespace nxo
