/*
 * Prepares a Java runtime to carry along with a packed executable and reports on one already
 * carried. MakeRuntimeImage builds the runtime in a scratch folder next to the output, either by
 * copying a --runtime tree or by running jdeps and jlink from a host JDK, and checks that its JVM
 * library fits the target. PlaceRuntimeBeside then renames it into a "jre" folder next to the
 * executable, or AddRuntimeInside writes it into the payload's zip behind a record that names its
 * digest. RuntimeImage owns the scratch folder and removes it, with whatever is still inside, when
 * it is destroyed. ListTree gives every step the same file list, sorted by relative path, so the
 * digests do not depend on the order in which a directory is read.
 */
#include "tools/nxo/runtime_image.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "config/integrity.h"
#include "config/runtime_entries.h"
#include "support/bytes.h"
#include "support/md5.h"
#include "tools/nxo/files.h"
#include "tools/nxo/host_process.h"
#include "tools/nxo/jar_manifest.h"
#include "tools/nxo/sha256.h"
#include "tools/nxo/zip_writer.h"

namespace nxo::tool {

namespace fs = std::filesystem;

namespace {

// The runtime's folder name both next to the executable and inside the scratch folder, so one
// rename moves the runtime into place whole.
const char kBesideFolder[] = "jre";

// ---- The tree and its facts -------------------------------------------------------------

struct TreeFile {
  // The sort key, the name that is hashed, and the zip entry name under the runtime prefix.
  std::string relative;  // "/"-separated
  fs::path path;
  // Only the permission bits of stat's mode, setuid, setgid and sticky included, without the file
  // type.
  unsigned mode = 0;  // permission bits
  // The size that stat gave at listing time; HashFile and AddRuntimeInside compare it with the
  // bytes they read, which catches a file that changed in between.
  std::uint64_t size = 0;
};

// Every file below |home|, links followed, sorted by relative path. Links
// that lead nowhere (a JDK's src.zip without its sources) carry nothing and
// are left out, and so is the launcher's marker of an unpacked copy.
Status ListTree(const fs::path& home, std::vector<TreeFile>& files) {
  std::error_code error;
  // is_directory follows links, so a home that is a link to a folder is accepted.
  if (!fs::is_directory(home, error)) return Status::Error(Quoted(home.string()) + " is not a directory");
  fs::recursive_directory_iterator walk(home, fs::directory_options::follow_directory_symlink, error), end;
  for (; !error && walk != end; walk.increment(error)) {
    struct stat info;
    // stat, not lstat: a link counts as the file it leads to, and a link that leads nowhere fails
    // stat and is skipped, as are folders and special files.
    if (stat(walk->path().c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    TreeFile file;
    file.path = walk->path();
    file.relative = walk->path().lexically_relative(home).generic_string();
    // Only the marker at the top of the tree is left out; one lower down has a longer relative
    // path and is kept.
    if (file.relative == config::kUnpackedMarkerName) continue;  // a copy from a user's cache
    file.mode = info.st_mode & 07777;
    file.size = static_cast<std::uint64_t>(info.st_size);
    files.push_back(std::move(file));
  }
  // A walk error ends the loop and fails the whole listing, so no partial list is returned as
  // complete.
  if (error) return Status::Error("cannot read " + Quoted(home.string()) + ": " + error.message());
  // Plain byte order of the "/" paths, for example "bin/java" before "conf/..." before "lib/...".
  std::sort(files.begin(), files.end(), [](const TreeFile& a, const TreeFile& b) { return a.relative < b.relative; });
  return Status::Ok();
}

// Streams the file into |hash| in reads of 1 MiB. The total read must equal the size listed, so a
// file that grew or shrank after ListTree fails instead of hashing bytes that disagree with the
// size already hashed.
Status HashFile(const TreeFile& file, Sha256& hash) {
  std::FILE* in = std::fopen(file.path.c_str(), "rb");
  if (in == nullptr) return Status::Error("cannot read " + Quoted(file.path.string()) + ": " + std::strerror(errno));
  std::vector<char> buffer(1 << 20);
  std::uint64_t total = 0;
  std::size_t got;
  while ((got = std::fread(buffer.data(), 1, buffer.size(), in)) > 0) {
    hash.Update(buffer.data(), got);
    total += got;
  }
  const bool failed = std::ferror(in) != 0;
  std::fclose(in);
  if (failed || total != file.size) return Status::Error("cannot read " + Quoted(file.path.string()) + " whole");
  return Status::Ok();
}

std::string OctalMode(unsigned mode) {
  char text[8];
  // Four octal digits with zero padding: 0644 gives "0644" and 04755 gives "4755".
  std::snprintf(text, sizeof text, "%04o", mode);
  return text;
}

// KEY="value" (or KEY=value) of a runtime's release file.
std::string ReleaseValue(const std::string& release, const std::string& key) {
  // The first line that starts with KEY followed by "=" wins, so JAVA_VERSION_DATE never matches
  // JAVA_VERSION. A CR before the LF is dropped. Quotes are stripped only when both ends carry
  // one: JAVA_VERSION="21.0.3" gives 21.0.3. A missing key and an empty value both give "".
  std::size_t start = 0;
  while (start < release.size()) {
    std::size_t end = release.find('\n', start);
    if (end == std::string::npos) end = release.size();
    std::string line = release.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind(key + "=", 0) != 0) continue;
    std::string value = line.substr(key.size() + 1);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    return value;
  }
  return std::string();
}

std::string ReadRelease(const fs::path& home) {
  std::string release;
  // A release file that is missing or cannot be read counts as empty, and ReleaseValue then gives
  // "" for every key.
  if (!ReadWholeFile((home / "release").string(), release).ok()) release.clear();
  return release;
}

// Splits at |separator|, trims spaces at both ends and CR or LF at the end, and drops empty words:
// "a, b,,c\n" split at ',' gives a, b and c. The loop runs while start <= size, so the word after
// the last separator is read too; a trailing separator yields an empty word, which is dropped.
std::vector<std::string> SplitWords(const std::string& text, char separator) {
  std::vector<std::string> words;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(separator, start);
    if (end == std::string::npos) end = text.size();
    std::string word = text.substr(start, end - start);
    while (!word.empty() && (word.back() == ' ' || word.back() == '\n' || word.back() == '\r')) word.pop_back();
    while (!word.empty() && word.front() == ' ') word.erase(0, 1);
    if (!word.empty()) words.push_back(word);
    start = end + 1;
  }
  return words;
}

// "17.0.15" -> 17, "1.8.0_402" -> 8; 0 when there is no number.
int FeatureVersion(const std::string& version) {
  // atoi reads only the leading digits. A version that starts with "1." follows the old numbering,
  // and the digits after it are taken. "11.0.2" gives 11, because "11" does not start with "1.".
  // The 0 for a version without digits is what ReadFeature treats as missing.
  int first = std::atoi(version.c_str());
  if (first == 1 && version.rfind("1.", 0) == 0) return std::atoi(version.c_str() + 2);
  return first;
}

// ---- The JVM library and its processor ---------------------------------------------------

struct JvmLibrary {
  std::string relative;  // "bin/server/jvm.dll"
  Target target = Target::kUnknown;
  std::string machine;   // "Windows x86-64 (PE machine 0x8664)"
};

// Tried in this order, and the first that opens is the one classified, so a tree holding both
// server and client libraries is judged by its server one.
const char* const kLibraryPlaces[] = {
    "bin/server/jvm.dll",      "bin/client/jvm.dll",      "lib/server/libjvm.so",
    "lib/client/libjvm.so",    "lib/zero/libjvm.so",      "lib/minimal/libjvm.so",
};

std::string Hex(unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", value);
  return text;
}

// Sets the target only for the three platforms that nxo writes and leaves kUnknown otherwise; it
// always sets machine to a description for messages. For PE, the machine value and the kind of
// optional header must agree as the code pairs them (PE32 with the value it calls i686, PE32+ with
// the x86-64 one), and any other pairing stays unknown.
void ClassifyLibrary(const unsigned char* head, std::size_t size, JvmLibrary& library) {
  const config::PeHeaderFields pe = config::FindPeHeaderFields(head, size);
  if (pe.is_pe) {
    const std::string machine = " (PE machine " + Hex(pe.machine) + ")";
    if (pe.machine == 0x14C && !pe.is_pe32_plus) {
      library.target = Target::kWin32;
      library.machine = "Windows i686" + machine;
    } else if (pe.machine == 0x8664 && pe.is_pe32_plus) {
      library.target = Target::kWin64;
      library.machine = "Windows x86-64" + machine;
    } else {
      library.machine = "Windows" + machine;
    }
    return;
  }
  // For ELF, 20 bytes are needed to reach the 16-bit machine field at offset 18, which is read
  // little-endian; byte 4 is the class, with 2 meaning 64-bit. Only a 64-bit file whose machine
  // the code calls Linux x86-64 gets a target, and others are described as, for example, "ELF32,
  // machine N".
  if (size >= 20 && std::memcmp(head, "\x7F" "ELF", 4) == 0) {
    const unsigned machine = ReadLe16(head + 18);
    const std::string kind = std::string("ELF") + (head[4] == 2 ? "64" : "32") + ", machine " + std::to_string(machine);
    if (head[4] == 2 && machine == 62) {
      library.target = Target::kLinux;
      library.machine = "Linux x86-64 (" + kind + ")";
    } else {
      library.machine = kind;
    }
    return;
  }
  library.machine = "no program format known here";
}

// The first JVM library of |home| in the usual places, whatever its platform.
bool FindJvmLibrary(const fs::path& home, JvmLibrary& library) {
  // Only the first place that opens is read, even when its bytes match no known format, so true
  // means a file was found, not that its platform is known. 4096 bytes hold the headers that
  // ClassifyLibrary inspects; a shorter file gives a smaller |size|.
  for (const char* place : kLibraryPlaces) {
    std::FILE* in = std::fopen((home / place).c_str(), "rb");
    if (in == nullptr) continue;
    unsigned char head[4096];
    const std::size_t size = std::fread(head, 1, sizeof head, in);
    std::fclose(in);
    library.relative = place;
    ClassifyLibrary(head, size, library);
    return true;
  }
  return false;
}

const char* PlatformName(Target target) {
  switch (target) {
    case Target::kWin32: return "Windows i686";
    case Target::kWin64: return "Windows x86-64";
    case Target::kLinux: return "Linux x86-64";
    default: return "an unknown platform";
  }
}

// ---- Making the image ------------------------------------------------------------------------

fs::path BesideFolder(const std::string& output) {
  // An output without a folder part, such as "app", puts the runtime at "./jre"; "dist/app.exe"
  // puts it at "dist/jre".
  fs::path directory = fs::path(output).parent_path();
  if (directory.empty()) directory = ".";
  return directory / kBesideFolder;
}

// What lies at the folder's place may be replaced only when it is a runtime
// (an earlier pack's): anything else is the user's.
Status CheckReplaceable(const fs::path& folder) {
  // symlink_status judges a link at this place as a link, never as a directory, so an existing
  // link is refused. A directory counts as a runtime when it holds a release file or a JVM library
  // in one of the usual places. A place where nothing exists passes.
  std::error_code error;
  const fs::file_status status = fs::symlink_status(folder, error);
  if (!fs::exists(status)) return Status::Ok();
  JvmLibrary library;
  if (fs::is_directory(status) && (fs::exists(folder / "release", error) || FindJvmLibrary(folder, library)))
    return Status::Ok();
  return Status::Error(Quoted(folder.string()) + " exists and is no Java runtime; nxo pack does not replace it");
}

Status MakeScratch(const fs::path& directory, fs::path& scratch) {
  // mkdtemp fills in the trailing XXXXXX in place, so the buffer must be writable and the name is
  // read back from |pattern|. Made in the output's folder, so the later rename into place moves
  // within one folder.
  std::string pattern = (directory / ".nxo-runtime-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr)
    return Status::Error("cannot make a scratch folder in " + Quoted(directory.string()) + ": " + std::strerror(errno));
  scratch = pattern;
  return Status::Ok();
}

// A copy of |from| with the files' permission bits as they are, links
// resolved to what they lead to.
Status CopyTree(const fs::path& from, const fs::path& to) {
  // Built on ListTree, so only regular files are copied, links become copies of what they lead to,
  // and empty folders are not made. copy_file fails when the target already exists, and |to| lies
  // in a fresh scratch folder. Each mode is then set to the listed bits exactly.
  std::vector<TreeFile> files;
  NXO_RETURN_IF_ERROR(ListTree(from, files));
  std::error_code error;
  for (const TreeFile& file : files) {
    const fs::path target = to / file.relative;
    fs::create_directories(target.parent_path(), error);
    if (!error) fs::copy_file(file.path, target, error);
    if (!error) fs::permissions(target, static_cast<fs::perms>(file.mode), fs::perm_options::replace, error);
    if (error) return Status::Error("cannot copy " + Quoted(file.path.string()) + ": " + error.message());
  }
  return Status::Ok();
}

// The host JDK whose jdeps and jlink run here: --host-jdk, else the linked
// JDK itself when its jlink is a program of this machine.
Status ChooseHostJdk(const RuntimeOptions& options, fs::path& host) {
  // An explicit --host-jdk needs only an executable bin/jlink here; LinkRuntime then checks its
  // version. Otherwise the linked JDK's own bin/jlink must classify as Linux x86-64 from its first
  // 64 bytes, and a jlink that is missing or built for another platform fails with the hint.
  if (options.host_jdk) {
    host = *options.host_jdk;
    if (access((host / "bin" / "jlink").c_str(), X_OK) != 0)
      return Status::Error("--host-jdk " + Quoted(host.string()) + " has no bin/jlink");
    return Status::Ok();
  }
  host = *options.jlink_jdk;
  std::FILE* in = std::fopen((host / "bin" / "jlink").c_str(), "rb");
  if (in != nullptr) {
    unsigned char bytes[64];
    const std::size_t size = std::fread(bytes, 1, sizeof bytes, in);
    std::fclose(in);
    JvmLibrary program;
    ClassifyLibrary(bytes, size, program);
    if (program.target == Target::kLinux) return Status::Ok();
  }
  return Status::Error("the JDK " + Quoted(host.string()) +
                       " has no jlink that runs here: give --host-jdk, a JDK of this machine of the same feature version");
}

Status ReadFeature(const fs::path& jdk, std::string& version, int& feature) {
  // A missing release file, a missing key or a version without leading digits gives feature 0 and
  // an error.
  version = ReleaseValue(ReadRelease(jdk), "JAVA_VERSION");
  feature = FeatureVersion(version);
  if (feature <= 0) return Status::Error("the JDK " + Quoted(jdk.string()) + " has no release file naming its JAVA_VERSION");
  return Status::Ok();
}

// The modules the inputs need, as jdeps finds them.
Status FindModules(const fs::path& host, int feature, const std::vector<std::string>& inputs,
                   std::vector<std::string>& modules) {
  // jdeps of the host JDK runs over the application's inputs, with --multi-release set to the
  // feature version, so the versioned classes of that release are the ones analysed; missing
  // dependencies are ignored. The modules found are appended to |modules|, which keeps the
  // caller's java.base.
  std::vector<std::string> command = {(host / "bin" / "jdeps").string(), "--print-module-deps", "--ignore-missing-deps",
                                      "--multi-release", std::to_string(feature)};
  command.insert(command.end(), inputs.begin(), inputs.end());
  ProcessResult result;
  NXO_RETURN_IF_ERROR(RunHostProgram(command, result));
  if (result.exit_code != 0) return Status::Error(DescribeFailure("jdeps", result));
  // The list is its last line; warnings may come before it.
  const std::vector<std::string> lines = SplitWords(result.output, '\n');
  if (lines.empty()) return Status::Error("jdeps named no modules for the inputs");
  for (const std::string& module : SplitWords(lines.back(), ',')) {
    // Every name must pass config::IsModuleName, so a last line that is a warning or other prose
    // fails the whole list instead of being linked.
    if (!config::IsModuleName(module)) return Status::Error("jdeps answered " + Quoted(lines.back()) + ", not a module list");
    modules.push_back(module);
  }
  return Status::Ok();
}

// True only when every byte was written and fclose succeeded, since buffered bytes can first fail
// when the file is closed.
bool WriteSmallFile(const fs::path& path, const std::string& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && written;
}

// Example: {"a", "b"} joined with "," gives "a,b", and an empty list gives "".
std::string Joined(const std::vector<std::string>& words, const char* separator) {
  std::string text;
  for (const std::string& word : words) text += (text.empty() ? "" : separator) + word;
  return text;
}

// A JDK ships a class-data archive of its own classes that every start maps;
// jlink leaves it out. The linked runtime writes its own (a runtime of this
// machine only: a Windows one cannot run here), from the JDK's own list of
// classes and, when it carries them, the support classes. Without it every
// start costs tens of milliseconds more, so a failure is worth a note, not a
// stop.
void WriteDefaultClassArchive(const fs::path& home, const std::vector<std::string>& support_classes) {
  // -Xshare:dump makes the runtime's java write its default archive. With support classes, a list
  // made of the JDK's lib/classlist plus one support class per line is passed as
  // -XX:SharedClassListFile.
  std::vector<std::string> command = {(home / "bin" / "java").string(), "-Xshare:dump"};
  // The list lies in home's parent, the scratch folder, so it is never part of the runtime tree
  // that is hashed, placed or packed.
  const fs::path list = home.parent_path() / "classlist";
  if (!support_classes.empty()) {
    std::string classes;
    if (!ReadWholeFile((home / "lib" / "classlist").string(), classes).ok()) classes.clear();
    // A newline is added when the JDK's list lacks a final one, so the first support class does
    // not join its last line.
    if (!classes.empty() && classes.back() != '\n') classes.push_back('\n');
    for (const std::string& name : support_classes) classes += name + "\n";
    // When the list cannot be written, the dump still runs, with the JDK's own list only.
    if (WriteSmallFile(list, classes)) command.push_back("-XX:SharedClassListFile=" + list.string());
  }
  ProcessResult result;
  Status ran = RunHostProgram(command, result);
  std::error_code ignored;
  // Removed whether or not the dump ran; the error code absorbs the case where the list was never
  // written.
  fs::remove(list, ignored);
  // Only prints a note; the failure does not reach the caller.
  if (!ran.ok() || result.exit_code != 0)
    std::printf("nxo pack: note: the runtime has no class-data archive (%s); it starts more slowly\n",
                ran.ok() ? DescribeFailure("java -Xshare:dump", result).c_str() : ran.message().c_str());
}

// Links the runtime below |home|; |with_support| says whether it took the
// support classes in (see MakeRuntimeImage).
Status LinkRuntime(const RuntimeOptions& options, Target target, const std::vector<std::string>& inputs,
                   const SupportJar& support, const fs::path& home, bool& with_support) {
  const fs::path jdk = *options.jlink_jdk;
  fs::path host;
  NXO_RETURN_IF_ERROR(ChooseHostJdk(options, host));
  std::string jdk_version, host_version;
  int jdk_feature = 0, host_feature = 0;
  NXO_RETURN_IF_ERROR(ReadFeature(jdk, jdk_version, jdk_feature));
  NXO_RETURN_IF_ERROR(ReadFeature(host, host_version, host_feature));
  // Both release files must name the same feature version: a JDK at 21.0.3 with a host at 21.0.5
  // passes, but 17 with 21 fails.
  if (jdk_feature != host_feature)
    return Status::Error("the JDK " + Quoted(jdk.string()) + " is Java " + std::to_string(jdk_feature) +
                         " but --host-jdk " + Quoted(host.string()) + " is Java " + std::to_string(host_feature) +
                         ": jlink links only its own feature version");
  // The linked JDK's own JVM library must fit the target before jdeps or jlink runs at all.
  NXO_RETURN_IF_ERROR(CheckRuntimeTarget(jdk, target));

  // java.base is always linked, jdeps runs only when there are inputs, and the --add-modules names
  // follow. Sorting and unique then drop repeats, such as a java.base that jdeps names as well.
  std::vector<std::string> modules = {"java.base"};
  if (!inputs.empty()) NXO_RETURN_IF_ERROR(FindModules(host, host_feature, inputs, modules));
  modules.insert(modules.end(), options.add_modules.begin(), options.add_modules.end());
  std::sort(modules.begin(), modules.end());
  modules.erase(std::unique(modules.begin(), modules.end()), modules.end());

  // The support module is added only for an inside layout on Linux, and only when the support jar
  // is a module (it has module-info.class). It is appended after the sort, so it comes last in
  // --add-modules.
  with_support = options.layout == RuntimeLayout::kInside && target == Target::kLinux && support.module;
  if (with_support) modules.push_back(kSupportModule);

  std::vector<std::string> command = {(host / "bin" / "jlink").string()};
  std::vector<std::string> module_path;
  std::error_code error;
  // With an error code, equivalent gives false when either path cannot be compared, and the JDK is
  // then handled as a different one that must have its own jmods.
  if (!fs::equivalent(jdk, host, error)) {
    // Another platform's runtime links from its own packaged modules.
    // Without java.base there, jlink would quietly take the host JDK's own.
    if (!fs::is_regular_file(jdk / "jmods" / "java.base.jmod", error))
      return Status::Error("the JDK " + Quoted(jdk.string()) +
                           " has no jmods/java.base.jmod, which jlink links another platform's runtime from");
    module_path.push_back((jdk / "jmods").string());
  }
  // Without java.base on the path jlink adds the host JDK's own modules.
  if (with_support) module_path.push_back(support.path);
  // The module path joins its entries with ':', for example "/jdk/jmods:/tools/support.jar", and
  // is passed only when it has entries.
  if (!module_path.empty()) command.insert(command.end(), {"--module-path", Joined(module_path, ":")});
  command.insert(command.end(), {"--add-modules", Joined(modules, ","), "--strip-debug", "--no-header-files",
                                 "--no-man-pages"});
  // Inside the payload the archive deflates the runtime as a whole, which
  // packs smaller than jlink's per-resource compression and lets the JVM
  // read its modules without inflating them at each start. zip-6 names the
  // level from Java 21 on; before, 2 meant the same.
  if (options.layout != RuntimeLayout::kInside)
    command.push_back(host_feature >= 21 ? "--compress=zip-6" : "--compress=2");
  // home is scratch/jre, which does not exist yet; jlink creates its --output folder itself.
  command.insert(command.end(), {"--output", home.string()});
  std::printf("nxo pack: linking a Java %s runtime with %s\n", jdk_version.c_str(), Joined(modules, ",").c_str());
  ProcessResult result;
  NXO_RETURN_IF_ERROR(RunHostProgram(command, result));
  if (result.exit_code != 0) return Status::Error(DescribeFailure("jlink", result));
  // The mark holds the support jar's MD5 followed by a newline, the exact text that
  // CheckCarriedSupport compares when this runtime comes back as a --runtime.
  if (with_support && !WriteSmallFile(home / kSupportMarkFile, support.md5 + "\n"))
    return Status::Error("cannot write " + Quoted((home / kSupportMarkFile).string()));
  // Only a Linux runtime gets an archive, since its java has to run on this machine; the support
  // classes are listed only when the runtime took them in.
  if (target == Target::kLinux) WriteDefaultClassArchive(home, with_support ? support.classes : std::vector<std::string>());
  return Status::Ok();
}

std::string Megabytes(std::uint64_t bytes) {
  char text[32];
  // Example: 52428800 bytes gives "50.0 MiB".
  std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
  return text;
}

}  // namespace

// ---- Options ------------------------------------------------------------------------

Status AddModulesOption(RuntimeOptions& options, const std::string& value) {
  // "java.sql, java.xml" gives two names, with spaces trimmed and empty names between commas
  // dropped. Repeated options add up, a value that is only commas fails as naming no modules, and
  // duplicates are removed later in LinkRuntime.
  const std::vector<std::string> names = SplitWords(value, ',');
  if (names.empty()) return Status::Error("--add-modules needs module names");
  for (const std::string& name : names) {
    if (!config::IsModuleName(name)) return Status::Error("--add-modules: " + Quoted(name) + " is not a module name");
    options.add_modules.push_back(name);
  }
  return Status::Ok();
}

Status RuntimeLayoutOption(RuntimeOptions& options, const std::string& value) {
  // Exact names, compared with case. Without this option the layout stays unset, which
  // CheckRuntimeOptions tests for.
  if (value == "beside") {
    options.layout = RuntimeLayout::kBeside;
  } else if (value == "inside") {
    options.layout = RuntimeLayout::kInside;
  } else {
    return Status::Error("unknown runtime layout " + Quoted(value) + " (use beside or inside)");
  }
  return Status::Ok();
}

Status CheckRuntimeOptions(const RuntimeOptions& options) {
  // Three rules: at most one runtime source; a layout, modules or a host JDK need a source;
  // modules and a host JDK need --jlink, because a --runtime is copied as it is.
  if (options.runtime_directory && options.jlink_jdk) return Status::Error("give --runtime or --jlink, not both");
  if (!options.carried() && (options.layout || !options.add_modules.empty() || options.host_jdk))
    return Status::Error("--runtime-layout, --add-modules and --host-jdk go with --runtime or --jlink");
  if (options.runtime_directory && (!options.add_modules.empty() || options.host_jdk))
    return Status::Error("--add-modules and --host-jdk go with --jlink; a --runtime is carried as it is");
  return Status::Ok();
}

// ---- Facts -------------------------------------------------------------------------------

Status ReadRuntimeFacts(const fs::path& home, RuntimeFacts& facts) {
  // Starts from empty facts, then sums sizes and hashes over the sorted list.
  facts = RuntimeFacts();
  std::vector<TreeFile> files;
  NXO_RETURN_IF_ERROR(ListTree(home, files));
  Sha256 hash;
  for (const TreeFile& file : files) {
    // Each file adds its relative path, its four-digit mode and its decimal size, each followed by
    // a 0x00 byte, then its contents. The zero bytes keep a name that ends in digits from running
    // into the mode. With the sorted list, the same tree gives the same digest wherever it lies.
    hash.Update(file.relative);
    hash.Update("\0", 1);
    hash.Update(OctalMode(file.mode));
    hash.Update("\0", 1);
    hash.Update(std::to_string(file.size));
    hash.Update("\0", 1);
    NXO_RETURN_IF_ERROR(HashFile(file, hash));
    facts.size += file.size;
  }
  facts.files = files.size();
  facts.digest = hash.FinalHex();
  const std::string release = ReadRelease(home);
  facts.version = ReleaseValue(release, "JAVA_VERSION");
  // MODULES in a release file is one list separated by spaces, such as "java.base java.sql".
  facts.modules = SplitWords(ReleaseValue(release, "MODULES"), ' ');
  return Status::Ok();
}

// Judged by the first JVM library found. A library of an unknown platform has target kUnknown and
// never matches, and its description in the message says what it is.
Status CheckRuntimeTarget(const fs::path& home, Target target) {
  JvmLibrary library;
  if (!FindJvmLibrary(home, library))
    return Status::Error(Quoted(home.string()) + " holds no JVM library (bin/server/jvm.dll or lib/server/libjvm.so)");
  if (library.target != target)
    return Status::Error("runtime " + Quoted(home.string()) + ": " + library.relative + " is for " + library.machine +
                         "; the target " + TargetName(target) + " needs one for " + PlatformName(target));
  return Status::Ok();
}

// ---- The image ------------------------------------------------------------------------

RuntimeImage::~RuntimeImage() {
  // An empty scratch_ means no scratch folder was made. Otherwise the whole folder goes, including
  // a runtime that was never placed and any earlier runtime that PlaceRuntimeBeside moved into it.
  // Errors are ignored.
  if (scratch_.empty()) return;
  std::error_code error;
  fs::remove_all(scratch_, error);
}

namespace {

// A --runtime that holds the support classes, as a runtime an earlier pack
// linked does (one taken from a user's cache, say): the module would stand
// in for the executable's own support classes, so it is taken only inside
// the executable and only when it came from this very support jar.
Status CheckCarriedSupport(const RuntimeOptions& options, const SupportJar& support, const fs::path& home,
                           const RuntimeFacts& facts, bool& carries) {
  // Either sign is enough: the release file names the support module, or the mark file exists.
  std::error_code error;
  carries = std::find(facts.modules.begin(), facts.modules.end(), kSupportModule) != facts.modules.end() ||
            fs::exists(home / kSupportMarkFile, error);
  if (!carries) return Status::Ok();
  const std::string runtime = Quoted(*options.runtime_directory);
  // Any layout other than inside refuses a runtime that carries the support classes.
  if (options.layout != RuntimeLayout::kInside)
    return Status::Error("the runtime " + runtime + " holds nxo's support classes (module " + kSupportModule +
                         "), which only a runtime inside the executable may carry (--runtime-layout inside)");
  std::string mark;
  // The mark must be exactly this jar's MD5 followed by a newline, so a runtime named by its
  // release file but without a mark fails as well.
  if (!ReadWholeFile((home / kSupportMarkFile).string(), mark).ok() || mark != support.md5 + "\n")
    return Status::Error("the runtime " + runtime + " holds the support classes of another build of nxo (module " +
                         kSupportModule + "); link the runtime anew with --jlink");
  return Status::Ok();
}

}  // namespace

Status MakeRuntimeImage(const RuntimeOptions& options, Target target, const std::vector<std::string>& inputs,
                        const SupportJar& support, const std::string& output, RuntimeImage& image) {
  // The place next to the output is checked before anything is built, and only for the beside
  // layout; the scratch folder is then made next to that place, and the runtime is built as
  // scratch/jre.
  const fs::path folder = BesideFolder(output);
  // Any layout other than inside, an unset one included, counts as beside here.
  if (options.layout != RuntimeLayout::kInside) NXO_RETURN_IF_ERROR(CheckReplaceable(folder));
  NXO_RETURN_IF_ERROR(MakeScratch(folder.parent_path(), image.scratch_));
  image.home_ = image.scratch_ / kBesideFolder;
  if (options.runtime_directory) {
    // The source's platform is checked before copying, and the facts are read from the copy, so
    // they describe what will be carried.
    NXO_RETURN_IF_ERROR(CheckRuntimeTarget(*options.runtime_directory, target));
    NXO_RETURN_IF_ERROR(CopyTree(*options.runtime_directory, image.home_));
    NXO_RETURN_IF_ERROR(ReadRuntimeFacts(image.home_, image.facts_));
    return CheckCarriedSupport(options, support, image.home_, image.facts_, image.carries_support_);
  }
  NXO_RETURN_IF_ERROR(LinkRuntime(options, target, inputs, support, image.home_, image.carries_support_));
  // The linked runtime is checked again, and a mismatch is reported as jlink's.
  Status linked = CheckRuntimeTarget(image.home_, target);
  if (!linked.ok()) return Status::Error("jlink made the wrong runtime: " + linked.message());
  return ReadRuntimeFacts(image.home_, image.facts_);
}

Status PlaceRuntimeBeside(RuntimeImage& image, const std::string& output) {
  const fs::path folder = BesideFolder(output);
  std::error_code error;
  // Checked again, because the place may have changed since MakeRuntimeImage looked at it.
  NXO_RETURN_IF_ERROR(CheckReplaceable(folder));
  // The earlier runtime goes into the scratch folder and leaves with it.
  const bool earlier = fs::exists(fs::symlink_status(folder, error));
  // Whatever the probe put in error must not count as a rename failure.
  error.clear();
  // The earlier runtime is moved into the scratch folder, not deleted, so the new one meets an
  // empty place; the destructor removes the old one later.
  if (earlier) fs::rename(folder, image.scratch_ / "earlier", error);
  if (!error) fs::rename(image.home_, folder, error);
  if (error) return Status::Error("cannot place the runtime at " + Quoted(folder.string()) + ": " + error.message());
  const RuntimeFacts& facts = image.facts_;
  std::printf("nxo pack: runtime %s placed in %s: %s in %" PRIu64 " files, sha256 %s\n",
              facts.version.empty() ? "(no version)" : facts.version.c_str(), Quoted(folder.string()).c_str(),
              Megabytes(facts.size).c_str(), facts.files, facts.digest.c_str());
  return Status::Ok();
}

void PrintRuntimeBeside(const std::string& executable) {
  const fs::path folder = BesideFolder(executable);
  std::error_code error;
  // Prints nothing when no folder lies next to the executable; a folder that cannot be read prints
  // one line in place of the facts.
  if (!fs::is_directory(folder, error)) return;
  RuntimeFacts facts;
  Status read = ReadRuntimeFacts(folder, facts);
  if (!read.ok()) {
    std::printf("runtime:   beside, not readable: %s\n", read.message().c_str());
    return;
  }
  std::printf("runtime:   beside, %s\n", folder.string().c_str());
  std::printf("  version  %s\n", facts.version.empty() ? "unknown (no release file)" : facts.version.c_str());
  std::printf("  modules  %s\n", facts.modules.empty() ? "unknown" : Joined(facts.modules, " ").c_str());
  JvmLibrary library;
  std::printf("  library  %s\n",
              FindJvmLibrary(folder, library) ? (library.relative + ", " + library.machine).c_str() : "none found");
  std::printf("  size     %" PRIu64 " bytes (%s) in %" PRIu64 " files\n", facts.size, Megabytes(facts.size).c_str(),
              facts.files);
  std::printf("  digest   sha256 %s\n", facts.digest.c_str());
}

// ---- Inside the payload ------------------------------------------------------------------

namespace {

// Finalises |md5| and spells the digest in lowercase hex, two digits per byte with the high nibble
// first: byte 0x3a gives "3a".
std::string Md5HexOf(Md5& md5) {
  unsigned char digest[Md5::kDigestSize];
  md5.Final(digest);
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char byte : digest) {
    hex.push_back(kHex[byte >> 4]);
    hex.push_back(kHex[byte & 15]);
  }
  return hex;
}

}  // namespace

// The MD5 covers all of the jar's bytes; it is the identity that the mark file and
// CheckCarriedSupport compare. A class is listed by its path without ".class", so "a/b/C.class"
// gives "a/b/C". Top-level classes and module-info.class are not listed, and a top-level
// module-info.class marks the jar as a module.
SupportJar DescribeSupportJar(const std::string& path, const unsigned char* bytes, std::uint64_t size,
                              const zip::Directory& directory) {
  SupportJar jar;
  jar.path = path;
  Md5 md5;
  md5.Update(bytes, static_cast<std::size_t>(size));
  jar.md5 = Md5HexOf(md5);
  static constexpr std::string_view kSuffix = ".class";
  for (const zip::Entry& entry : directory.entries) {
    const std::string_view name = entry.name;
    if (name == "module-info.class") jar.module = true;
    if (name.size() > kSuffix.size() && name.substr(name.size() - kSuffix.size()) == kSuffix &&
        name != "module-info.class" && name.find('/') != std::string_view::npos)
      jar.classes.emplace_back(name.substr(0, name.size() - kSuffix.size()));
  }
  return jar;
}

Status AddRuntimeInside(const RuntimeImage& image, ZipWriter& zip) {
  std::vector<TreeFile> files;
  // The tree is listed anew, and every file is held in memory until the entries are written; each
  // one is freed once its entry is written.
  NXO_RETURN_IF_ERROR(ListTree(image.home_, files));
  // The digest first: the record that names it leads the runtime's entries.
  std::vector<std::string> contents(files.size());
  Md5 md5;
  config::RuntimeRecord record;
  for (std::size_t i = 0; i < files.size(); ++i) {
    NXO_RETURN_IF_ERROR(ReadWholeFile(files[i].path.string(), contents[i]));
    // A size that differs from the listing means the file changed between listing and reading.
    if (contents[i].size() != files[i].size)
      return Status::Error(Quoted(files[i].path.string()) + " changed while it was packed");
    // A mode of 0 would read as "none recorded": the owner may always read.
    files[i].mode |= 0400;
    // For each file, in sorted order, the MD5 takes a header from config::RuntimeDigestHeader
    // (path, mode and size) and then the contents.
    const std::string header = config::RuntimeDigestHeader(files[i].relative, files[i].mode, files[i].size);
    md5.Update(reinterpret_cast<const unsigned char*>(header.data()), header.size());
    md5.Update(reinterpret_cast<const unsigned char*>(contents[i].data()), contents[i].size());
    record.bytes += files[i].size;
  }
  record.files = files.size();
  record.digest = Md5HexOf(md5);
  if (image.carries_support_) record.support_module = kSupportModule;
  // The record is stored uncompressed under its own entry name, before any runtime file; the files
  // follow deflated, under kRuntimeEntryPrefix, each with its mode.
  NXO_RETURN_IF_ERROR(zip.AddStored(std::string(config::kRuntimeRecordEntry), config::FormatRuntimeRecord(record)));
  const std::string prefix(config::kRuntimeEntryPrefix);
  for (std::size_t i = 0; i < files.size(); ++i) {
    NXO_RETURN_IF_ERROR(zip.AddDeflated(prefix + files[i].relative, contents[i], files[i].mode));
    contents[i] = std::string();
  }
  const RuntimeFacts& facts = image.facts_;
  std::printf("nxo pack: runtime %s packed inside: %s in %" PRIu64 " files, digest %s\n",
              facts.version.empty() ? "(no version)" : facts.version.c_str(), Megabytes(record.bytes).c_str(),
              record.files, record.digest.c_str());
  return Status::Ok();
}

void PrintRuntimeInside(const unsigned char* file, std::uint64_t size, const zip::Directory& directory) {
  const zip::Entry* record_entry = nullptr;
  const zip::Entry* release_entry = nullptr;
  const std::string release_name = std::string(config::kRuntimeEntryPrefix) + "release";
  std::uint64_t compressed = 0;
  // A single pass finds the record and the runtime's release file, and sums the compressed sizes
  // of the entries whose names start with the runtime prefix.
  for (const zip::Entry& entry : directory.entries) {
    if (entry.name == config::kRuntimeRecordEntry) record_entry = &entry;
    if (entry.name == release_name) release_entry = &entry;
    if (entry.name.rfind(config::kRuntimeEntryPrefix, 0) == 0) compressed += entry.compressed_size;
  }
  // Without a record there is no runtime inside, and nothing is printed.
  if (record_entry == nullptr) return;
  std::string text;
  config::RuntimeRecord record;
  // A damaged record prints one line, while a missing or unreadable release file only leaves the
  // version and modules unknown.
  if (!ReadEntryBytes(file, size, *record_entry, 4096, text).ok() || !config::ParseRuntimeRecord(text, record)) {
    std::printf("runtime:   inside, but its record is damaged\n");
    return;
  }
  std::string release;
  if (release_entry == nullptr || !ReadEntryBytes(file, size, *release_entry, 1 << 20, release).ok())
    release.clear();
  const std::string version = ReleaseValue(release, "JAVA_VERSION");
  const std::vector<std::string> modules = SplitWords(ReleaseValue(release, "MODULES"), ' ');
  std::printf("runtime:   inside the payload\n");
  std::printf("  version  %s\n", version.empty() ? "unknown (no release file)" : version.c_str());
  std::printf("  modules  %s\n", modules.empty() ? "unknown" : Joined(modules, " ").c_str());
  std::printf("  size     %" PRIu64 " bytes (%s) in %" PRIu64 " files, %" PRIu64 " bytes (%s) packed\n", record.bytes,
              Megabytes(record.bytes).c_str(), record.files, compressed, Megabytes(compressed).c_str());
  // The digest is also the name of the runtime's folder under nxo/runtimes in the cache, and the
  // line prints both.
  std::printf("  digest   md5 %s (its copy in the cache: nxo/runtimes/%s)\n", record.digest.c_str(),
              record.digest.c_str());
  if (!record.support_module.empty())
    std::printf("  support  the module %s holds the support classes\n", record.support_module.c_str());
}

}  // namespace nxo::tool
