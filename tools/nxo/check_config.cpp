// nxo check-config: the packer's verdict on a configuration file before it
// ships, from the key table the packer and the launcher share.
#include <cstdio>
#include <string>
#include <vector>

#include "config/keys.h"
#include "support/text.h"
#include "tools/nxo/commands.h"
#include "tools/nxo/files.h"
#include "tools/nxo/pack_config.h"

namespace nxo::tool {

// The 0, 1 and 2 in this text correspond to kExitOk, kExitFailure and kExitUsage as RunCheckConfig
// returns them, so changing either the text or the returns means changing the other.
const char kCheckConfigHelp[] =
    "Usage: nxo check-config [--packed] [--allow-unknown-key KEY]... FILE\n"
    "\n"
    "Checks a configuration file line by line against the keys the launcher\n"
    "knows, and prints one line for each line that is wrong: an unknown key (with\n"
    "the nearest known one), a line without a key, a second line of a\n"
    "single-valued key, or a value its key does not take. Exit code 0 when every\n"
    "line is good, 2 when one is not, 1 when the file cannot be read.\n"
    "\n"
    "Without --packed the file is judged as the file beside the executable, which\n"
    "the launcher reads as written: keys that count only in the packed\n"
    "configuration (mainclass, compatible, disableexternal) are mistakes there,\n"
    "and so is a trailing space after true, false or another keyword.\n"
    "\n"
    "Options:\n"
    "      --packed             judge FILE as nxo pack --config takes it\n"
    "      --allow-unknown-key KEY  accept KEY, which a later launcher knows\n"
    "  -h, --help               show this help\n";

namespace {

const char kCommand[] = "check-config";

struct CheckOptions {
  std::string file;
  bool packed = false;
  bool help = false;
  std::vector<std::string> allowed_unknown_keys;
};

// --allow-unknown-key takes its key either as the next argument or after "=", and may be repeated.
// A lone "-" is taken as the file name because of the size check. With --help, no file is
// required.
Status ParseCheckOptions(const std::vector<std::string>& args, CheckOptions& options) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "-h" || arg == "--help") {
      options.help = true;
    } else if (arg == "--packed") {
      options.packed = true;
    } else if (arg == "--allow-unknown-key" || arg.rfind("--allow-unknown-key=", 0) == 0) {
      const std::string::size_type equals = arg.find('=');
      if (equals == std::string::npos && i + 1 == args.size())
        return Status::Error("option --allow-unknown-key needs KEY (a key a later launcher knows) after it");
      // With the separate form, i is advanced past the key, so the key is never read again as an
      // option or a file.
      options.allowed_unknown_keys.push_back(equals == std::string::npos ? args[++i] : arg.substr(equals + 1));
    } else if (arg.size() > 1 && arg[0] == '-') {
      return Status::Error("unknown option " + Quoted(arg) + " (see nxo check-config --help)");
    } else if (!options.file.empty()) {
      return Status::Error("one FILE at a time: " + Quoted(options.file) + " and " + Quoted(arg));
    } else {
      options.file = arg;
    }
  }
  if (!options.help && options.file.empty()) return Status::Error("no file: give the configuration FILE to check");
  return Status::Ok();
}

// Keys are compared without regard to case, so allowing "Foo" also accepts "foo".
bool IsAllowed(const CheckOptions& options, const std::string& key) {
  for (const std::string& allowed : options.allowed_unknown_keys)
    if (EqualsIgnoreCase(allowed, key)) return true;
  return false;
}

}  // namespace

int RunCheckConfig(const std::vector<std::string>& args) {
  CheckOptions options;
  Status parsed = ParseCheckOptions(args, options);
  if (!parsed.ok()) {
    PrintError(kCommand, parsed.message());
    return kExitUsage;
  }
  if (options.help) {
    std::fputs(kCheckConfigHelp, stdout);
    return kExitOk;
  }
  std::string raw, text;
  Status read = ReadInputFile(options.file, raw);
  // The file is decoded only when it could be read; either failure ends in exit code kExitFailure.
  if (read.ok()) read = DecodeConfigInput(raw, "configuration file " + Quoted(options.file), text);
  if (!read.ok()) {
    PrintError(kCommand, read.message());
    return kExitFailure;
  }
  const config::ConfigUse use = options.packed ? config::ConfigUse::kPacked : config::ConfigUse::kExternal;
  std::size_t faults = 0, lines = 0;
  // The callback runs once for each line, comments included, so the summary counts every line of
  // the file.
  config::CheckConfigText(text, use, [&](std::size_t number, std::string_view, const config::LineCheck& check) {
    ++lines;
    // An unknown key counts as good only when it was allowed; every other verdict apart from good
    // and comment is reported as a fault.
    const bool good = check.verdict == config::LineVerdict::kGood || check.verdict == config::LineVerdict::kComment ||
                      (check.verdict == config::LineVerdict::kUnknownKey && IsAllowed(options, check.key));
    if (good) return;
    ++faults;
    std::printf("%s line %zu: %s\n", Quoted(options.file).c_str(), number, check.reason.c_str());
  });
  // With any fault the summary line is left out, and the per-line reports above are the only
  // output.
  if (faults != 0) return kExitUsage;
  std::printf("%s: %zu lines, every one good\n", Quoted(options.file).c_str(), lines);
  return kExitOk;
}

}  // namespace nxo::tool
