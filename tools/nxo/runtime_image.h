// A Java runtime carried with a packed application: taken as it is
// (--runtime) or linked for the application with the JDK's jlink (--jlink),
// checked against the target's processor, described by its facts (version,
// modules, size, digest), and placed as the "jre" folder beside the
// executable, where the launcher's bundled-runtime search finds it.
//
// The image is a directory of its own, so that a layout which carries the
// runtime inside the payload can take the same image and use its digest as
// the name of its unpacked copy.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tools/nxo/status.h"
#include "tools/nxo/stub.h"
#include "tools/nxo/zip_format.h"

namespace nxo::tool {

class ZipWriter;

enum class RuntimeLayout { kBeside, kInside };

struct RuntimeOptions {
  std::optional<std::string> runtime_directory;  // --runtime: an image or JDK, as it is
  std::optional<std::string> jlink_jdk;          // --jlink: the JDK whose modules are linked
  std::optional<std::string> host_jdk;           // --host-jdk: the JDK whose jdeps and jlink run here
  std::vector<std::string> add_modules;          // --add-modules, each "a,b" split
  std::optional<RuntimeLayout> layout;           // --runtime-layout
  bool carried() const { return runtime_directory || jlink_jdk; }
};

// The option handlers of "nxo pack".
Status AddModulesOption(RuntimeOptions& options, const std::string& value);
Status RuntimeLayoutOption(RuntimeOptions& options, const std::string& value);
// The checks once every option is read: one source, a layout that is built.
Status CheckRuntimeOptions(const RuntimeOptions& options);

struct RuntimeFacts {
  std::string version;               // JAVA_VERSION of the release file, "" when none
  std::vector<std::string> modules;  // MODULES of the release file
  std::uint64_t files = 0;
  std::uint64_t size = 0;            // bytes of all files
  std::string digest;                // RuntimeDigest
};

// SHA-256 over a canonical walk of the tree below |home|: every file (links
// followed) in the byte order of its relative path with "/" separators, as
// the path, a zero byte, its permission bits in octal, a zero byte, its size
// in decimal, a zero byte and its contents. Equal trees give equal digests
// wherever they lie and whenever they were written.
Status ReadRuntimeFacts(const std::filesystem::path& home, RuntimeFacts& facts);

// Which target the runtime below |home| can serve, from its JVM library's
// header (bin/<flavour>/jvm.dll, lib/<flavour>/libjvm.so); refuses a runtime
// without one or for another processor in one line.
Status CheckRuntimeTarget(const std::filesystem::path& home, Target target);

// nxo's support classes as the packer has them: the jar (a module named
// kSupportModule as well) and the names of its classes. A runtime that
// carries them names the jar it took them from by its MD5, in
// kSupportMarkFile, so that one from another build of nxo is never taken
// for this one's.
inline constexpr char kSupportModule[] = "com.tarnwick.nxo";
inline constexpr char kSupportMarkFile[] = "lib/nxo-support.md5";
struct SupportJar {
  std::string path;
  std::string md5;                   // lower-case hex of the jar's bytes
  bool module = false;               // whether it holds a module descriptor
  std::vector<std::string> classes;  // "com/tarnwick/nxo/Handler", ...
};

// The jar at |path|, whose |size| bytes and archive |directory| the packer
// has read.
SupportJar DescribeSupportJar(const std::string& path, const unsigned char* bytes, std::uint64_t size,
                              const zip::Directory& directory);

// A finished runtime image in a scratch directory beside the output, removed
// with the object unless it was moved into place.
class RuntimeImage {
 public:
  RuntimeImage() = default;
  ~RuntimeImage();
  RuntimeImage(const RuntimeImage&) = delete;
  RuntimeImage& operator=(const RuntimeImage&) = delete;

  const std::filesystem::path& home() const { return home_; }
  const RuntimeFacts& facts() const { return facts_; }

 private:
  friend Status MakeRuntimeImage(const RuntimeOptions&, Target, const std::vector<std::string>&, const SupportJar&,
                                 const std::string&, RuntimeImage&);
  friend Status PlaceRuntimeBeside(RuntimeImage&, const std::string&);
  friend Status AddRuntimeInside(const RuntimeImage&, ZipWriter&);
  std::filesystem::path scratch_;  // removed with everything below it
  std::filesystem::path home_;     // scratch_/jre
  RuntimeFacts facts_;
  bool carries_support_ = false;
};

// Builds the image for |target| from the options: a copy of --runtime, or a
// jlink of --jlink with java.base, the modules jdeps finds in the
// application's |inputs| (jars and class directories) and --add-modules;
// linked uncompressed for the inside layout, whose archive deflates it
// better than jlink's own compression would.
// The support classes need nothing beyond java.base: they reach java.desktop
// only by reflection, or for an application that uses it itself.
// A linked Linux runtime for the inside layout takes the support classes in
// as a module and into its class-data archive, so that a start reads them
// from there instead of parsing them from the payload (some milliseconds of
// every start). Only there: beside the executable the two could part (a new
// executable next to an old "jre"), and a Windows runtime's archive cannot
// be written on this host, so its starts would gain nothing. A --runtime
// that holds the module is taken only inside, and only from this build.
// The scratch directory lies in the directory of |output|.
Status MakeRuntimeImage(const RuntimeOptions& options, Target target, const std::vector<std::string>& inputs,
                        const SupportJar& support, const std::string& output, RuntimeImage& image);

// Moves the image to "jre" beside |output|, replacing a runtime an earlier
// pack left there; anything else of that name is refused.
Status PlaceRuntimeBeside(RuntimeImage& image, const std::string& output);

// "runtime:" lines for nxo inspect when a runtime lies beside |executable|.
void PrintRuntimeBeside(const std::string& executable);

// Writes the image into the payload (config/runtime_entries.h): the record
// with the tree's digest, then every file, deflated, with its permission
// bits, in the byte order of the paths. Prints one line with the facts.
Status AddRuntimeInside(const RuntimeImage& image, ZipWriter& zip);

// "runtime:" lines for nxo inspect when the payload of |file| (whose
// archive |directory| lists) carries a runtime.
void PrintRuntimeInside(const unsigned char* file, std::uint64_t size, const zip::Directory& directory);

}  // namespace nxo::tool
