// The start-up hook, and the interrupt handling that turns SIGINT and
// SIGTERM into System.exit(128 + signal) so the application's shutdown hooks
// run and the process ends as the java command's does after an interrupt:
// 130 for Ctrl+C, 143 for a termination request, on every target. A script
// that interrupts its program must not see success.
#include <atomic>

#include "console/console.h"
#include "console/output_redirector.h"
#include "jni/jni_helpers.h"
#include "platform/interrupt_signals.h"
#include "support/trail.h"

namespace nxo::console {

namespace {

// Interrupts arrive without a context (a signal handler cannot be given
// one): where the running JVM is kept is published here for them, once
// before the handlers are installed, and withdrawn before it goes.
std::atomic<JavaVM* const*> current_vm_place{nullptr};

// The shell's convention for a process a signal ended, which the JDK's own
// handlers follow on Windows too.
constexpr int kSignalExitBase = 128;

// System.exit(code); failures are swallowed and nothing is left pending.
// Returns only when the exit did not end the process.
void CallSystemExit(JNIEnv* env, int code) {
  jni::LocalRef<jclass> system_class = jni::FindClass(env, "java/lang/System");
  if (system_class) {
    jmethodID exit_method = env->GetStaticMethodID(system_class.get(), "exit", "(I)V");
    if (exit_method != nullptr) env->CallStaticVoidMethod(system_class.get(), exit_method, code);
  }
  jni::CheckException(env, false);
}

// Runs outside signal context (see platform::InstallInterruptHandlers), so
// attaching to the JVM and calling into it is allowed here.
void OnInterruptSignal(int signal_number) {
  JavaVM* const* place = current_vm_place.load();
  JavaVM* vm = place != nullptr ? *place : nullptr;
  const int exit_code = kSignalExitBase + signal_number;
  if (vm != nullptr)
    NXO_TRAIL("console", "signal %d: asking the JVM for System.exit(%d)", signal_number, exit_code);
  else
    NXO_TRAIL("console", "signal %d: no JVM, passing it on", signal_number);
  if (vm != nullptr) {
    void* raw_env = nullptr;
    if (vm->AttachCurrentThread(&raw_env, nullptr) == JNI_OK) {
      if (raw_env != nullptr) CallSystemExit(static_cast<JNIEnv*>(raw_env), exit_code);
      vm->DetachCurrentThread();
    }
  }
  // The hook ran with a JVM, so none now means it has been destroyed and its
  // library (where the JVM's own handler lives) may be unloaded.
  platform::ChainPreviousInterruptHandler(signal_number, vm == nullptr);
}

}  // namespace

void StartupHook(JNIEnv* env, JavaVM* const* current_vm) {
  ProcessRedirector().InstallJavaRedirection(env);
  current_vm_place.store(current_vm);
  platform::InstallInterruptHandlers(OnInterruptSignal);
}

void WithdrawJavaVm() { current_vm_place.store(nullptr); }

}  // namespace nxo::console
