// Interrupts and termination requests from the console or the system.
#pragma once

namespace nxo::platform {

// The console interrupt (SIGINT) and the termination request (SIGTERM).
inline constexpr int kInterruptSignal = 2;
inline constexpr int kTerminateSignal = 15;

// Runs outside any signal handler, on a thread that may call into the JVM.
using InterruptCallback = void (*)(int signal_number);

// Installs the launcher's handler for SIGINT, then for SIGTERM, keeping
// the handler each had before. |callback| runs for each signal: on Windows
// on the thread the C runtime delivers console interrupts on; on POSIX a
// signal handler may only do async-signal-safe work, so the handler writes
// the signal into a pipe and a thread of the launcher runs |callback|; a
// signal the process inherited as ignored stays ignored there. False when
// the handlers could not be installed. Installs at most once.
bool InstallInterruptHandlers(InterruptCallback callback);

// Calls the handler that |signal_number| had before the launcher's, when
// that was a function (not the default action, ignore, or an error value).
// With |libraries_unloaded| that function may live in a library that is gone
// (the JVM's own handler, after the runtime was unloaded), so it is not
// called: on POSIX the signal then takes its default action, which ends the
// process as the sender asked; on Windows nothing more happens.
void ChainPreviousInterruptHandler(int signal_number, bool libraries_unloaded);

}  // namespace nxo::platform
