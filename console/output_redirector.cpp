/*
 * Keeps one process-wide OutputRedirector that sends standard output and error to files or started
 * commands. Redirect gets the target through Acquire, saves the old standard handle, attaches the
 * C runtime's stream and asks the system to take the new handle. Where the system refuses, or the
 * test variable forces it, the stream is marked for the bridge that InstallJavaRedirection builds
 * later through System.setOut and setErr. Release is registered with atexit on the first
 * redirection; it flushes, restores the saved handles and closes every target.
 */
#include "console/output_redirector.h"

#include <cstdio>
#include <cstdlib>

#include "jni/jni_helpers.h"
#include "platform/environment.h"
#include "platform/errors.h"
#include "platform/handles.h"
#include "platform/streams.h"
#include "support/never_destroyed.h"
#include "support/trail.h"

namespace nxo::console {

namespace {

using platform::StandardStream;

const char* NameOf(StandardStream stream) {
  return stream == StandardStream::kOutput ? "stdout" : "stderr";
}

// Any non-empty value forces the bridge; an unset or empty variable leaves the choice to the
// system's answer.
bool BridgeForced() { return !platform::GetEnvironment(kForceBridgeVariable).value_or("").empty(); }

void ReleaseProcessRedirector() { ProcessRedirector().Release(); }

// Never destroyed: Java threads and exit handlers may still read it while
// static objects are torn down.
NeverDestroyed<OutputRedirector> process_redirector;

}  // namespace

OutputRedirector& ProcessRedirector() { return process_redirector.get(); }

StreamRedirection& OutputRedirector::Mutable(StandardStream stream) {
  // Any stream other than kOutput maps to error_, here and in Of.
  return stream == StandardStream::kOutput ? output_ : error_;
}

const StreamRedirection& OutputRedirector::Of(StandardStream stream) const {
  return stream == StandardStream::kOutput ? output_ : error_;
}

OutputTarget& OutputRedirector::Acquire(const std::string& value) {
  // Targets are shared by name, so both streams sent to "log.txt" use one handle. A failed target
  // is kept as well, so asking for the same value again returns its invalid handle without another
  // attempt.
  for (OutputTarget& target : targets_)
    if (target.name == value) return target;
  OutputTarget target;
  target.name = value;
  target.is_pipe = !value.empty() && value[0] == '|';
  target.handle = target.is_pipe ? platform::StartPipedCommand(value.substr(1))
                                 : platform::OpenAppendFile(value);
  if (target.handle == platform::kInvalidHandle) {
    NXO_TRAIL("console", target.is_pipe ? "command \"%s\" could not be started: %s"
                                        : "file \"%s\" could not be opened for appending: %s",
              target.is_pipe ? value.c_str() + 1 : value.c_str(), platform::LastOperationErrorText().c_str());
  }
  // The reference returned points into targets_ and holds only until the next push_back.
  targets_.push_back(target);
  return targets_.back();
}

bool OutputRedirector::Redirect(StandardStream stream, const std::string& value) {
  // The target is acquired before the stream's state is checked. Asking again for a stream that is
  // already redirected therefore still opens or starts that value's target, which stays in
  // targets_ until Release.
  const OutputTarget& target = Acquire(value);
  if (target.handle == platform::kInvalidHandle) {
    NXO_TRAIL("console", "%s stays as it was: its target \"%s\" failed", NameOf(stream), value.c_str());
    return false;
  }
  StreamRedirection& redirection = Mutable(stream);
  if (redirection.redirected) return true;
  // Registered only while neither stream is redirected, so the first redirection registers it
  // once.
  if (!output_.redirected && !error_.redirected) std::atexit(ReleaseProcessRedirector);

  redirection.redirected = true;
  redirection.target = target.handle;
  // Taken before SetStandardHandle replaces the system's handle; Release gives this one back.
  redirection.saved = platform::SaveStandardStream(stream);
  // A file takes every line of the launcher at once; a command's pipe is
  // written in blocks and flushed at exit.
  platform::AttachRuntimeStream(stream, target.handle, target.is_pipe);
  if (BridgeForced()) {
    // As if the system had refused: it keeps reporting what it had.
    if (redirection.saved != platform::kInvalidHandle)
      platform::SetStandardHandle(stream, redirection.saved);
    redirection.needs_bridge = true;
  } else {
    redirection.needs_bridge = !platform::SetStandardHandle(stream, target.handle);
  }
  NXO_TRAIL("console", "%s goes to %s \"%s\"%s", NameOf(stream), target.is_pipe ? "command" : "file",
            target.is_pipe ? value.c_str() + 1 : value.c_str(),
            redirection.needs_bridge ? "; the system kept its handle, so Java output takes the bridge" : "");
  return true;
}

bool OutputRedirector::InstallJavaRedirection(JNIEnv* env) const {
  // When the system took both handles, this returns true without touching Java.
  if (!output_.needs_bridge && !error_.needs_bridge) return true;
  jni::LocalRef<jclass> stream_class = jni::FindClass(env, "com/tarnwick/nxo/RedirOutputStream");
  jni::LocalRef<jclass> print_class =
      stream_class ? jni::FindClass(env, "java/io/PrintStream") : jni::LocalRef<jclass>();
  jni::LocalRef<jclass> system_class =
      print_class ? jni::FindClass(env, "java/lang/System") : jni::LocalRef<jclass>();
  jmethodID stream_init = nullptr, print_init = nullptr, set_out = nullptr, set_err = nullptr;
  jfieldID handle_field = nullptr;
  // Each lookup runs only when the one before it succeeded, so set_err is non-null exactly when
  // every class, constructor, field and setter was found.
  if (system_class) {
    stream_init = env->GetMethodID(stream_class.get(), "<init>", "()V");
    handle_field = stream_init != nullptr ? env->GetFieldID(stream_class.get(), "h", "J") : nullptr;
    print_init = handle_field != nullptr
                     ? env->GetMethodID(print_class.get(), "<init>", "(Ljava/io/OutputStream;)V")
                     : nullptr;
    set_out = print_init != nullptr
                  ? env->GetStaticMethodID(system_class.get(), "setOut", "(Ljava/io/PrintStream;)V")
                  : nullptr;
    set_err = set_out != nullptr
                  ? env->GetStaticMethodID(system_class.get(), "setErr", "(Ljava/io/PrintStream;)V")
                  : nullptr;
  }
  if (set_err == nullptr) {
    jni::CheckException(env, false);
    NXO_TRAIL("console", "the Java bridge classes are missing; no bridge installed");
    return false;
  }

  auto install = [&](const StreamRedirection& redirection, jmethodID setter) {
    if (!redirection.needs_bridge) return;
    jni::LocalRef<jobject> bridge(env, env->NewObject(stream_class.get(), stream_init));
    if (bridge) {
      // Field h carries the native handle as a jlong, which the write native reads back for every
      // byte.
      env->SetLongField(bridge.get(), handle_field, static_cast<jlong>(redirection.target));
      jni::LocalRef<jobject> print(env, env->NewObject(print_class.get(), print_init, bridge.get()));
      if (print) env->CallStaticVoidMethod(system_class.get(), setter, print.get());
    }
    jni::CheckException(env, false);
  };
  // Output is installed before error, and a failure in the first does not stop the second.
  install(output_, set_out);
  install(error_, set_err);
  return true;
}

void OutputRedirector::Release() {
  // What the launcher's own streams hold goes out first, to the targets.
  std::fflush(stdout);
  std::fflush(stderr);
  // Error is restored before output, and each restored stream goes back to its defaults. With
  // targets_ also cleared, a second call finds nothing to do.
  for (StandardStream stream : {StandardStream::kError, StandardStream::kOutput}) {
    StreamRedirection& redirection = Mutable(stream);
    if (!redirection.redirected) continue;
    platform::RestoreStandardStream(stream, redirection.saved);
    redirection = StreamRedirection();
  }
  // Closed only after no standard handle names them any more.
  for (OutputTarget& target : targets_) platform::CloseNativeHandle(target.handle);
  targets_.clear();
}

void RedirectStandardError(const std::string& target) {
  ProcessRedirector().Redirect(platform::StandardStream::kError, target);
}

void RedirectStandardOutput(const std::string& target) {
  ProcessRedirector().Redirect(platform::StandardStream::kOutput, target);
}

}  // namespace nxo::console
