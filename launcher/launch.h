// The launch: prepares the environment, collects the JVM options, creates
// the JVM, checks its version and calls the start class.
#pragma once

#include <jni.h>

#include <string>

#include "config/launch_config.h"
#include "runtime/jvm_host.h"
#include "support/string_list.h"

namespace nxo::launcher {

// Result codes of the launch; each equals the number of the message shown.
inline constexpr int kLaunchOk = 0;
inline constexpr int kNoRuntime = 1;
inline constexpr int kRuntimeInvalid = 2;
inline constexpr int kCreationFailed = 4;
inline constexpr int kVersionUnreadable = 5;
inline constexpr int kVersionTooLow = 6;
inline constexpr int kStartClassMissing = 7;
inline constexpr int kMainMissing = 8;
inline constexpr int kVersionTooHigh = 12;
// The runtime carried in the payload could not be unpacked, and no other
// was found (or the configuration allows no other).
inline constexpr int kRuntimeNotUnpacked = 14;
// An exception came out of the start class's main. Not a message number:
// nothing is shown, and the launch ends with kMainThrewExitCode, which is what
// the java command exits with then.
inline constexpr int kMainThrew = 0x100;
inline constexpr int kMainThrewExitCode = 1;

inline constexpr const char* kStartClassName = "com.tarnwick.nxo.KestrelLauncher";

struct StartupContext;

// Called once the JVM exists and its version is accepted (console/ ties the
// standard streams and the interrupts to it).
using StartupHookFunction = void (*)(StartupContext& context);

// Runs the launch with the context's configuration, runtime and JVM host.
// |arguments| excludes the program name. Failures are shown before the code
// returns.
int LaunchJava(StartupContext& context, int argument_count, char** arguments,
               StartupHookFunction startup_hook);

// Stores |main_class| in the launcher class's startClass field and calls its
// main with the configured argument lines (UTF-8) followed by the arguments
// (ANSI): 0, 7, 8 or kMainThrew.
int InvokeStartClass(JNIEnv* env, const std::string& main_class, const StringList& configured_lines,
                     int argument_count, char** arguments);

// 0 when |version| meets both bounds (runtime/java_version.h compares);
// else kVersionTooLow or kVersionTooHigh.
int CheckVersionBounds(const std::string& version, const std::string& min_jre,
                       const std::string& max_jre);

// The system property that tells the launcher class that the application's
// jars are files on the JVM's class path: it runs the main class through the
// JVM's application class loader instead of building the nested loader.
inline constexpr const char* kJarsAsFilesProperty = "nxo.classpath.files";

// The class paths of one start, decided before the JVM exists.
struct StartClassPaths {
  std::string jvm;             // "-Djava.class.path="
  std::string extra;           // "-Dnxo.class.path=" (empty with the jars as files)
  std::string unpacked;        // the checked copies of jars marked for unpacking
  bool jars_as_files = false;  // the jars' copies lead the JVM's class path
};

// Places the jars this start needs in the cache room below |cache_location|
// and decides the class paths: with "classpathfiles" the checked copies of
// the jars, when every one could be had; otherwise, and whenever the cache
// fails them, the executable and the nested jars, as without the key.
StartClassPaths DecideClassPaths(const config::LaunchConfig& config, const std::string& cache_location);

// The options the launch adds after the configured "option" lines, in order.
void AppendLauncherOptions(const config::LaunchConfig& config, const StartClassPaths& paths,
                           runtime::JvmHost& host);

// "-Dnxo.parent.known=true" when neither the configured options nor the
// option variables the JVM reads (JAVA_TOOL_OPTIONS, _JAVA_OPTIONS) hold
// anything that adds classes to the application loader's parent beside the
// JVM's class path and the runtime's modules: an agent, the boot class path,
// a patched module, an option file. Empty otherwise.
std::string ParentKnownOption(const StringList& configured_options);

// The last JVM option: "-Dsun.java.command=" with the main class and the
// arguments main receives, separated by spaces; empty when one of the
// configured options already sets that property.
std::string JavaCommandOption(const StringList& configured_options, const std::string& main_class,
                              const StringList& argument_lines, int argument_count, char** arguments);

// Plans class-data sharing for this start through the context's session
// (for the runtime of |library|) and adds the options it asks for, after
// every other option. Nothing when the configuration does not ask for
// sharing (in a training start the session still decides that there is
// nothing to train).
// |class_paths| holds the JVM's class path, which the archives are keyed by.
void AppendClassDataSharingOptions(StartupContext& context, const StringList& configured_options,
                                   const std::string& library, const StartClassPaths& class_paths,
                                   runtime::JvmHost& host);

}  // namespace nxo::launcher
