// Value expansion. Each input makes:
//
// - values for three environment variables of the fuzzer's own (texts that
//   themselves look like references, to catch a second scan), and a text
//   built from pieces whose expansion is known: literals, "%%", "$$",
//   references in the four forms to those variables, to an unset one, to
//   the launcher's names, to names with a default text and to registry
//   values, and sigils that start no reference. Its expansion must be the
//   pieces' expected texts joined, in both forms;
// - arbitrary text, which must come back unchanged when it holds no sigil,
//   and always when every sigil in it is doubled.
//
// Names are looked up in the real environment: the variables that would
// shadow the launcher's names are removed once, and the fuzzer's names
// begin with a prefix nothing else uses.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/launch_config.h"
#include "platform/environment.h"
#include "support/text.h"
#include "tests/fuzz/fuzz_input.h"

using namespace nxo::config;
using nxo::fuzz::FuzzInput;
using nxo::fuzz::Require;
using nxo::fuzz::RequireEqual;

namespace {

constexpr std::string_view kPrefix = "NXOFZ_";
constexpr std::string_view kVariables[] = {"NXOFZ_A", "NXOFZ_B", "NXOFZ_C"};
constexpr std::string_view kUnset = "NXOFZ_UNSET";
constexpr std::string_view kRegistryRoots[] = {"HKLM\\", "HKCU\\", "HKEY_LOCAL_MACHINE\\", "HKU\\"};

struct LauncherName {
  std::string_view name;
  std::string_view text;
};
// As the configuration below makes them; HOME is HOMEDRIVE + HOMEPATH,
// both removed from the environment.
constexpr LauncherName kLauncherNames[] = {{"APPLICATION_HOME", "/app/dir/"},
                                           {"PWD", "/cwd/"},
                                           {"NXO_APP_PATH", "/app/dir/app.exe"},
                                           {"HOME", ""}};

const LaunchConfig& Config() {
  static const LaunchConfig* config = [] {
    for (const char* name : {"APPLICATION_HOME", "PWD", "NXO_APP_PATH", "HOME", "HOMEDRIVE", "HOMEPATH"})
      nxo::platform::PutEnvironment(std::string(name) + "=");
    ConfigSource source;
    source.executable_path = "/app/dir/app.exe";
    source.current_directory = "/cwd";
    return new LaunchConfig(source);
  }();
  return *config;
}

bool IsNameChar(char c) {
  return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool EqualsAsciiIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The variables' values this run; an empty one is unset.
struct Environment {
  std::string values[std::size(kVariables)];
};

// What a name resolves to: the fuzzer's variables, then the launcher's names
// in any letter case, then a default text after the first "|" (there is no
// registry to read here). Nothing for any other name.
std::optional<std::string> Resolve(const Environment& env, std::string_view name) {
  for (std::size_t i = 0; i < std::size(kVariables); ++i)
    if (name == kVariables[i] && !env.values[i].empty()) return env.values[i];
  for (const LauncherName& launcher : kLauncherNames)
    if (EqualsAsciiIgnoringCase(name, launcher.name)) return std::string(launcher.text);
  const std::size_t bar = name.find('|');
  if (bar != std::string_view::npos) return std::string(name.substr(bar + 1));
  return std::nullopt;
}

// A value that is often itself a reference, so that expanding it again
// would show.
std::string VariableValue(FuzzInput& in) {
  static constexpr std::string_view kBaits[] = {"", "%NXOFZ_A%", "$NXOFZ_B", "%%", "$$", "${PWD}", "%{NXOFZ_C}%"};
  std::string value(kBaits[in.Byte() % std::size(kBaits)]);
  value += in.Piece(10);
  for (char& c : value)
    if (c == '\0') c = '0';
  return value;
}

// ---- Pieces of a generated text --------------------------------------------

// What may not follow a piece without changing how it reads.
enum class Follow { kAnything, kNoNameChar, kNoNameCharOrPercent, kNoPercent, kNothing };

struct Piece {
  std::string text;
  std::optional<std::string> resolved;  // the reference's text; else |text| stays
  Follow follow = Follow::kAnything;
};

std::string NameChars(std::string bytes) {
  for (char& c : bytes)
    if (!IsNameChar(c)) c = static_cast<char>('A' + static_cast<unsigned char>(c) % 26);
  return bytes;
}

std::string InSomeCase(std::string_view name, std::uint8_t bits) {
  std::string out(name);
  for (std::size_t i = 0; i < out.size(); ++i)
    if ((bits >> (i % 8)) & 1 && out[i] >= 'A' && out[i] <= 'Z') out[i] = static_cast<char>(out[i] + 32);
  return out;
}

// A plain name: letters, digits and "_".
std::string PlainName(FuzzInput& in) {
  const std::uint8_t kind = in.Byte();
  switch (kind % 4) {
    case 0:
      return std::string(kVariables[(kind >> 2) % std::size(kVariables)]);
    case 1:
      return std::string(kUnset);
    case 2:
      return InSomeCase(kLauncherNames[(kind >> 2) % std::size(kLauncherNames)].name, in.Byte());
    default:
      return std::string(kPrefix) + NameChars(in.Piece(6));
  }
}

// A braced name: any bytes but "}" and zero, a registry reference or a name
// with a default text among them. No "=" either: the C library's getenv
// reads "NAME=x" as NAME's value when that begins with "x=", which is the
// platform's business, not expansion's.
std::string BracedName(FuzzInput& in) {
  const std::uint8_t kind = in.Byte();
  std::string name;
  if (kind % 3 == 0) {
    name = PlainName(in);
  } else {
    name = kind % 3 == 1 ? std::string(kRegistryRoots[(kind >> 2) % std::size(kRegistryRoots)])
                         : std::string(kPrefix);
    name += in.Piece(12);
  }
  for (char& c : name)
    if (c == '}' || c == '\0' || c == '=') c = '.';
  return name;
}

Piece Reference(std::string text, std::optional<std::string> resolved) {
  Piece piece;
  piece.text = std::move(text);
  piece.resolved = std::move(resolved);
  return piece;
}

Piece GeneratePiece(FuzzInput& in, const Environment& env) {
  const std::uint8_t kind = in.Byte() % 10;
  switch (kind) {
    case 0: {
      Piece literal;
      literal.text = in.Piece(8);
      for (char& c : literal.text)
        if (c == '%' || c == '$') c = '.';
      return literal;
    }
    case 1:
      return Reference("%%", "%");
    case 2:
      return Reference("$$", "$");
    case 3: {
      const std::string name = PlainName(in);
      return Reference("%" + name + "%", Resolve(env, name));
    }
    case 4: {
      const std::string name = PlainName(in);
      Piece piece = Reference("$" + name, Resolve(env, name));
      piece.follow = Follow::kNoNameChar;
      return piece;
    }
    case 5: {
      const std::string name = BracedName(in);
      return Reference("%{" + name + "}%", Resolve(env, name));
    }
    case 6: {
      const std::string name = BracedName(in);
      return Reference("${" + name + "}", Resolve(env, name));
    }
    case 7: {  // "%" and a name with no closing "%": no reference
      Piece piece = Reference("%" + PlainName(in), std::nullopt);
      piece.follow = Follow::kNoNameCharOrPercent;
      return piece;
    }
    case 8: {  // "%{name}" with no "%" after the brace: no reference
      Piece piece = Reference("%{" + BracedName(in) + "}", std::nullopt);
      piece.follow = Follow::kNoPercent;
      return piece;
    }
    default: {  // a sigil that starts nothing; only the text's end is safe after it
      Piece piece = Reference((in.Byte() & 1) ? "%" : "$", std::nullopt);
      piece.follow = Follow::kNothing;
      return piece;
    }
  }
}

bool MayFollow(Follow rule, std::string_view next) {
  if (next.empty()) return true;
  const char c = next.front();
  switch (rule) {
    case Follow::kAnything:
      return true;
    case Follow::kNoNameChar:
      return !IsNameChar(c);
    case Follow::kNoNameCharOrPercent:
      return !IsNameChar(c) && c != '%';
    case Follow::kNoPercent:
      return c != '%';
    case Follow::kNothing:
      return false;
  }
  return false;
}

void CheckGeneratedText(FuzzInput& in) {
  Environment env;
  for (std::size_t i = 0; i < std::size(kVariables); ++i) {
    env.values[i] = VariableValue(in);
    nxo::platform::PutEnvironment(std::string(kVariables[i]) + "=" + env.values[i]);
  }
  std::vector<Piece> pieces(in.Byte() % 12);
  for (Piece& piece : pieces) piece = GeneratePiece(in, env);

  // Built from the end, so that each piece sees all the text that follows it.
  std::string text, plain, utf8;
  for (std::size_t i = pieces.size(); i-- > 0;) {
    const Piece& piece = pieces[i];
    // A separator where what follows would change how this piece reads.
    if (!MayFollow(piece.follow, text)) {
      text.insert(0, 1, '/');
      plain.insert(0, 1, '/');
      utf8.insert(0, 1, '/');
    }
    text.insert(0, piece.text);
    plain.insert(0, piece.resolved ? *piece.resolved : piece.text);
    // Resolved text is converted from ANSI; "%%" and "$$" are no lookup.
    const bool looked_up = piece.resolved && piece.text.size() > 2;
    utf8.insert(0, looked_up ? nxo::AnsiToUtf8(*piece.resolved) : piece.resolved ? *piece.resolved : piece.text);
  }
  RequireEqual(Config().ExpandValue(text, false), plain,
               "a text of known pieces expands to their texts, each expanded once", text);
  RequireEqual(Config().ExpandValue(text, true), utf8,
               "the converting form expands the same, converting inserted text", text);
}

// ---- Arbitrary text ------------------------------------------------------------

std::string DoubleEverySigil(std::string_view text) {
  std::string doubled;
  for (char c : text) {
    doubled += c;
    if (c == '%' || c == '$') doubled += c;
  }
  return doubled;
}

void CheckArbitraryText(std::string_view text) {
  const std::string plain = Config().ExpandValue(text, false);
  const std::string utf8 = Config().ExpandValue(text, true);
  if (text.find_first_of("%$") == std::string_view::npos)
    Require(plain == text && utf8 == text, "text without a sigil comes back unchanged");
  const std::string doubled = DoubleEverySigil(text);
  RequireEqual(Config().ExpandValue(doubled, false), text, "doubled sigils give back the text", doubled);
  RequireEqual(Config().ExpandValue(doubled, true), text, "doubled sigils give back the text, converting",
               doubled);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  CheckGeneratedText(in);
  CheckArbitraryText(in.Rest());
  return 0;
}
