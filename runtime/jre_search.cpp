#include "runtime/jre_search.h"

#include <cctype>
#include <cstddef>
#include <string_view>
#include <vector>

#include "cache/cache_room.h"
#include "config/keys.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "runtime/java_layout.h"
#include "runtime/java_version.h"
#include "runtime/machine.h"
#include "runtime/vendor_runtimes.h"
#include "support/path.h"
#include "support/trail.h"

namespace nxo::runtime {

namespace {

// Registry string values are read into a buffer of this size; longer ones
// count as missing.
constexpr std::size_t kRegistryBufferSize = 260;

// The first library of another processor seen by the current search,
// named in the trail when the search ends with nothing. Searches run one at
// a time (start-up's, or a test's).
std::string other_machine_library;

bool Readable(const std::string& path) {
  return platform::Access(path, platform::AccessMode::kRead);
}

const char* WhyNotReadable(const std::string& path) {
  return platform::Access(path, platform::AccessMode::kExists) ? "unreadable" : "missing";
}

// A candidate library is chosen when it can be read and is built for this
// launcher's processor; one of another processor could never load, so the
// search goes on past it.
bool Usable(const std::string& path) {
  if (!Readable(path)) {
    NXO_TRAIL("search", "  %s: %s", path.c_str(), WhyNotReadable(path));
    return false;
  }
  const Machine machine = LibraryMachine(path);
  if (!Loadable(machine)) {
    NXO_TRAIL("search", "  %s: wrong architecture (%s; this launcher is %s)", path.c_str(),
              MachineName(machine), MachineName(OwnMachine()));
    if (other_machine_library.empty()) other_machine_library = path;
    return false;
  }
  NXO_TRAIL("search", "  %s: usable", path.c_str());
  return true;
}

// A flavour name has two characters or more; shorter values (and the "-"
// the configuration stores for an empty value) mean "no preference".
bool HasFlavour(const config::LaunchConfig& config) { return config.VmSetting().size() >= 2; }

// The version bounds the search holds every runtime against: a runtime whose
// version is known and lies outside them is passed over, so that a runtime
// that fits, later in the order, is created instead. A runtime whose version
// cannot be told beforehand is taken, and the launch checks the running JVM.
struct Bounds {
  std::string min_jre;
  std::string max_jre;
  bool Set() const { return !min_jre.empty() || !max_jre.empty(); }
};

Bounds BoundsOf(const config::LaunchConfig& config) {
  return {config::keys::MinJre(config), config::keys::MaxJre(config)};
}

// Whether a runtime of |version| may be chosen; the trail names |what| and
// the reason when not.
bool VersionFits(const Bounds& bounds, const std::string& version, const std::string& what) {
  if (!bounds.Set()) return true;
  if (version.empty()) {
    NXO_TRAIL("search", "  %s: version not known before it runs; checked once the JVM is created",
              what.c_str());
    return true;
  }
  switch (FitVersionBounds(version, bounds.min_jre, bounds.max_jre)) {
    case VersionFit::kTooLow:
      NXO_TRAIL("search", "  skipped %s: version %s is below minjre %s", what.c_str(), version.c_str(),
                bounds.min_jre.c_str());
      return false;
    case VersionFit::kTooHigh:
      NXO_TRAIL("search", "  skipped %s: version %s is above maxjre %s", what.c_str(), version.c_str(),
                bounds.max_jre.c_str());
      return false;
    case VersionFit::kWithin:
      break;
  }
  return true;
}

// The library itself when its runtime's release file gives a version that
// fits (or gives none), else "".
std::string FittingLibrary(const config::LaunchConfig& config, std::string library) {
  if (library.empty()) return library;
  const Bounds bounds = BoundsOf(config);
  if (!bounds.Set()) return library;
  return VersionFits(bounds, RuntimeVersionOfLibrary(library), library) ? library : std::string();
}

// Cuts |path| at its last separator; a separator only at the start, or none,
// leaves it as it is.
void CutLastComponent(std::string& path) {
  std::size_t at = path.find_last_of("\\/");
  if (at != std::string::npos && at > 0) path.resize(at);
}

bool ReadRegistryString(const std::string& key, const std::string& name, std::string& text) {
  std::optional<std::string> read =
      platform::ReadRegistryText(platform::RegistryRoot::kLocalMachine, key, name, kRegistryBufferSize);
  if (!read) return false;
  text = std::move(*read);
  return true;
}

// The first readable library in |directory| or in one of its immediate
// subdirectories (flavours such as "client" or "server").
std::string ProbeDirectory(const config::LaunchConfig& config, const std::string& directory) {
  const std::string library = JvmLibraryName();
  std::string direct = directory + library;
  if (Usable(direct)) return direct;
  if (HasFlavour(config)) {
    std::string preferred = directory + config.VmSetting() + "/" + library;
    if (Usable(preferred)) return preferred;
  }
  std::string found;
  platform::ListDirectory(directory + "*", [&](const platform::DirectoryEntry& entry) {
    if (!entry.is_directory || entry.name == "." || entry.name == "..") return true;
    std::string candidate = directory + entry.name + "/" + library;
    if (!Usable(candidate)) return true;
    found = candidate;
    return false;
  });
  return found;
}

// The JVM library of one version key of a registry source: its RuntimeLib,
// else the runtime below its JavaHome.
std::string ReadRegistryVersion(const config::LaunchConfig& config, const std::string& version_key) {
  std::string runtime_lib;
  if (ReadRegistryString(version_key, "RuntimeLib", runtime_lib)) {
    if (!HasFlavour(config) && Usable(runtime_lib)) return FittingLibrary(config, runtime_lib);
    // RuntimeLib names <bin>\<flavour>\jvm.dll; probing <bin> honours the
    // preferred flavour and survives a RuntimeLib that no longer exists.
    CutLastComponent(runtime_lib);
    CutLastComponent(runtime_lib);
    return ProbeRuntimeHome(config, runtime_lib);
  }
  std::string java_home;
  if (!ReadRegistryString(version_key, "JavaHome", java_home)) return std::string();
  return ProbeRuntimeHome(config, java_home);
}

// The version keys below a registry source's key, newest first; equal
// versions keep the registry's order.
std::vector<std::string> VersionsNewestFirst(const std::string& key_path) {
  std::vector<std::string> names;
  if (!platform::ListRegistrySubkeys(platform::RegistryRoot::kLocalMachine, key_path, names)) return {};
  std::vector<std::string> ordered;
  std::vector<JavaVersion> versions;
  for (const std::string& name : names) {
    JavaVersion version;
    ScanVersion(VersionOfName(name), version);
    std::size_t at = 0;
    while (at < versions.size() && !NewerVersion(version, versions[at])) ++at;
    versions.insert(versions.begin() + static_cast<std::ptrdiff_t>(at), version);
    ordered.insert(ordered.begin() + static_cast<std::ptrdiff_t>(at), name);
  }
  return ordered;
}

std::string SearchExplicitLibrary(const config::LaunchConfig& config) {
  std::string value = config::keys::JvmDll(config);
  if (value.empty()) return std::string();
  std::string path = config.ResolveConfigPath(value);
  return Usable(path) ? FittingLibrary(config, path) : std::string();
}

std::string SearchBesideApplication(const config::LaunchConfig& config) {
  std::string home = config::keys::Jre(config);
  if (home.empty()) home = "./jre/";
  return ProbeRuntimeHome(config, config.ResolveConfigPath(home));
}

// The runtimes a system keeps in one place (/usr/lib/jvm): the newest that
// fits wins. Runtimes whose version is not known come after those whose
// version is, and equal versions keep the listing's order, which puts the
// distribution's chosen runtime first.
std::string SearchSystemRuntimes(const config::LaunchConfig& config) {
  std::string best;
  JavaVersion best_version;
  for (const std::string& home : SystemRuntimeHomes()) {
    std::string found = ProbeRuntimeHome(config, home);
    if (found.empty()) continue;
    JavaVersion version;
    const std::string version_text = RuntimeVersionOfLibrary(found);
    ScanVersion(version_text, version);
    NXO_TRAIL("search", "  %s: version %s", found.c_str(),
              version_text.empty() ? "unknown" : version_text.c_str());
    if (best.empty() || NewerVersion(version, best_version)) {
      best = std::move(found);
      best_version = version;
    }
  }
  return best;
}

std::string SearchInstalledRuntimes(const config::LaunchConfig& config) {
  if (!RuntimesAreRegistered()) return SearchSystemRuntimes(config);
  for (const char* key : kJavaSoftKeys) {
    std::string found = ReadRegistryRuntime(config, key);
    if (!found.empty()) return found;
  }
  return std::string();
}

// Vendor keys list every installed version: the newest that the version
// bounds admit, and that holds a usable library, wins.
std::string SearchVendorRuntimes(const config::LaunchConfig& config) {
  const Bounds bounds = BoundsOf(config);
  for (const VendorRuntime& runtime : ListVendorRuntimes()) {
    if (!VersionFits(bounds, VersionOfName(runtime.version), runtime.key)) continue;
    NXO_TRAIL("search", " %s: version %s, home %s", runtime.key.c_str(), runtime.version.c_str(),
              runtime.home.c_str());
    std::string found = ProbeRuntimeHome(config, runtime.home);
    if (!found.empty()) return found;
  }
  return std::string();
}

// The home of a launcher found in .../bin: the directory above bin.
std::string HomeOfLauncher(const std::string& launcher) {
  std::string bin = DirectoryPart(launcher);
  if (bin.empty()) return std::string();
  bin.pop_back();
  std::string home = DirectoryPart(bin);
  return home.empty() ? bin : home;
}

// The first java launcher on PATH, followed through its links to the
// runtime it belongs to.
std::string SearchPathLauncher(const config::LaunchConfig& config) {
  const std::optional<std::string> path = platform::GetEnvironment("PATH");
  if (!path) return std::string();
  const char separator = platform::PathListSeparator();
  std::size_t start = 0;
  while (start <= path->size()) {
    std::size_t end = path->find(separator, start);
    if (end == std::string::npos) end = path->size();
    const std::string directory = path->substr(start, end - start);
    start = end + 1;
    if (directory.empty()) continue;
    const std::string launcher = WithTrailingSeparator(directory) + JavaLauncherName();
    if (!platform::Access(launcher, platform::AccessMode::kExists)) continue;
    const std::string resolved = platform::ResolveLinks(launcher);
    NXO_TRAIL("search", " %s on PATH resolves to %s", launcher.c_str(),
              resolved.empty() ? "nothing" : resolved.c_str());
    if (resolved.empty()) return std::string();
    return ProbeRuntimeHome(config, HomeOfLauncher(resolved));
  }
  NXO_TRAIL("search", " no %s on PATH", JavaLauncherName().c_str());
  return std::string();
}

const char* SourceName(char letter) {
  const bool registered = RuntimesAreRegistered();
  switch (letter) {
    case 'c': return "the jvmdll key";
    case 'b': return "the runtime beside the application";
    case 's': return registered ? "the JavaSoft registry keys" : "the installed runtimes (/usr/lib/jvm)";
    case 'i': return registered ? "the IBM registry key" : "nothing here (a registry source)";
    case 'e': return "JRE_HOME and JAVA_HOME";
    case 'v': return registered ? "the vendors' registry keys" : "nothing here (a registry source)";
    case 'p': return "the java launcher on PATH";
    default: return "nothing (not a source letter)";
  }
}

std::string SearchSource(const config::LaunchConfig& config, char letter) {
  NXO_TRAIL("search", "letter %c: %s", letter, SourceName(letter));
  switch (letter) {
    case 'c': return SearchExplicitLibrary(config);
    case 'b': return SearchBesideApplication(config);
    case 's': return SearchInstalledRuntimes(config);
    case 'i': return RuntimesAreRegistered() ? ReadRegistryRuntime(config, kIbmKey) : std::string();
    case 'e': return ReadEnvironmentRuntime(config);
    case 'v': return RuntimesAreRegistered() ? SearchVendorRuntimes(config) : std::string();
    case 'p': return SearchPathLauncher(config);
    default: return std::string();
  }
}

std::string SourceOrder(const config::LaunchConfig& config) {
  std::string order = config::keys::JreOrder(config);
  for (char& c : order) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (order.find_first_of(kSourceLetters) == std::string::npos) return kDefaultJreOrder;
  return order;
}

}  // namespace

std::string SearchJvmLibrary(const config::LaunchConfig& config) {
  other_machine_library.clear();
  const std::string order = SourceOrder(config);
  NXO_TRAIL("search", "order \"%s\"", order.c_str());
  std::string found;
  for (char letter : order) {
    found = SearchSource(config, letter);
    if (!found.empty()) break;
  }
  if (!found.empty()) {
    NXO_TRAIL("search", "chosen %s", found.c_str());
  } else if (!other_machine_library.empty()) {
    NXO_TRAIL("search", "no runtime found; one for another architecture was seen: %s (%s)",
              other_machine_library.c_str(), MachineName(LibraryMachine(other_machine_library)));
  } else {
    NXO_TRAIL("search", "no runtime found");
  }
  return found;
}

std::string DescribeSearchOrder(const config::LaunchConfig& config) {
  std::vector<const char*> places;
  for (char letter : SourceOrder(config)) {
    const bool searches_here = std::string_view(kSourceLetters).find(letter) != std::string_view::npos &&
                               (RuntimesAreRegistered() || (letter != 'i' && letter != 'v'));
    if (!searches_here) continue;
    const char* name = SourceName(letter);
    bool seen = false;
    for (const char* place : places) seen = seen || place == name;
    if (!seen) places.push_back(name);
  }
  std::string text;
  for (std::size_t i = 0; i < places.size(); ++i) {
    if (i > 0) text += i + 1 == places.size() ? ", then " : ", ";
    text += places[i];
  }
  return text;
}

namespace {

// The JVM library of the carried runtime, unpacked when needed; "" when
// there is none or it could not be unpacked.
std::string SearchEmbedded(const config::LaunchConfig& config, EmbeddedRuntime& embedded) {
  NXO_TRAIL("search", "the runtime carried in the payload");
  if (embedded.Prepare(config, cache::UserCacheLocation()) != EmbeddedRuntimeState::kReady) return std::string();
  return ProbeRuntimeHome(config, embedded.Home());
}

std::string SearchWithEmbedded(const config::LaunchConfig& config, EmbeddedRuntime& embedded) {
  const config::EmbeddedRuntimeMode mode = config::keys::EmbeddedRuntime(config);
  if (mode == config::EmbeddedRuntimeMode::kNever) return SearchJvmLibrary(config);
  if (mode == config::EmbeddedRuntimeMode::kLast) {
    std::string found = SearchJvmLibrary(config);
    return found.empty() ? SearchEmbedded(config, embedded) : found;
  }
  std::string found = SearchEmbedded(config, embedded);
  if (!found.empty()) {
    NXO_TRAIL("search", "chosen %s", found.c_str());
    return found;
  }
  // "only" leaves no other choice when a runtime is carried.
  if (mode == config::EmbeddedRuntimeMode::kOnly && embedded.State() != EmbeddedRuntimeState::kAbsent) {
    NXO_TRAIL("search", "no runtime found (embeddedruntime only)");
    return std::string();
  }
  return SearchJvmLibrary(config);
}

}  // namespace

const std::string& JvmLibrarySearch::Locate(const config::LaunchConfig& config) {
  if (!outcome_) outcome_ = SearchWithEmbedded(config, embedded_);
  return *outcome_;
}

std::string ProbeRuntimeHome(const config::LaunchConfig& config, const std::string& home) {
  const std::string base = WithTrailingSeparator(home);
  NXO_TRAIL("search", " home %s", base.c_str());
  for (const std::string& suffix : RuntimeHomeSuffixes()) {
    std::string found = ProbeDirectory(config, base + suffix);
    if (!found.empty()) return FittingLibrary(config, std::move(found));
  }
  return std::string();
}

std::string ReadRegistryRuntime(const config::LaunchConfig& config, const std::string& key_path) {
  std::string current;
  if (!ReadRegistryString(key_path, "CurrentVersion", current)) {
    NXO_TRAIL("search", " %s: no CurrentVersion", key_path.c_str());
    return std::string();
  }
  NXO_TRAIL("search", " %s: CurrentVersion %s", key_path.c_str(), current.c_str());
  const Bounds bounds = BoundsOf(config);
  if (VersionFits(bounds, VersionOfName(current), key_path + "\\" + current)) {
    std::string found = ReadRegistryVersion(config, key_path + "\\" + current);
    if (!found.empty() || !bounds.Set()) return found;
  }
  // The current version does not fit: the newest listed one that does.
  for (const std::string& version : VersionsNewestFirst(key_path)) {
    if (version == current || !VersionFits(bounds, VersionOfName(version), key_path + "\\" + version))
      continue;
    std::string found = ReadRegistryVersion(config, key_path + "\\" + version);
    if (!found.empty()) return found;
  }
  return std::string();
}

std::string ReadEnvironmentRuntime(const config::LaunchConfig& config) {
  for (const char* name : {"JRE_HOME", "JAVA_HOME"}) {
    std::optional<std::string> home = platform::GetEnvironment(name);
    if (!home || home->empty()) {
      NXO_TRAIL("search", " %s is not set", name);
      continue;
    }
    NXO_TRAIL("search", " %s=%s", name, home->c_str());
    std::string found = ProbeRuntimeHome(config, *home);
    if (!found.empty()) return found;
  }
  return std::string();
}

}  // namespace nxo::runtime
