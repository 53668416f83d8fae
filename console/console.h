// Standard streams and console control: redirection of standard output and
// error to files or commands, the Java-side bridge for them, and the JVM's
// orderly exit on an interrupt or a termination request.
#pragma once

#include <jni.h>

#include <string>

namespace nxo::console {

// Redirects standard error, or standard output, to |target|: a file path
// (relative to the current directory, appended to) or "|" followed by a
// command line whose standard input receives the stream. The first request
// that succeeds for a stream wins; one that fails leaves the stream as it
// was. Start-up calls standard error first. The saved handles are given
// back at process exit.
void RedirectStandardError(const std::string& target);
void RedirectStandardOutput(const std::string& target);

// Called by the launch on its own thread once the JVM exists and its
// version is accepted: installs the Java-side bridge where the system did
// not take a redirected handle, then the SIGINT and SIGTERM handlers, which
// ask the JVM that |*current_vm| holds (null: not yet created, or
// destroyed) for System.exit(128 + signal number) (130 and 143) and then
// pass the signal on to the handler installed before. |current_vm| is the
// one place interrupts read the JVM from; it must stay valid until
// WithdrawJavaVm.
void StartupHook(JNIEnv* env, JavaVM* const* current_vm);

// Interrupts no longer read the place StartupHook was given, which may go
// now; they pass every signal on.
void WithdrawJavaVm();

}  // namespace nxo::console
