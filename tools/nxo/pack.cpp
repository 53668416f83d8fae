// nxo pack: stub | configuration block | L | digest | archive, then the
// archive length (and flags) stored into the stub's PayloadRecord. The
// options, the configuration block and the archive each have their own file
// (pack_options, pack_config, pack_archive); this one puts them together.
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config/integrity.h"
#include "config/keys.h"
#include "config/launch_config.h"
#include "config/payload.h"
#include "support/bytes.h"
#include "tools/nxo/app_resources.h"
#include "tools/nxo/class_path.h"
#include "tools/nxo/class_scan.h"
#include "tools/nxo/commands.h"
#include "tools/nxo/files.h"
#include "tools/nxo/jar_manifest.h"
#include "tools/nxo/pack_archive.h"
#include "tools/nxo/pack_checks.h"
#include "tools/nxo/pack_config.h"
#include "tools/nxo/pack_options.h"
#include "tools/nxo/pe_resources.h"
#include "tools/nxo/runtime_image.h"
#include "tools/nxo/splash_image.h"
#include "tools/nxo/stub.h"
#include "tools/nxo/zip_format.h"
#include "tools/nxo/zip_writer.h"

namespace nxo::tool {

// The defaults and exit codes stated here describe RunPack, Pack and the option parser; keep them
// in step when the code changes.
const char kPackHelp[] =
    "Usage: nxo pack [options] -o OUTPUT [JAR...]\n"
    "\n"
    "Builds one executable: the launcher stub of the target, the configuration\n"
    "block, and a jar-form archive with the support classes at its root and the\n"
    "application's jars stored under BOOT-INF/lib/.\n"
    "\n"
    "Options:\n"
    "  -o, --output FILE      the executable to write (replaced only on success)\n"
    "  -t, --target T         win64, win32 or linux; without it, win64 for an output\n"
    "                         ending in .exe and linux (this machine's) otherwise\n"
    "  -m, --main-class NAME  the application's main class (\"mainclass\"); replaces\n"
    "                         any mainclass line of the configuration; without it and\n"
    "                         without one in the configuration, the Main-Class of the\n"
    "                         first jar (in class-path order) whose manifest names one\n"
    "  -c, --config FILE      configuration text (UTF-8, UTF-16 with byte-order mark,\n"
    "                         or the local code page)\n"
    "  -s, --set KEY=VALUE    a configuration line after the file's; lines of the file\n"
    "                         with the same key are dropped (repeat for multi-valued keys)\n"
    "                         Every line is checked: an unknown key, a line without a\n"
    "                         key, a second line of a single-valued key or a value the\n"
    "                         key does not take is an error (exit code 2)\n"
    "                         Without a jre_order line, \"jre_order cbsviep\" is added:\n"
    "                         every runtime source, vendors' keys and PATH included\n"
    "      --allow-unknown-key KEY  pass KEY, which a later launcher knows (repeatable)\n"
    "  -l, --lib DIR          add every .jar below DIR, in sorted order\n"
    "      --classes DIR      add DIR's files under BOOT-INF/classes/\n"
    "      --unpack PATTERN   unpack the jars whose file names match the glob PATTERN\n"
    "                         into the user's cache at start and load them from there,\n"
    "                         for libraries that open their own jar file (repeatable)\n"
    "      --verify-integrity set the integrity flag and write the payload digest\n"
    "      --no-check         do not check that an input holds the main class\n"
    "      --no-manifest-class-path  do not add the jars that the inputs' manifests\n"
    "                         name in Class-Path (added by default, as java finds them)\n"
    "      --splash FILE      a PNG, JPEG, GIF or BMP picture shown while the\n"
    "                         application starts (at most 8192x8192 pixels and\n"
    "                         64 MiB decoded)\n"
    "      --jars-as-files    \"classpathfiles true\": the launcher copies the jars into\n"
    "                         the user's cache once per build (checked by digest when\n"
    "                         made and whenever a copy changed) and gives them to the\n"
    "                         JVM as its class path, so the application sees what\n"
    "                         java -cp shows it\n"
    "      --cds              \"classdatasharing auto\": the launcher keeps an archive\n"
    "                         of the application's classes in the user's cache and\n"
    "                         starts faster from the second start on (Java 13+);\n"
    "                         brings --jars-as-files along unless the configuration\n"
    "                         has a classpathfiles line (classpathfiles=false keeps\n"
    "                         the nested jars), or --classes or assystemclassloader\n"
    "                         true is given\n"
    "      --stub FILE        use this stub instead of <nxo dir>/stubs/<stub of target>\n"
    "      --support JAR      support classes (default <nxo dir>/lib/nxo-support.jar)\n"
    "\n"
    "Windows targets (the executable's resources):\n"
    "      --icon FILE.ico    the application's icon (every image of the file)\n"
    "      --version KEY=VALUE  version information: FileDescription, ProductName,\n"
    "                         CompanyName, LegalCopyright, OriginalFilename,\n"
    "                         InternalName, Comments, FileVersion, ProductVersion\n"
    "                         (a, a.b, a.b.c or a.b.c.d, padded with zeros); names\n"
    "                         default to the output's name, FileVersion to 1.0.0.0,\n"
    "                         ProductVersion to FileVersion\n"
    "      --version-file FILE  KEY=VALUE lines (UTF-8; # starts a comment line)\n"
    "      --manifest FILE    this manifest instead of nxo's (asInvoker, per-monitor\n"
    "                         DPI awareness, Windows 7-11, long paths, UTF-8 code page)\n"
    "      --ansi-code-page   leave the UTF-8 code page out of nxo's manifest, for\n"
    "                         applications before Java 18 that read files in the\n"
    "                         system's legacy code page without naming a charset\n"
    "      --no-manifest      write no manifest\n"
    "      --console          a console program: standard streams of the console or\n"
    "                         the caller, messages as lines on standard error\n"
    "\n"
    "A Java runtime carried along (the launcher finds it before an installed one):\n"
    "      --runtime DIR      a runtime image or a JDK, carried as it is\n"
    "      --jlink JDK        a runtime linked from JDK with jlink, holding the modules\n"
    "                         jdeps finds in the inputs; for a Windows target JDK is\n"
    "                         a Windows JDK (its jmods) and --host-jdk runs jlink\n"
    "      --add-modules M,N  modules to link as well, such as those only reflection\n"
    "                         reaches (repeatable)\n"
    "      --host-jdk JDK     the JDK of this machine whose jdeps and jlink run, of\n"
    "                         the --jlink JDK's feature version (default: that JDK)\n"
    "      --runtime-layout beside  the runtime as the folder jre beside the output\n"
    "                         (the default)\n"
    "      --runtime-layout inside  the runtime inside the executable, unpacked once\n"
    "                         into the user's cache at the first start\n"
    "  -h, --help             show this help\n"
    "\n"
    "Jars named on the command line come first, then those found with --lib; the\n"
    "jars a manifest's Class-Path names follow the jar that names them.\n"
    "Packing the same inputs twice gives the same bytes. An output that is one of\n"
    "the inputs, and a jar or class file whose name holds /, \\, : or .., are\n"
    "refused. On success one line names the output, the target and the main class.\n"
    "See also: nxo check-config FILE.\n";

namespace {

// Prefix of every error line, which is printed as "nxo pack: message".
const char kCommand[] = "pack";

// The launcher as it will be written. bytes are changed in memory by the resources and the console
// subsystem. record is the payload record's offset in those bytes, and it is also its offset in
// the output, because the stub is written first.
struct Stub {
  std::string path;
  std::string bytes;
  std::uint64_t record = 0;
};

// Checks run in the order later steps need: the target must match; for Windows the resources and
// subsystem are written; then the record is found in the final bytes, and it must be whole and
// empty.
Status LoadStub(const PackOptions& options, Stub& stub) {
  // Without --stub, the stub is taken from stubs/ beside the nxo program, named by StubFileName
  // for the target.
  stub.path = options.stub ? *options.stub
                           : (std::filesystem::path(ProgramDirectory()) / "stubs" / StubFileName(options.target)).string();
  NXO_RETURN_IF_ERROR(ReadWholeFile(stub.path, stub.bytes));
  auto* data = reinterpret_cast<const unsigned char*>(stub.bytes.data());
  if (TargetOfImage(data, stub.bytes.size()) != options.target)
    return Status::Error("stub " + Quoted(stub.path) + " is not a " + TargetName(options.target) +
                         " launcher (" + DescribeImage(data, stub.bytes.size()) + ")");
  if (IsWindowsTarget(options.target)) {
    // The resources go in first: they move what follows them in the stub.
    const std::string name = std::filesystem::path(options.output).filename().string();
    NXO_RETURN_IF_ERROR(WriteStubResources(options.resources, name, stub.bytes));
    if (options.console) NXO_RETURN_IF_ERROR(SetConsoleSubsystem(stub.bytes));
    // Writing the resources can reallocate stub.bytes, so the pointer is taken again.
    data = reinterpret_cast<const unsigned char*>(stub.bytes.data());
  }
  const std::uint64_t hits = CountRecordMagic(data, stub.bytes.size(), stub.record);
  // Zero hits means there is no record, and two or more would leave the patch offsets ambiguous.
  if (hits != 1)
    return Status::Error("stub " + Quoted(stub.path) + " holds the payload record magic " +
                         std::to_string(hits) + " times; it must hold it exactly once");
  // A stub that ends less than kDigestSize + 8 bytes after the record's start is refused before
  // any field is read.
  if (stub.record + config::kDigestSize + 8 > stub.bytes.size())
    return Status::Error("stub " + Quoted(stub.path) + " ends inside its payload record");
  // A nonzero archive length marks an executable that is already packed, which is how inspect
  // reads it.
  if (ReadLe32(data + stub.record + kRecordLengthOffset) != 0)
    return Status::Error("stub " + Quoted(stub.path) + " already carries a payload");
  return Status::Ok();
}

// The Main-Class of the first jar, in class-path order, whose manifest names
// one: for a single jar what "java -jar" runs.
// |source| tells the summary where it came from.
Status MainClassFromManifests(const PackOptions& options, const std::vector<Jar>& jars, ConfigBlock& block,
                              std::string& source) {
  // Jars without a main class are passed over, and the first read failure stops the search, naming
  // the jar.
  for (const Jar& jar : jars) {
    std::string main_class;
    Status read = ReadManifestMainClass(jar.file.data(), jar.file.size(), jar.directory, main_class);
    if (!read.ok()) return Status::Error(Quoted(jar.path) + ": " + read.message());
    if (main_class.empty()) continue;
    // A copy of the options gets the main class, so the block is rebuilt from the same inputs plus
    // that class while the caller's options stay unchanged.
    PackOptions with_main_class = options;
    with_main_class.main_class = main_class;
    NXO_RETURN_IF_ERROR(BuildConfigBlock(with_main_class, block));
    source = "from the manifest of " + Quoted(jar.path);
    return Status::Ok();
  }
  // When no jar names a class, block.main_class stays empty and ReadClassFiles reports it.
  return Status::Ok();
}

// Whether the configuration block has a line of |key|; |value| is the last
// one's value.
bool BlockHasKey(const ConfigBlock& block, std::string_view key, std::string* value = nullptr) {
  bool found = false;
  std::string_view text = block.bytes;
  // The byte-order mark is skipped so that the first line begins with its key.
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.remove_prefix(3);
  config::ScanLines(text, key, [&](std::string_view line_value) {
    found = true;
    if (value != nullptr) *value = std::string(line_value);
    return true;
  });
  return found;
}

// Whether the configuration decides about the system class loader itself.
bool ConfiguresSystemClassLoader(const ConfigBlock& block) { return BlockHasKey(block, "assystemclassloader"); }

// Whether the packed configuration puts the jars on the JVM's class path as
// files ("classpathfiles true", which --jars-as-files writes).
bool PacksJarsAsFiles(const ConfigBlock& block) {
  std::string value;
  // Only a value that ParseFlag reads as true counts; false, or a value it cannot read, does not.
  return BlockHasKey(block, "classpathfiles", &value) && config::ParseFlag(value) == true;
}

// Decides the main class where nothing named it, and prints the class-path
// hint: both need the jars' class files read. Jars already on the JVM's
// class path as files, or a configuration that decides about the system
// class loader, need no hint.
Status ReadClassFiles(const PackOptions& options, const std::vector<Jar>& jars, ConfigBlock& block,
                      std::string& main_class_source) {
  // The manifests are consulted only when neither --main-class nor the configuration named a
  // class.
  if (block.main_class.empty())
    NXO_RETURN_IF_ERROR(MainClassFromManifests(options, jars, block, main_class_source));
  // hints is false when the configuration has an assystemclassloader line of any value, or has
  // classpathfiles true.
  const bool hints = !ConfiguresSystemClassLoader(block) && !PacksJarsAsFiles(block);
  // The jars' class files are scanned only when something needs them: a missing main class, or a
  // hint.
  if (!block.main_class.empty() && !hints) return Status::Ok();
  const std::vector<JarScan> scans = ScanJars(jars);
  // When there is still no main class after the manifests, the error message is built from the
  // scans.
  if (block.main_class.empty()) return Status::Error(NoMainClassMessage(scans));
  const std::string hint = ClassPathHint(scans);
  // The hint goes to standard error and never fails the pack.
  if (hints && !hint.empty()) std::fprintf(stderr, "%s\n", hint.c_str());
  return Status::Ok();
}

// The jars as files on the JVM's class path leave out what only the nested
// loader reads, and the launcher's loader as the system class loader.
Status CheckJarsAsFiles(const PackOptions& options, const ConfigBlock& block) {
  if (!PacksJarsAsFiles(block)) return Status::Ok();
  // The check runs only for classpathfiles true, and --classes is refused in that case.
  if (options.classes_directory)
    return Status::Error("--classes goes with the nested jars only: with --jars-as-files (classpathfiles true) "
                         "pack the classes into a jar and name it as an input");
  std::string value;
  // Only both flags set to true is refused; assystemclassloader false passes.
  if (BlockHasKey(block, "assystemclassloader", &value) && config::ParseFlag(value) == true)
    return Status::Error("assystemclassloader true and classpathfiles true exclude each other: the jars as files "
                         "are the system class loader's own already");
  return Status::Ok();
}

// A Windows launcher shows the picture from its resources: bitmap 100 (the
// BMP without its 14-byte file header) for its own window, and the file as
// raw data 100 for the runtime's splash library.
Status AddSplashResources(Stub& stub, const SplashImage& splash) {
  constexpr std::uint16_t kSplashId = 100;
  constexpr std::size_t kBitmapFileHeaderSize = 14;
  pe::ResourceTable table;
  NXO_RETURN_IF_ERROR(pe::ReadResources(stub.bytes, table));
  // The bitmap resource is written only when the splash loading produced a BMP file, while the raw
  // file is always written. substr(14) drops the 14-byte BMP file header, because a bitmap
  // resource starts at the info header.
  if (!splash.bitmap_file.empty())
    table.Put({pe::kRtBitmap, kSplashId, pe::kLanguageNeutral, splash.bitmap_file.substr(kBitmapFileHeaderSize), 0});
  table.Put({pe::kRtRcData, kSplashId, pe::kLanguageNeutral, splash.file, 0});
  NXO_RETURN_IF_ERROR(pe::WriteResources(stub.bytes, table));
  // Rewriting the resources may move what follows them; find the record anew.
  const auto* data = reinterpret_cast<const unsigned char*>(stub.bytes.data());
  // Exactly one hit is required again, as in LoadStub, because record is patched later.
  if (CountRecordMagic(data, stub.bytes.size(), stub.record) != 1)
    return Status::Error("internal error: the payload record is lost after writing the resources");
  return Status::Ok();
}

// ---- Integrity ----------------------------------------------------------------

Status WriteDigest(OutputFile& out, std::uint32_t archive_length) {
  // Flush first, so the mapped temporary file holds everything written so far.
  NXO_RETURN_IF_ERROR(out.Flush());
  unsigned char digest[config::kDigestSize];
  config::PayloadLocation location;
  {
    MappedFile written;
    NXO_RETURN_IF_ERROR(written.Open(out.TemporaryPath()));
    location = config::LocatePayload(written.data(), written.size(), archive_length);
    if (!location.valid || !config::ComputePayloadDigest(written.data(), written.size(), location, digest))
      return Status::Error("internal error: the written payload cannot be located");
  }
  // payload_position is where the zero-filled digest placeholder was written, after the block
  // length.
  return out.PatchAt(location.payload_position, digest, sizeof digest);
}

// A 32-bit field of the trailer or the record, as written into the file.
std::string Le32Text(std::uint32_t value) {
  // Little-endian: 0x12345678 becomes the bytes 78 56 34 12.
  std::string bytes;
  AppendLe32(bytes, value);
  return bytes;
}

// The image checksum covers the whole file, payload included (the digest
// counts the field as zero, so the order of the two does not matter).
Status WriteChecksum(OutputFile& out) {
  NXO_RETURN_IF_ERROR(out.Flush());
  std::uint32_t checksum = 0;
  config::PeHeaderFields pe;
  {
    MappedFile written;
    NXO_RETURN_IF_ERROR(written.Open(out.TemporaryPath()));
    pe = config::FindPeHeaderFields(written.data(), written.size());
    if (!pe.is_pe) return Status::Error("internal error: the written stub is no PE image");
    // PeChecksum gets the checksum field's offset, because the PE checksum sums the file without
    // that field.
    checksum = pe::PeChecksum(written.data(), written.size(), pe.checksum_offset);
  }
  return out.PatchAt(pe.checksum_offset, Le32Text(checksum).data(), 4);
}

// ---- The command ------------------------------------------------------------------

// Every file the pack reads, for the check that the output is none of them.
std::vector<NamedInput> NamedInputs(const PackOptions& options, const std::string& stub_path,
                                    const std::string& support_path, const std::vector<Jar>& jars,
                                    const ClassesTree* classes) {
  // The stub and the support jar are always read; the optional files are added only when they were
  // given.
  std::vector<NamedInput> inputs = {{"--stub", stub_path}, {"--support jar", support_path}};
  const std::pair<const char*, const std::optional<std::string>*> optional_inputs[] = {
      {"--config file", &options.config_file}, {"--icon", &options.resources.icon},
      {"--splash picture", &options.splash}, {"--version-file", &options.resources.version_file},
      {"--manifest", &options.resources.manifest_file}};
  for (const auto& [role, path] : optional_inputs)
    if (*path) inputs.push_back({role, **path});
  for (const Jar& jar : jars) inputs.push_back({"input jar", jar.path});
  // Each file under --classes counts on its own, joined to the tree's root.
  if (classes)
    for (const std::string& file : classes->files)
      inputs.push_back({"--classes file", (classes->root / file).string()});
  return inputs;
}

// Every check, the runtime build and the size limit come before the output is created. The file is
// then written with placeholders, the record, digest and checksum are patched in, and Commit
// replaces the output.
Status Pack(const PackOptions& options, ConfigBlock& block, std::string& main_class_source) {
  Stub stub;
  NXO_RETURN_IF_ERROR(LoadStub(options, stub));

  // Without --support, the support jar is lib/nxo-support.jar beside the nxo program.
  const std::string support_path =
      options.support ? *options.support : (std::filesystem::path(ProgramDirectory()) / "lib" / "nxo-support.jar").string();
  MappedFile support;
  zip::Directory support_directory;
  NXO_RETURN_IF_ERROR(support.Open(support_path));
  Status support_read = zip::ReadDirectory(support.data(), support.size(), support_directory);
  if (!support_read.ok()) return Status::Error("support jar " + Quoted(support_path) + " is not a jar: " + support_read.message());

  // This is checked before the jars are opened, because it needs only the options and the block.
  NXO_RETURN_IF_ERROR(CheckJarsAsFiles(options, block));
  std::vector<Jar> jars;
  NXO_RETURN_IF_ERROR(OpenJars(options, jars));
  // The Class-Path jars join before ReadClassFiles, so their manifests and classes count for the
  // main class and for the hint.
  if (options.manifest_class_path) NXO_RETURN_IF_ERROR(AddManifestClassPath(jars));
  NXO_RETURN_IF_ERROR(ReadClassFiles(options, jars, block, main_class_source));
  std::optional<ClassesTree> classes;
  if (options.classes_directory) {
    classes.emplace();
    NXO_RETURN_IF_ERROR(ListClasses(*options.classes_directory, *classes));
  }
  const ClassesTree* classes_tree = classes ? &*classes : nullptr;
  // This is refused before anything is written, so the output cannot overwrite an input that is
  // still being read.
  NXO_RETURN_IF_ERROR(
      CheckOutputIsNoInput(options.output, NamedInputs(options, stub.path, support_path, jars, classes_tree)));
  NXO_RETURN_IF_ERROR(CheckStoredNames(jars, classes_tree));
  NXO_RETURN_IF_ERROR(CheckUnpackPatterns(options.unpack_patterns, jars));
  std::optional<SplashImage> splash;
  if (options.splash) {
    splash.emplace();
    NXO_RETURN_IF_ERROR(LoadSplashImage(*options.splash, *splash));
    // Windows executables carry it as resources, Linux ones in the payload.
    if (options.target != Target::kLinux) {
      NXO_RETURN_IF_ERROR(AddSplashResources(stub, *splash));
      splash.reset();
    }
  }
  if (options.check_main_class)
    NXO_RETURN_IF_ERROR(CheckMainClass(block.main_class, support_directory, jars, classes ? &*classes : nullptr));

  // Refuse before writing gigabytes: the launcher reads the file size and
  // the archive length as 32-bit values.
  std::uint64_t input_size = stub.bytes.size() + block.bytes.size() + support.size();
  for (const Jar& jar : jars) input_size += jar.file.size();
  if (classes) input_size += classes->total_size;
  if (splash) input_size += splash->file.size() + splash->bitmap_file.size();
  if (input_size >= zip::kMax32)
    return Status::Error("the inputs add up to " + std::to_string(input_size) +
                         " bytes; an executable with its payload must stay under 4 GiB (the launcher counts it in 32 bits, "
                         "which ZIP64 does not change)");

  // The runtime is made before the executable is written, and placed after.
  RuntimeImage runtime;
  // Any failure in MakeRuntimeImage happens before the output is created.
  if (options.runtime.carried()) {
    std::vector<std::string> inputs;
    for (const Jar& jar : jars) inputs.push_back(jar.path);
    if (options.classes_directory) inputs.push_back(*options.classes_directory);
    const SupportJar support_jar = DescribeSupportJar(support_path, support.data(), support.size(), support_directory);
    NXO_RETURN_IF_ERROR(MakeRuntimeImage(options.runtime, options.target, inputs, support_jar, options.output, runtime));
  }

  OutputFile out;
  NXO_RETURN_IF_ERROR(out.Create(options.output));
  NXO_RETURN_IF_ERROR(out.Write(stub.bytes));
  NXO_RETURN_IF_ERROR(out.Write(block.bytes));
  // This is L, the block length; block.bytes.size() was part of input_size, which the check above
  // keeps under kMax32.
  NXO_RETURN_IF_ERROR(out.Write(Le32Text(static_cast<std::uint32_t>(block.bytes.size()))));
  // Zeros hold the digest's place. WriteDigest fills them only with --verify-integrity; otherwise
  // they stay zero, which inspect shows as not written.
  NXO_RETURN_IF_ERROR(out.Write(std::string(config::kDigestSize, '\0')));
  ZipWriter zip(out);
  // inside needs both a runtime that was actually made and the inside layout; with no runtime,
  // home() is empty.
  const bool inside = !runtime.home().empty() && options.runtime.layout == RuntimeLayout::kInside;
  std::function<Status(ZipWriter&)> runtime_entries;
  // The lambda captures runtime by reference and is called only within WriteArchive, while runtime
  // is still alive.
  if (inside) runtime_entries = [&runtime](ZipWriter& writer) { return AddRuntimeInside(runtime, writer); };
  NXO_RETURN_IF_ERROR(WriteArchive(zip, support_path, support, support_directory, jars, classes ? &*classes : nullptr,
                                   options.unpack_patterns, PacksJarsAsFiles(block), splash ? &*splash : nullptr,
                                   runtime_entries));
  // The written size is checked again, because the archive's own headers add to the sum of the
  // inputs.
  if (out.Position() >= zip::kMax32)
    return Status::Error("the executable would be " + std::to_string(out.Position()) +
                         " bytes; it must stay under 4 GiB (the launcher counts it in 32 bits, which ZIP64 does not change)");

  // Position is under kMax32 here, so the archive length fits in 32 bits.
  const auto archive_length = static_cast<std::uint32_t>(zip.ArchiveLength());
  const std::uint32_t flags = options.verify_integrity ? config::kFlagVerifyIntegrity : 0;
  // The stub was written at offset 0, so the record's offset in stub.bytes is also its offset in
  // the output.
  NXO_RETURN_IF_ERROR(out.PatchAt(stub.record + kRecordLengthOffset, Le32Text(archive_length).data(), 4));
  NXO_RETURN_IF_ERROR(out.PatchAt(stub.record + kRecordFlagsOffset, Le32Text(flags).data(), 4));
  // The digest is computed after both fields are patched, and it uses archive_length to locate the
  // payload in the written file.
  if (options.verify_integrity) NXO_RETURN_IF_ERROR(WriteDigest(out, archive_length));
  // The checksum comes last, over the file with its final record and digest.
  if (IsWindowsTarget(options.target)) NXO_RETURN_IF_ERROR(WriteChecksum(out));
  // Only here is the output replaced; any earlier return leaves an existing output untouched.
  NXO_RETURN_IF_ERROR(out.Commit());
  // A runtime beside the output is placed only after the executable is committed, so a failure
  // here returns an error with the executable already written.
  return runtime.home().empty() || inside ? Status::Ok() : PlaceRuntimeBeside(runtime, options.output);
}

}  // namespace

// Every command's errors go to standard error as "nxo COMMAND: message".
void PrintError(const char* command, const std::string& message) {
  std::fprintf(stderr, "nxo %s: %s\n", command, message.c_str());
}

namespace {

// The one line a successful pack prints: what was written, for which target
// (and why, when the output's name chose it), and the main class.
void PrintSummary(const PackOptions& options, const ConfigBlock& block, const std::string& main_class_source) {
  // When the target came from the output's name, the line also says why, and how to choose another
  // target.
  std::string line = "nxo pack: wrote " + Quoted(options.output) + " for " + TargetName(options.target);
  if (options.target_from_output_name)
    line += IsWindowsTarget(options.target) ? " (the output ends in .exe; --target chooses another)"
                                            : " (this machine's; an output ending in .exe or --target chooses another)";
  line += ", main class " + block.main_class;
  if (!main_class_source.empty()) line += " (" + main_class_source + ")";
  std::printf("%s\n", line.c_str());
}

int Fail(const Status& status, int exit_code) {
  PrintError(kCommand, status.message());
  return exit_code;
}

}  // namespace

// Option and configuration errors exit with kExitUsage, failures while packing exit with
// kExitFailure, and --help ends before any file is read.
int RunPack(const std::vector<std::string>& args) {
  PackOptions options;
  Status parsed = ParseOptions(args, options);
  if (!parsed.ok()) return Fail(parsed, kExitUsage);
  if (options.help) {
    std::fputs(kPackHelp, stdout);
    return kExitOk;
  }
  // Read once: standard input, a FIFO or "<(command)" give their text once.
  if (options.config_file) {
    // emplace creates the string in options.config_bytes that ReadInputFile fills.
    Status read = ReadInputFile(*options.config_file, options.config_bytes.emplace());
    if (!read.ok()) return Fail(read, kExitFailure);
  }
  ConfigBlock block;
  Status configured = BuildConfigBlock(options, block);
  // A configuration that the key checks refuse is a usage error, the exit code 2 named in the
  // help.
  if (!configured.ok()) return Fail(configured, kExitUsage);
  std::string main_class_source;
  Status packed = Pack(options, block, main_class_source);
  if (!packed.ok()) return Fail(packed, kExitFailure);
  PrintSummary(options, block, main_class_source);
  return kExitOk;
}

}  // namespace nxo::tool
