// What the fuzzers share: a reader that turns the fuzz input into the pieces
// of a generated case, and the check that stops the run on a wrong answer.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace nxo::fuzz {

// A wrong answer ends the run like a crash does, so that libFuzzer keeps the
// input and the test fails; the message says which property broke.
inline void Require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "invariant failed: %s\n", what);
  std::abort();
}

// The same for two texts that must be equal; both are shown, with bytes
// outside printable ASCII escaped, and the text they came from.
inline void RequireEqual(std::string_view actual, std::string_view expected, const char* what,
                         std::string_view from = {}) {
  if (actual == expected) return;
  const auto show = [](const char* label, std::string_view text) {
    std::fprintf(stderr, "  %s: \"", label);
    for (char c : text) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte >= 0x20 && byte < 0x7F && byte != '\\' && byte != '"')
        std::fputc(byte, stderr);
      else
        std::fprintf(stderr, "\\x%02X", byte);
    }
    std::fprintf(stderr, "\"\n");
  };
  std::fprintf(stderr, "invariant failed: %s\n", what);
  show("from", from);
  show("got", actual);
  show("expected", expected);
  std::abort();
}

// Reads the fuzz input front to back. Past its end every byte reads as 0 and
// every piece as empty, so any input, however short, makes a case.
class FuzzInput {
 public:
  FuzzInput(const std::uint8_t* data, std::size_t size)
      : rest_(reinterpret_cast<const char*>(data), size) {}

  bool AtEnd() const { return rest_.empty(); }

  std::uint8_t Byte() {
    if (rest_.empty()) return 0;
    const auto byte = static_cast<std::uint8_t>(rest_.front());
    rest_.remove_prefix(1);
    return byte;
  }

  std::uint32_t Le32() {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= std::uint32_t{Byte()} << (8 * i);
    return value;
  }

  // Up to |most| bytes, as many as the next byte asks for.
  std::string Piece(std::size_t most) {
    const std::size_t wanted = most == 0 ? 0 : Byte() % (most + 1);
    return Bytes(wanted);
  }

  std::string Bytes(std::size_t count) {
    const std::size_t taken = count < rest_.size() ? count : rest_.size();
    std::string bytes(rest_.substr(0, taken));
    rest_.remove_prefix(taken);
    return bytes;
  }

  std::string Rest() { return Bytes(rest_.size()); }

 private:
  std::string_view rest_;
};

}  // namespace nxo::fuzz
