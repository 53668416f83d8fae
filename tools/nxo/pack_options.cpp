/*
 * Turns the words after "pack" into PackOptions through a table of options: each entry pairs a
 * short and a long name with the value it wants and a function that stores that value or rejects
 * it. ParseOptions walks the words with an ArgumentReader, splits "--name=value", finds the entry,
 * takes the value inline or from the next word, and applies it. Words that are no option, and
 * every word after "--", become jars. Once every word is read, the target is settled from the
 * output's name when none was given, and then the rules that involve several options at once are
 * checked, since no single entry sees the others.
 */
#include "tools/nxo/pack_options.h"

#include "support/text.h"
#include "tools/nxo/files.h"

namespace nxo::tool {

namespace {

using Apply = Status (*)(PackOptions& options, const std::string& value);

// One option of the table: its names, what value it wants (null for a flag,
// which takes none), and what it does with it.
struct OptionSpec {
  const char* short_name;  // "" for none
  const char* long_name;
  const char* wants;       // "FILE (the executable to write)"; null for a flag
  // Called with an empty value for a flag; a failing status stops the parse at once, because
  // ParseOptions returns it unchanged.
  Apply apply;
};

// A null wants marks a flag: ParseOptions fetches no value for it and refuses "--flag=value".
constexpr const char* kFlag = nullptr;

// FindOption searches the entries in this order; the short names are all distinct. A repeated
// option that stores one value keeps its last value, while the list options (--set, --lib,
// --unpack, --version, --allow-unknown-key) gather every one. Options that check their value fail
// in their own words, at parse time.
const OptionSpec kOptions[] = {
    {"-h", "--help", kFlag, [](PackOptions& o, const std::string&) { o.help = true; return Status::Ok(); }},
    {"", "--verify-integrity", kFlag,
     [](PackOptions& o, const std::string&) { o.verify_integrity = true; return Status::Ok(); }},
    {"", "--no-check", kFlag,
     [](PackOptions& o, const std::string&) { o.check_main_class = false; return Status::Ok(); }},
    {"-o", "--output", "FILE (the executable to write)",
     [](PackOptions& o, const std::string& v) { o.output = v; return Status::Ok(); }},
    {"-t", "--target", "a target (win32, win64 or linux)",
     [](PackOptions& o, const std::string& v) {
       // Only a name that ParseTarget accepts passes; any other name fails here, before anything
       // is packed.
       if (ParseTarget(v, o.target)) return Status::Ok();
       return Status::Error("unknown target " + Quoted(v) + " (use win32, win64 or linux)");
     }},
    {"-m", "--main-class", "NAME (the main class)",
     [](PackOptions& o, const std::string& v) { o.main_class = v; return Status::Ok(); }},
    {"-c", "--config", "FILE (the configuration text)",
     [](PackOptions& o, const std::string& v) { o.config_file = v; return Status::Ok(); }},
    {"-s", "--set", "KEY=VALUE (a configuration line)",
     [](PackOptions& o, const std::string& v) { o.settings.push_back(v); return Status::Ok(); }},
    {"-l", "--lib", "DIR (a directory of jars)",
     [](PackOptions& o, const std::string& v) { o.lib_directories.push_back(v); return Status::Ok(); }},
    {"", "--classes", "DIR (a directory of classes)",
     [](PackOptions& o, const std::string& v) { o.classes_directory = v; return Status::Ok(); }},
    {"", "--unpack", "PATTERN (a glob over jar file names)",
     [](PackOptions& o, const std::string& v) {
       // An empty pattern, as from "--unpack=", is refused instead of being stored.
       if (v.empty()) return Status::Error("--unpack needs a pattern");
       o.unpack_patterns.push_back(v);
       return Status::Ok();
     }},
    {"", "--stub", "FILE (a launcher stub)",
     [](PackOptions& o, const std::string& v) { o.stub = v; return Status::Ok(); }},
    {"", "--support", "JAR (the support classes)",
     [](PackOptions& o, const std::string& v) { o.support = v; return Status::Ok(); }},
    // The Windows executable's resources.
    {"", "--icon", "FILE.ico (an icon)",
     [](PackOptions& o, const std::string& v) { o.resources.icon = v; return Status::Ok(); }},
    {"", "--version", "KEY=VALUE (a version string)",
     [](PackOptions& o, const std::string& v) { o.resources.version_settings.push_back(v); return Status::Ok(); }},
    {"", "--version-file", "FILE (KEY=VALUE lines)",
     [](PackOptions& o, const std::string& v) { o.resources.version_file = v; return Status::Ok(); }},
    {"", "--manifest", "FILE (a manifest)",
     [](PackOptions& o, const std::string& v) {
       // The two options exclude each other in either order: whichever comes second finds the
       // choice of the first and fails. Giving --manifest twice passes, and the last file is kept.
       if (o.resources.manifest == ManifestChoice::kNone)
         return Status::Error("give --manifest or --no-manifest, not both");
       o.resources.manifest = ManifestChoice::kFile;
       o.resources.manifest_file = v;
       return Status::Ok();
     }},
    {"", "--no-manifest", kFlag,
     [](PackOptions& o, const std::string&) {
       if (o.resources.manifest == ManifestChoice::kFile)
         return Status::Error("give --manifest or --no-manifest, not both");
       o.resources.manifest = ManifestChoice::kNone;
       return Status::Ok();
     }},
    {"", "--ansi-code-page", kFlag,
     [](PackOptions& o, const std::string&) { o.resources.ansi_code_page = true; return Status::Ok(); }},
    {"", "--splash", "FILE (a picture)",
     [](PackOptions& o, const std::string& v) { o.splash = v; return Status::Ok(); }},
    {"", "--no-manifest-class-path", kFlag,
     [](PackOptions& o, const std::string&) { o.manifest_class_path = false; return Status::Ok(); }},
    {"", "--console", kFlag, [](PackOptions& o, const std::string&) { o.console = true; return Status::Ok(); }},
    {"", "--jars-as-files", kFlag,
     [](PackOptions& o, const std::string&) {
       // Stored as a --set line, so it meets the same configuration checks and replaces a
       // classpathfiles line of the configuration file, as any --set does.
       o.settings.push_back("classpathfiles=true");
       return Status::Ok();
     }},
    {"", "--cds", kFlag,
     [](PackOptions& o, const std::string&) {
       // Besides the --set line, o.cds is what BuildConfigBlock reads to add "classpathfiles
       // true", unless the configuration decides that key itself.
       o.settings.push_back("classdatasharing=auto");
       o.cds = true;
       return Status::Ok();
     }},
    {"", "--allow-unknown-key", "KEY (a key a later launcher knows)",
     [](PackOptions& o, const std::string& v) {
       // The key is compared without regard to case later (IsAllowedUnknown), so its spelling here
       // need not match the case used in the configuration.
       if (v.empty()) return Status::Error("--allow-unknown-key needs a KEY");
       o.allowed_unknown_keys.push_back(v);
       return Status::Ok();
     }},
    // A Java runtime carried with the application (runtime_image.h).
    {"", "--runtime", "DIR (a runtime image or a JDK)",
     [](PackOptions& o, const std::string& v) { o.runtime.runtime_directory = v; return Status::Ok(); }},
    {"", "--jlink", "JDK (the JDK whose jmods are linked)", [](PackOptions& o, const std::string& v) { o.runtime.jlink_jdk = v; return Status::Ok(); }},
    {"", "--host-jdk", "JDK (the JDK of this machine that runs jlink)", [](PackOptions& o, const std::string& v) { o.runtime.host_jdk = v; return Status::Ok(); }},
    {"", "--add-modules", "MODULES (names separated by commas)", [](PackOptions& o, const std::string& v) { return AddModulesOption(o.runtime, v); }},
    {"", "--runtime-layout", "LAYOUT (beside or inside)",
     [](PackOptions& o, const std::string& v) { return RuntimeLayoutOption(o.runtime, v); }},
};

// Decides resources_given, which ParseOptions checks against the target after all the words are
// read. The entries are matched by long name, so renaming one in the table means renaming it here
// as well.
bool IsResourceOption(const OptionSpec& option) {
  const std::string name = option.long_name;
  return name == "--icon" || name == "--version" || name == "--version-file" || name == "--manifest" ||
         name == "--no-manifest" || name == "--ansi-code-page";
}

// A linear search of the table. An empty short name is skipped, so an empty word (which Value may
// pass in) matches no option. The pointer returned points into the static table and stays valid
// for the whole run.
const OptionSpec* FindOption(const std::string& name) {
  for (const OptionSpec& option : kOptions)
    if (name == option.long_name || (option.short_name[0] != '\0' && name == option.short_name))
      return &option;
  return nullptr;
}

// "--out=x" names the option "--out"; other words name themselves.
std::string OptionName(const std::string& word) {
  // Only long options carry "=": "--output=a.exe" gives "--output", while "-o=x" stays whole and
  // matches no entry.
  return word.rfind("--", 0) == 0 ? word.substr(0, word.find('=')) : word;
}

// A cursor over the words. It keeps a reference to |args|, not a copy, so the vector must outlive
// the reader; ParseOptions keeps both for the length of one call.
class ArgumentReader {
 public:
  explicit ArgumentReader(const std::vector<std::string>& args) : args_(args) {}
  bool Done() const { return index_ >= args_.size(); }
  // Next has no bounds check, so callers ask Done first.
  const std::string& Next() { return args_[index_++]; }
  // The value of an option given as "--opt value" or "--opt=value". The next
  // word is no value when it is an option itself: "-o --target linux" has
  // lost its file name, and packing into "--target" would hide that.
  Status Value(const std::string& option, const char* wants, const std::optional<std::string>& inline_value,
               std::string& value) {
    // An inline value is taken even when it is empty: "--output=" leaves output empty, and
    // ParseOptions then reports it as missing.
    if (inline_value) {
      value = *inline_value;
      return Status::Ok();
    }
    const std::string missing = "option " + option + " needs " + wants;
    if (Done()) return Status::Error(missing + " after it");
    // Only a word that FindOption knows is refused. "-x" or a lone "-" passes as a value, and
    // "./--target" names a file.
    if (FindOption(OptionName(args_[index_])) != nullptr)
      return Status::Error(missing + ", not the option " + args_[index_] + " (write ./" + args_[index_] +
                           " for a file of that name)");
    value = Next();
    return Status::Ok();
  }

 private:
  const std::vector<std::string>& args_;
  std::size_t index_ = 0;
};

bool EndsInExe(const std::string& path) {
  // Compared without regard to case, so "APP.EXE" counts as well.
  return path.size() >= 4 && EqualsIgnoreCase(std::string_view(path).substr(path.size() - 4), ".exe");
}

// No --target: the output's name decides, as a user who names it "app.exe"
// means Windows and one who names it "app" means this machine.
Status SettleTarget(PackOptions& options) {
  if (options.target == Target::kUnknown) {
    // Example: -o dist/App.EXE without -t gives win64, and -o app gives linux.
    // target_from_output_name lets a later error say where the target came from.
    options.target = EndsInExe(options.output) ? Target::kWin64 : Target::kLinux;
    options.target_from_output_name = true;
  } else if (options.target == Target::kLinux && EndsInExe(options.output)) {
    return Status::Error("output " + Quoted(options.output) +
                         " ends in .exe but the target is linux: give --target win64 (or win32) for Windows, "
                         "or name the output without .exe");
  }
  return Status::Ok();
}

}  // namespace

// Fills |options| in place, on top of whatever the caller's object held; after an error it keeps
// what had been applied up to that point.
Status ParseOptions(const std::vector<std::string>& args, PackOptions& options) {
  ArgumentReader reader(args);
  bool only_jars = false;
  while (!reader.Done()) {
    std::string arg = reader.Next();
    // An empty word, a lone "-" and any word that does not start with '-' are jars, as is every
    // word once "--" has been seen.
    if (only_jars || arg.empty() || arg[0] != '-' || arg == "-") {
      options.jars.push_back(arg);
      continue;
    }
    if (arg == "--") {
      // The "--" itself is dropped and is not a jar.
      only_jars = true;
      continue;
    }
    std::optional<std::string> inline_value;
    // Only long options are split at "=". A short option always takes the next word, so "-o=x"
    // fails as an unknown option.
    if (arg.rfind("--", 0) == 0) {
      const std::string::size_type equals = arg.find('=');
      if (equals != std::string::npos) {
        inline_value = arg.substr(equals + 1);
        arg.resize(equals);
      }
    }
    const OptionSpec* option = FindOption(arg);
    if (option == nullptr) return Status::Error("unknown option " + Quoted(arg) + " (see nxo pack --help)");
    if (option->wants == kFlag && inline_value)
      return Status::Error("option " + arg + " takes no value, not " + Quoted(*inline_value) + ": give " + arg +
                           " alone");
    std::string value;
    // A flag gets an empty value, and its apply still runs.
    if (option->wants != kFlag) NXO_RETURN_IF_ERROR(reader.Value(arg, option->wants, inline_value, value));
    NXO_RETURN_IF_ERROR(option->apply(options, value));
    // Set after apply, so only a resource option that was accepted counts.
    if (IsResourceOption(*option)) options.resources_given = true;
  }
  // --help skips every check below, so "nxo pack --help" needs no -o.
  if (options.help) return Status::Ok();
  if (options.output.empty()) return Status::Error("no output file: give -o FILE");
  // The target must be settled before the checks that read it.
  NXO_RETURN_IF_ERROR(SettleTarget(options));
  if (options.resources_given && !IsWindowsTarget(options.target))
    return Status::Error(std::string("icon, version and manifest options are for the Windows targets only, and the "
                                     "target is linux") +
                         (options.target_from_output_name ? " (from the output's name)" : "") +
                         ": give --target win64 or win32");
  if (options.console && !IsWindowsTarget(options.target))
    return Status::Error("--console is for the Windows targets (a Linux executable is a console program already)");
  // A manifest choice other than kDefault means that --manifest or --no-manifest was given.
  if (options.resources.ansi_code_page && options.resources.manifest != ManifestChoice::kDefault)
    return Status::Error("--ansi-code-page changes nxo's own manifest: it goes with neither --manifest nor --no-manifest");
  // The rules that concern only the runtime options live in CheckRuntimeOptions, since it sees
  // those options alone.
  NXO_RETURN_IF_ERROR(CheckRuntimeOptions(options.runtime));
  return Status::Ok();
}

}  // namespace nxo::tool
