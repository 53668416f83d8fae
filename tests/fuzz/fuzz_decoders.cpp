// The text coders. The input is read both as bytes and as 16-bit units
// (little-endian pairs), and each coder is compared with what it must give:
//
// - the UTF-8 decoder with a reference decoder driven by the table of
//   well-formed byte sequences (each maximal part of a sequence that cannot
//   be completed becomes one U+FFFD; the result ends at its first zero);
// - the UTF-8 encoder by decoding its output with that reference: every unit
//   comes back, pairs as one character, a lone surrogate as U+FFFD;
// - modified UTF-8, the configuration-source decoder (marks, UTF-16 in
//   both byte orders, ANSI), and the ANSI coders in the "C.UTF-8" locale and
//   with the UTF-8 code page, which on well-formed text agree with the UTF-8
//   coders and otherwise give "?" rather than U+FFFD.
#include <clocale>
#include <cstdint>
#include <string>
#include <string_view>

#include "config/launch_config.h"
#include "support/text.h"
#include "tests/fuzz/fuzz_input.h"

using nxo::WideString;
using nxo::fuzz::Require;

namespace {

constexpr char16_t kReplacement = 0xFFFD;

// The well-formed UTF-8 byte sequences, one row per range of lead bytes:
// each byte's lowest and highest value.
struct ByteRange {
  unsigned char low, high;
};
struct SequenceRow {
  int length;
  ByteRange bytes[4];
};
constexpr SequenceRow kWellFormed[] = {
    {1, {{0x00, 0x7F}}},
    {2, {{0xC2, 0xDF}, {0x80, 0xBF}}},
    {3, {{0xE0, 0xE0}, {0xA0, 0xBF}, {0x80, 0xBF}}},
    {3, {{0xE1, 0xEC}, {0x80, 0xBF}, {0x80, 0xBF}}},
    {3, {{0xED, 0xED}, {0x80, 0x9F}, {0x80, 0xBF}}},
    {3, {{0xEE, 0xEF}, {0x80, 0xBF}, {0x80, 0xBF}}},
    {4, {{0xF0, 0xF0}, {0x90, 0xBF}, {0x80, 0xBF}, {0x80, 0xBF}}},
    {4, {{0xF1, 0xF3}, {0x80, 0xBF}, {0x80, 0xBF}, {0x80, 0xBF}}},
    {4, {{0xF4, 0xF4}, {0x80, 0x8F}, {0x80, 0xBF}, {0x80, 0xBF}}},
};

void AppendCharacter(WideString& out, std::uint32_t code) {
  if (code < 0x10000) {
    out.push_back(static_cast<char16_t>(code));
  } else {
    out.push_back(static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF)));
  }
}

struct Decoded {
  WideString wide;        // up to its first zero unit
  bool well_formed = true;
};

Decoded ReferenceDecode(std::string_view utf8) {
  Decoded decoded;
  std::size_t i = 0;
  while (i < utf8.size()) {
    std::size_t matched = 0;
    const SequenceRow* whole = nullptr;
    for (const SequenceRow& row : kWellFormed) {
      std::size_t k = 0;
      while (k < static_cast<std::size_t>(row.length) && i + k < utf8.size() &&
             static_cast<unsigned char>(utf8[i + k]) >= row.bytes[k].low &&
             static_cast<unsigned char>(utf8[i + k]) <= row.bytes[k].high)
        ++k;
      if (k == static_cast<std::size_t>(row.length)) whole = &row;
      if (k > matched) matched = k;
    }
    if (whole == nullptr) {
      decoded.wide.push_back(kReplacement);
      decoded.well_formed = false;
      i += matched == 0 ? 1 : matched;
      continue;
    }
    static constexpr unsigned char kLeadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    std::uint32_t code = static_cast<unsigned char>(utf8[i]) & kLeadBits[whole->length];
    for (int k = 1; k < whole->length; ++k) code = code << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    AppendCharacter(decoded.wide, code);
    i += whole->length;
  }
  const std::size_t zero = decoded.wide.find(u'\0');
  if (zero != WideString::npos) decoded.wide.resize(zero);
  return decoded;
}

bool IsHigh(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLow(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// |wide| with each surrogate outside a pair replaced by |replacement|, up to
// its first zero unit.
WideString PairedOnly(std::u16string_view wide, char16_t replacement) {
  WideString out;
  for (std::size_t i = 0; i < wide.size() && wide[i] != 0; ++i) {
    if (IsHigh(wide[i]) && i + 1 < wide.size() && IsLow(wide[i + 1])) {
      out.push_back(wide[i]);
      out.push_back(wide[++i]);
    } else {
      out.push_back(IsHigh(wide[i]) || IsLow(wide[i]) ? replacement : wide[i]);
    }
  }
  return out;
}

bool ReferenceWellFormedUtf16(std::u16string_view wide) {
  for (std::size_t i = 0; i < wide.size(); ++i) {
    if (IsHigh(wide[i]) && i + 1 < wide.size() && IsLow(wide[i + 1]))
      ++i;
    else if (IsHigh(wide[i]) || IsLow(wide[i]))
      return false;
  }
  return true;
}

// Modified UTF-8: every unit on its own in one to three bytes, zero as C0 80.
std::string ReferenceModifiedUtf8(std::u16string_view wide) {
  std::string out;
  for (char16_t unit : wide) {
    const std::uint32_t u = unit;
    if (u != 0 && u < 0x80) {
      out.push_back(static_cast<char>(u));
    } else if (u < 0x800) {
      out.push_back(static_cast<char>(0xC0 | u >> 6));
      out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xE0 | u >> 12));
      out.push_back(static_cast<char>(0x80 | (u >> 6 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    }
  }
  return out;
}

WideString UnitsOf(std::string_view bytes, bool big_endian) {
  WideString units;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const auto a = static_cast<unsigned char>(bytes[i]);
    const auto b = static_cast<unsigned char>(bytes[i + 1]);
    units.push_back(static_cast<char16_t>(big_endian ? (a << 8 | b) : (b << 8 | a)));
  }
  return units;
}

std::string UpToZero(std::string_view text) { return std::string(text.substr(0, text.find('\0'))); }

// ---- The checks ----------------------------------------------------------------

void CheckUtf8Decoder(std::string_view bytes) {
  const Decoded expected = ReferenceDecode(bytes);
  const WideString wide = nxo::DecodeUtf8(bytes);
  Require(wide == expected.wide, "UTF-8 decodes as the table of well-formed sequences says");
  Require(nxo::IsWellFormedUtf8(bytes) == expected.well_formed,
          "UTF-8 is well-formed exactly when every sequence is in the table");
  if (expected.well_formed && bytes.find('\0') == std::string_view::npos)
    Require(nxo::EncodeUtf8(wide) == bytes, "well-formed UTF-8 survives a round trip unchanged");
}

void CheckUtf8Encoder(std::u16string_view units) {
  const std::string encoded = nxo::EncodeUtf8(units);
  const Decoded back = ReferenceDecode(encoded);
  Require(back.well_formed, "the encoder writes well-formed UTF-8");
  Require(back.wide == PairedOnly(units, kReplacement),
          "every unit is encoded, pairs as one character and lone surrogates as U+FFFD");
  Require(nxo::IsWellFormedUtf16(units) == ReferenceWellFormedUtf16(units),
          "UTF-16 is well-formed exactly when every surrogate is in a pair");
  Require(nxo::EncodeModifiedUtf8(units) == ReferenceModifiedUtf8(units),
          "modified UTF-8 writes each unit on its own");
}

// What the configuration reader makes of a source text.
std::string ExpectedConfigText(std::string_view raw) {
  if (raw.substr(0, 3) == "\xEF\xBB\xBF") {
    const std::string text = UpToZero(raw.substr(3));
    return ReferenceDecode(text).well_formed ? text : nxo::EncodeUtf8(ReferenceDecode(text).wide);
  }
  if (raw.substr(0, 2) == "\xFF\xFE" || raw.substr(0, 2) == "\xFE\xFF") {
    const WideString units = UnitsOf(raw.substr(2), raw[0] == '\xFE');
    return nxo::EncodeUtf8(units.substr(0, units.find(u'\0')));
  }
  return nxo::EncodeUtf8(nxo::AnsiToWide(raw));
}

void CheckConfigText(std::string_view bytes) {
  const std::string text = nxo::config::DecodeConfigText(std::string(bytes));
  Require(text == ExpectedConfigText(bytes), "a source text decodes by its mark");
  Require(text.find('\0') == std::string::npos && nxo::IsWellFormedUtf8(text),
          "a decoded source text is well-formed and holds no zero");
}

// The ANSI coders, in the locale's UTF-8 and with the UTF-8 code page:
// well-formed text as the UTF-8 coders give it, malformed parts as "?".
void CheckAnsiCoders(std::string_view bytes, std::u16string_view units) {
  for (const bool code_page_utf8 : {false, true}) {
    nxo::SetAnsiCodePageIsUtf8(code_page_utf8);
    const Decoded expected = ReferenceDecode(bytes);
    const WideString wide = nxo::AnsiToWide(bytes);
    Require(nxo::IsWellFormedUtf16(wide), "ANSI text decodes to well-formed UTF-16");
    if (expected.well_formed)
      Require(wide == expected.wide, "well-formed ANSI (UTF-8) text decodes as UTF-8 does");
    // Text ends at its first zero; what is malformed before it shows as
    // U+FFFD, as the JVM's decoders show it (command-line arguments reach
    // the application this way).
    const Decoded prefix = ReferenceDecode(UpToZero(bytes));
    if (code_page_utf8)
      Require(wide == prefix.wide, "with the UTF-8 code page, ANSI text decodes as UTF-8 does");
    else if (!prefix.well_formed)
      Require(wide.find(kReplacement) != WideString::npos, "malformed ANSI text shows U+FFFD");

    const std::string ansi = nxo::WideToAnsi(units);
    Require(ansi == nxo::EncodeUtf8(PairedOnly(units, u'?')),
            "wide text encodes to UTF-8 ANSI text, lone surrogates as \"?\"");
    Require(nxo::AnsiToWide(ansi) == PairedOnly(units, u'?'), "wide text survives a round trip through ANSI");
    if (expected.well_formed) {
      // Text is converted only when it holds a byte above 0x7F, and then
      // ends at its first zero; with the UTF-8 code page it is never converted.
      const std::string same = code_page_utf8 || !nxo::HasHighByte(bytes) ? std::string(bytes) : UpToZero(bytes);
      Require(nxo::AnsiToUtf8(bytes) == same, "UTF-8 ANSI text converts to itself");
      Require(nxo::Utf8ToAnsi(bytes) == same, "UTF-8 converts to itself as ANSI text");
    } else {
      // With the UTF-8 code page, ANSI text already is UTF-8 and passes as it is.
      if (code_page_utf8)
        Require(nxo::AnsiToUtf8(bytes) == bytes, "UTF-8 ANSI text is not converted");
      else
        Require(nxo::IsWellFormedUtf8(nxo::AnsiToUtf8(bytes)) || !nxo::HasHighByte(bytes),
                "ANSI text converts to well-formed UTF-8");
      nxo::Utf8ToAnsi(bytes);
    }
  }
  nxo::SetAnsiCodePageIsUtf8(false);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool locale_set = std::setlocale(LC_ALL, "C.UTF-8") != nullptr;
  Require(locale_set, "the C.UTF-8 locale exists");
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const WideString units = UnitsOf(bytes, false);
  CheckUtf8Decoder(bytes);
  CheckUtf8Encoder(units);
  CheckConfigText(bytes);
  CheckAnsiCoders(bytes, units);
  return 0;
}
