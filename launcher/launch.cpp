#include "launcher/launch.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

#include "binding/natives_binding.h"
#include "cache/cache_room.h"
#include "config/keys.h"
#include "config/launch_config.h"
#include "jni/jni_helpers.h"
#include "launcher/command_line.h"
#include "launcher/jni_util.h"
#include "launcher/messages.h"
#include "launcher/startup_context.h"
#include "natives/predefined_classes.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/processes.h"
#include "runtime/sharing_session.h"
#include "runtime/class_path.h"
#include "runtime/java_layout.h"
#include "runtime/java_version.h"
#include "runtime/jre_search.h"
#include "runtime/unpacked_jars.h"
#include "splash/splash.h"
#include "support/text.h"
#include "support/trail.h"

namespace nxo::launcher {

namespace {

using config::LookupScope;
using config::ValueForm;

// How long the splash stays once the JVM runs, and once main has returned;
// an application that closes it with its first window is given time to open
// one.
constexpr int kSplashAfterLaunchMs = 1750;
constexpr int kSplashAfterMainMs = 750;
constexpr int kSplashAwaitingWindowMs = 30000;

// The one mapping from the runtime's outcome to the launch's result codes,
// which are message numbers.
struct RuntimeFailure {
  runtime::JvmStatus status;
  int code;
};
constexpr RuntimeFailure kRuntimeFailures[] = {
    {runtime::kJvmOk, kLaunchOk},
    {runtime::kJvmLibraryInvalid, kRuntimeInvalid},
    {runtime::kJvmCreationFailed, kCreationFailed},
};

int LaunchCodeOf(runtime::JvmStatus status) {
  for (const RuntimeFailure& failure : kRuntimeFailures)
    if (failure.status == status) return failure.code;
  return kCreationFailed;
}

StringList Collect(const config::LaunchConfig& config, const char* key, ValueForm form) {
  StringList values;
  config.CollectValues(key, values, LookupScope::kWholeText, form);
  return values;
}

// The export lines go into the environment before the runtime is loaded. An
// inherited JAVA_TOOL_OPTIONS is removed unless the configuration sets it,
// so the runtime sees only what the configuration asks for.
void ApplyExports(const config::LaunchConfig& config) {
  // Taken as UTF-8, so that the wide environment of Windows gets every
  // character the line holds.
  StringList exports = Collect(config, "export", ValueForm::kUtf8);
  bool tool_options_set = false;
  for (std::size_t i = 0; i < exports.Size(); ++i) {
    std::string_view value = exports.View(i);
    std::string_view::size_type equals = value.find('=');
    if (equals == std::string_view::npos) continue;
    platform::PutEnvironmentUtf8(std::string(value));
    if (EqualsIgnoreCase(value.substr(0, equals), "JAVA_TOOL_OPTIONS")) tool_options_set = true;
  }
  if (!tool_options_set) platform::PutEnvironment("JAVA_TOOL_OPTIONS=");
}

void ReportFailure(const StartupContext& context, int code, const std::string& version,
                   const std::string& min_jre, const std::string& max_jre) {
  const MessageCatalogue& messages = context.messages;
  std::string text = messages.Text(static_cast<unsigned>(code));
  if (code == kVersionTooLow || code == kVersionTooHigh)
    text = VersionMessageText(messages.FormatText(static_cast<unsigned>(code)), version, min_jre, max_jre);
  if (code == kRuntimeNotUnpacked)
    text = FormatMessageText(messages.FormatText(kRuntimeNotUnpacked).c_str(),
                             context.runtime.Embedded().FailedDirectory().c_str());
  if (code == kNoRuntime && text == BuiltInMessageText(kNoRuntime))
    text += NoRuntimeGuidance(runtime::DescribeSearchOrder(context.config), min_jre, max_jre);
  ShowMessage(messages, text);
}

// Where the running executable cannot be loaded as a library (Linux), the
// launcher binds the natives itself and tells the support classes so.
void BindLauncherNatives(JNIEnv* env) {
  if (runtime::BindNativesByRegistration()) binding::RegisterLauncherNatives(env);
}

// The configured arguments are UTF-8 (taken from the configuration as
// such, so that no character is lost to the ANSI code page); the command
// line's are ANSI.
jni::LocalRef<jobjectArray> BuildJavaArguments(JNIEnv* env, const std::vector<char*>& configured,
                                               int argument_count, char** arguments) {
  const jni::LocalRef<jclass> string_class = jni::FindClass(env, "java/lang/String");
  if (!string_class) return {};
  const jsize total = static_cast<jsize>(configured.size()) + argument_count;
  jni::LocalRef<jobjectArray> array(env, env->NewObjectArray(total, string_class.get(), nullptr));
  jsize index = 0;
  auto store = [&](const std::u16string& wide) {
    const jni::LocalRef<jstring> element = jni::NewString(env, wide);
    env->SetObjectArrayElement(array.get(), index++, element.get());
  };
  if (array) {
    for (char* text : configured) store(DecodeUtf8(text));
    for (int i = 0; i < argument_count; ++i) store(AnsiToWide(arguments[i]));
  }
  return array;
}

// The JVM's class path, entry by entry, as the launcher hands it over.
std::vector<std::string> JvmClassPathEntries(const std::string& joined) {
  std::vector<std::string> entries;
  for (std::size_t start = 0; start <= joined.size();) {
    std::size_t end = joined.find(platform::PathListSeparator(), start);
    if (end == std::string::npos) end = joined.size();
    if (end > start) entries.push_back(joined.substr(start, end - start));
    start = end + 1;
  }
  return entries;
}

}  // namespace

StartClassPaths DecideClassPaths(const config::LaunchConfig& config, const std::string& cache_location) {
  StartClassPaths paths;
  const bool jars_as_files = config::keys::ClassPathFiles(config);
  const runtime::PlacedJars placed = runtime::PlaceMarkedJars(config, cache_location, jars_as_files);
  paths.unpacked = placed.unpacked;
  paths.jars_as_files = !placed.class_path_files.empty();
  if (paths.jars_as_files) {
    paths.jvm = runtime::BuildFilesClassPath(config, placed.class_path_files);
    NXO_TRAIL("cache", "the jars are files on the JVM's class path");
    return paths;
  }
  if (jars_as_files) NXO_TRAIL("cache", "classpathfiles: falling back to the nested jars");
  paths.jvm = runtime::BuildClassPath(config, runtime::ClassPathKind::kJvm);
  paths.extra = runtime::BuildClassPath(config, runtime::ClassPathKind::kExtra);
  return paths;
}

void AppendClassDataSharingOptions(StartupContext& context, const StringList& configured_options,
                                   const std::string& library, const StartClassPaths& class_paths,
                                   runtime::JvmHost& host) {
  const config::LaunchConfig& config = context.config;
  runtime::SharingInputs inputs;
  inputs.mode = config::keys::ClassDataSharing(config);
  if (inputs.mode != config::ClassDataSharingMode::kAuto && context.sharing.RunsApplication()) return;
  inputs.launcher_loader_is_system = config::keys::AsSystemClassLoader(config) && !class_paths.jars_as_files;
  inputs.executable = config.ExecutablePath();
  inputs.start_directory = context.start_directory;
  inputs.library = library;
  inputs.class_path = JvmClassPathEntries(class_paths.jvm);
  inputs.configured_options = configured_options;
  inputs.cache_location = cache::UserCacheLocation();
  context.sharing.Plan(inputs);
  for (const std::string& option : context.sharing.Options()) host.options.Append(option);
  // The JVM calls exit on System.exit, after writing an archive and the
  // class lists.
  if (context.sharing.HasWorkAtExit()) context.sharing.FinishAtExit();
}


int CheckVersionBounds(const std::string& version, const std::string& min_jre,
                       const std::string& max_jre) {
  runtime::TraceIgnoredBounds(min_jre, max_jre);
  switch (runtime::FitVersionBounds(version, min_jre, max_jre)) {
    case runtime::VersionFit::kTooLow: return kVersionTooLow;
    case runtime::VersionFit::kTooHigh: return kVersionTooHigh;
    case runtime::VersionFit::kWithin: break;
  }
  return kLaunchOk;
}

void AppendLauncherOptions(const config::LaunchConfig& config, const StartClassPaths& paths,
                           runtime::JvmHost& host) {
  host.options.Append("-Djava.class.path=" + paths.jvm);
  // With the jars as files the extra entries are on the JVM's class path
  // already, and the launcher class runs the application through the
  // JVM's own loader.
  if (paths.jars_as_files)
    host.options.Append("-D" + std::string(kJarsAsFilesProperty) + "=true");
  else
    host.options.Append("-Dnxo.class.path=" + paths.extra);
  host.options.Append("-Dnxo.app.path=" + config.ExecutablePath());
  // A path too long to open: the support classes read the archive through
  // the name that opens it.
  if (config.ImagePath() != config.ExecutablePath())
    host.options.Append("-Dnxo.app.image=" + config.ImagePath());
  host.options.Append("-Dapplication.home=" + config.ApplicationDirectory());
  if (config::keys::AsSystemClassLoader(config) && !paths.jars_as_files) {
    host.options.Append("-Djava.protocol.handler.pkgs=com.tarnwick");
    host.options.Append("-Djava.system.class.loader=com.tarnwick.nxo.KestrelClassLoader");
  }
  if (platform::ProcessIsElevated() == true) host.options.Append("-Dnxo.is.elevated=true");
  if (!paths.unpacked.empty())
    host.options.Append("-D" + std::string(runtime::kUnpackedJarsProperty) + "=" + paths.unpacked);
}

namespace {

// Anything that may add classes the class loader cannot see coming. Matched
// anywhere in an option or an option variable, so that a false alarm only
// costs speed.
constexpr std::string_view kParentChangingOptions[] = {
    "-javaagent", "-agentlib", "-agentpath", "-Xrun", "-Xbootclasspath",
    "--patch-module", "-XX:VMOptionsFile", "-XX:Flags",
};

bool MayChangeParentClasses(std::string_view text) {
  for (std::string_view option : kParentChangingOptions)
    if (text.find(option) != std::string_view::npos) return true;
  return false;
}

bool AnyLineStartsWith(const StringList& lines, std::string_view prefix) {
  for (std::size_t i = 0; i < lines.Size(); ++i)
    if (lines.View(i).substr(0, prefix.size()) == prefix) return true;
  return false;
}

// Whether the start path's support classes are defined from the payload:
// in starts whose JVM maps no class-data archive of the launcher's and
// records none (an archive holds only classes the system loader read from
// its class path), and not when the launcher's loader is the system class
// loader, which the JVM has loaded before the launcher has a say. Nor under
// a security manager: classes defined so have no code source, and with it
// every permission, where the policy would have granted the executable's.
bool PredefinesSupportClasses(const config::LaunchConfig& config, const StringList& configured_options,
                              const runtime::SharingSession& sharing) {
  return !AnyLineStartsWith(configured_options, "-Djava.security.manager") &&
         !config::keys::AsSystemClassLoader(config) && sharing.Options().empty() &&
         !runtime::ConfigurationDecidesSharing(configured_options);
}

// The module that holds this executable's support classes in the image of
// the runtime it carries, when |library| is that runtime's; "" otherwise.
// Its package names are the support classes', so the JVM's application
// loader takes them from there, with a class-data archive that holds them.
std::string SupportModuleOf(const runtime::EmbeddedRuntime& embedded, const std::string& library) {
  if (embedded.State() != runtime::EmbeddedRuntimeState::kReady || embedded.SupportModule().empty()) return {};
  if (library.compare(0, embedded.Home().size(), embedded.Home()) != 0) return {};
  NXO_TRAIL("jvm", "the support classes come with the runtime, as its module %s", embedded.SupportModule().c_str());
  return embedded.SupportModule();
}

}  // namespace

std::string ParentKnownOption(const StringList& configured_options) {
  for (std::size_t i = 0; i < configured_options.Size(); ++i)
    if (MayChangeParentClasses(configured_options.View(i))) return std::string();
  for (const char* variable : {"JAVA_TOOL_OPTIONS", "_JAVA_OPTIONS"}) {
    const std::optional<std::string> value = platform::GetEnvironment(variable);
    if (value && MayChangeParentClasses(*value)) return std::string();
  }
  return "-Dnxo.parent.known=true";
}

// The JDK's own launcher names the process in "sun.java.command": the main
// class and its arguments, which jps, jcmd and monitoring tools show. The
// launcher class is not the application's, so the configured main class is
// named instead; an option line that sets the property itself is left alone.
std::string JavaCommandOption(const StringList& configured_options, const std::string& main_class,
                              const StringList& argument_lines, int argument_count, char** arguments) {
  static constexpr std::string_view kProperty = "-Dsun.java.command=";
  if (AnyLineStartsWith(configured_options, kProperty)) return std::string();
  std::string option = std::string(kProperty) + main_class;
  std::vector<std::string> line_copies;
  for (std::size_t i = 0; i < argument_lines.Size(); ++i) line_copies.emplace_back(argument_lines.View(i));
  std::vector<char*> configured;
  for (std::string& line : line_copies) SplitArguments(configured, line.data(), nullptr);
  for (const char* argument : configured) option.append(" ").append(argument);
  for (int i = 0; i < argument_count; ++i) option.append(" ").append(arguments[i]);
  return option;
}

// Reads the launcher class's static reference field |name| of |signature|;
// null when the field is missing or holds nothing.
jni::LocalRef<jobject> StaticReference(JNIEnv* env, jclass type, const char* name, const char* signature) {
  jfieldID field = env->GetStaticFieldID(type, name, signature);
  if (field == nullptr) {
    env->ExceptionClear();
    return {};
  }
  return jni::LocalRef<jobject>(env, env->GetStaticObjectField(type, field));
}

// Runs the application's main method that the launcher class left prepared
// (its class initialised, the context loader set) through JNI, as the java
// command runs it: no reflection, whose first call would cost the JVM of
// Java 18 and later several milliseconds of method-handle classes, and no
// frame of ours below main in the application's stack traces. A launcher
// class that left nothing (a start that makes the class-data archive) has
// nothing to run.
void CallPreparedMain(JNIEnv* env, jclass launcher_class, jobjectArray java_arguments) {
  const jni::LocalRef<jobject> method =
      StaticReference(env, launcher_class, "startMethod", "Ljava/lang/reflect/Method;");
  if (!method) return;
  const jni::LocalRef<jobject> type = StaticReference(env, launcher_class, "startType", "Ljava/lang/Class;");
  const jni::LocalRef<jobject> target = StaticReference(env, launcher_class, "startTarget", "Ljava/lang/Object;");
  jfieldID with_arguments_field = env->GetStaticFieldID(launcher_class, "startWithArguments", "Z");
  if (!type || with_arguments_field == nullptr) {
    env->ExceptionClear();
    return;
  }
  const bool with_arguments = env->GetStaticBooleanField(launcher_class, with_arguments_field) == JNI_TRUE;
  jmethodID main = env->FromReflectedMethod(method.get());
  if (main == nullptr) return;  // the pending exception says why
  if (target) {
    if (with_arguments)
      env->CallVoidMethod(target.get(), main, java_arguments);
    else
      env->CallVoidMethod(target.get(), main);
  } else if (with_arguments) {
    env->CallStaticVoidMethod(static_cast<jclass>(type.get()), main, java_arguments);
  } else {
    env->CallStaticVoidMethod(static_cast<jclass>(type.get()), main);
  }
}

int InvokeStartClass(JNIEnv* env, const std::string& main_class, const StringList& configured_lines,
                     int argument_count, char** arguments) {
  const jni::LocalRef<jclass> launcher_class = jni::FindClass(env, kStartClassName);
  if (!launcher_class) {
    jni::CheckException(env, true);
    return kStartClassMissing;
  }
  // A launcher class without the field is as unusable as a missing one.
  jfieldID start_class =
      env->GetStaticFieldID(launcher_class.get(), "startClass", "Ljava/lang/String;");
  if (start_class == nullptr) {
    jni::CheckException(env, true);
    return kStartClassMissing;
  }
  {
    const jni::LocalRef<jstring> main_class_name = jni::NewString(env, AnsiToWide(main_class));
    env->SetStaticObjectField(launcher_class.get(), start_class, main_class_name.get());
  }
  // The prepared main is called from here (CallPreparedMain).
  jfieldID called_here = env->GetStaticFieldID(launcher_class.get(), "mainCalledByLauncher", "Z");
  if (called_here != nullptr)
    env->SetStaticBooleanField(launcher_class.get(), called_here, JNI_TRUE);
  else
    env->ExceptionClear();
  jmethodID main = env->GetStaticMethodID(launcher_class.get(), "main", "([Ljava/lang/String;)V");
  if (main == nullptr) {
    jni::CheckException(env, true);
    return kMainMissing;
  }

  // Each configured line is split like a command line, in place.
  std::vector<std::string> line_copies;
  for (std::size_t i = 0; i < configured_lines.Size(); ++i)
    line_copies.emplace_back(configured_lines.View(i));
  std::vector<char*> configured;
  for (std::string& line : line_copies) SplitArguments(configured, line.data(), nullptr);

  const jni::LocalRef<jobjectArray> java_arguments =
      BuildJavaArguments(env, configured, argument_count, arguments);
  env->CallStaticVoidMethod(launcher_class.get(), main, java_arguments.get());
  if (!env->ExceptionCheck()) CallPreparedMain(env, launcher_class.get(), java_arguments.get());
  // What main throws (the application's own failure, or the launcher class's:
  // no such main class, an unreadable archive) is printed by the runtime and
  // ends the process with a failure, as the java command does.
  return jni::CheckException(env, true) ? kMainThrew : kLaunchOk;
}

int LaunchJava(StartupContext& context, int argument_count, char** arguments,
               StartupHookFunction startup_hook) {
  const config::LaunchConfig& config = context.config;
  runtime::JvmHost& host = context.host;
  const std::string min_jre = config::keys::MinJre(config);
  const std::string max_jre = config::keys::MaxJre(config);
  std::string version;

  ApplyExports(config);
  StringList options = Collect(config, "option", ValueForm::kAnsi);
  for (std::size_t i = 0; i < options.Size(); ++i) host.options.Append(options.View(i));
  const StartClassPaths class_paths = DecideClassPaths(config, cache::UserCacheLocation());
  AppendLauncherOptions(config, class_paths, host);
  const std::string parent_known = ParentKnownOption(options);
  if (!parent_known.empty()) host.options.Append(parent_known);
  const std::string java_command =
      JavaCommandOption(options, config::keys::MainClass(config), Collect(config, "argv", ValueForm::kAnsi),
                        argument_count, arguments);
  if (!java_command.empty()) host.options.Append(java_command);

  int result = kLaunchOk;
  std::string support_module;
  const std::string library = context.runtime.Locate(config);
  const bool not_unpacked = context.runtime.Embedded().State() == runtime::EmbeddedRuntimeState::kFailed;
  if (library.empty()) {
    NXO_TRAIL("jvm", "no runtime library");
    result = not_unpacked ? kRuntimeNotUnpacked : kNoRuntime;
  } else {
    support_module = SupportModuleOf(context.runtime.Embedded(), library);
    if (!support_module.empty()) host.options.Append(natives::kSupportModuleOption + support_module);
    // The start goes on with another runtime; the user learns why it is not
    // the one the program carries.
    if (not_unpacked)
      std::fputs((FormatMessageText(context.messages.FormatText(kRuntimeNotUnpacked).c_str(),
                                    context.runtime.Embedded().FailedDirectory().c_str()) +
                  "\n").c_str(),
                 stderr);
    NXO_TRAIL("jvm", "library %s", library.c_str());
    AppendClassDataSharingOptions(context, options, library, class_paths, host);
    // A training start that has nothing to train from (lists of another
    // build, or an archive already there) runs no JVM, and certainly not
    // the application.
    if (context.sharing.State() == runtime::SharingState::kNothingToTrain) {
      NXO_TRAIL("cds", "nothing to train");
      return kLaunchOk;
    }
    if (trail::On()) {
      for (std::size_t i = 0; i < host.options.Size(); ++i)
        trail::Line("jvm", "option %llu: %s", static_cast<unsigned long long>(i + 1),
                    host.options.At(i));
    }
    context.sharing.BeforeJvm();
    result = LaunchCodeOf(runtime::CreateJavaVm(host, library));
    NXO_TRAIL("jvm", "creation result %d", result);
    // A JVM that dumps an archive ends the process once it has written it;
    // one that returns wrote none, and runs nothing here.
    if (result == kLaunchOk && context.sharing.State() == runtime::SharingState::kDumpingBase) return kCreationFailed;
  }

  if (result == kLaunchOk) {
    JNIEnv* env = host.env;
    if (context.sharing.MapsArchives())
      context.sharing.JvmCreated(WideToAnsi(jni::GetSystemProperty(env, "java.vm.info").value_or(u"")));
    if (support_module.empty() && PredefinesSupportClasses(config, options, context.sharing))
      natives::PredefineSupportClasses(env, config);
    BindLauncherNatives(env);
    StringList properties = Collect(config, "property", ValueForm::kUtf8);
    for (std::size_t i = 0; i < properties.Size(); ++i) SetJavaProperty(env, properties.View(i));

    if (!min_jre.empty() || !max_jre.empty()) {
      if (!QueryJavaVersion(env, version))
        result = kVersionUnreadable;
      else
        result = CheckVersionBounds(version, min_jre, max_jre);
      NXO_TRAIL("jvm", "java.version \"%s\" against [%s, %s]: result %d", version.c_str(),
                min_jre.c_str(), max_jre.c_str(), result);
    }
  }

  if (result == kLaunchOk) {
    JNIEnv* env = host.env;
    // The "nxo:" scheme serves the nested loader's resources only: with
    // the jars as files the property stays as the application set it.
    if (!config::keys::AsSystemClassLoader(config) && !class_paths.jars_as_files) AppendProtocolHandlerPackage(env);
    if (startup_hook != nullptr) startup_hook(context);
    const bool close_on_window =
        context.sharing.RunsApplication() && config::keys::SplashCloseOnWindow(config);
    if (close_on_window) splash::InstallSplashCloseOnWindow(env);
    splash::ApplyLaunchClosePolicy(close_on_window ? kSplashAwaitingWindowMs : kSplashAfterLaunchMs);
    StringList argument_lines = Collect(config, "argv", ValueForm::kUtf8);
    NXO_TRAIL("jvm", "calling the start class's main");
    result = InvokeStartClass(env, config::keys::MainClass(config), argument_lines, argument_count,
                              arguments);
    splash::ApplyMainReturnedClosePolicy(close_on_window ? kSplashAwaitingWindowMs
                                                         : kSplashAfterMainMs);
  }

  NXO_TRAIL("jvm", "launch result %d", result);
  // The runtime has described an exception out of main; no box repeats it.
  if (result == kMainThrew) return kMainThrewExitCode;
  if (result != kLaunchOk && context.sharing.RunsApplication())
    ReportFailure(context, result, version, min_jre, max_jre);
  return result;
}

}  // namespace nxo::launcher
