// Threads, the signals and locks between them, and the process clock.
#pragma once

namespace nxo::platform {

// Runs |procedure| on a new thread whose stack is the size the first thread
// gets, waits for it without a limit and returns its result. When no thread
// can be created the procedure runs on the calling thread.
using ThreadProcedure = unsigned (*)(void* argument);
unsigned RunOnNewThread(ThreadProcedure procedure, void* argument);

// Starts |procedure| on a new thread of the C runtime (default stack size)
// and returns without waiting for it. False when no thread could be started.
bool StartDetachedThread(ThreadProcedure procedure, void* argument);

// Lowers the calling thread's priority to the lowest of its class.
void LowerThreadPriority();

// Gives up the rest of the calling thread's time slice (a zero-length sleep).
void YieldToOtherThreads();

// A signal that one thread raises and others wait for, each with a time
// limit; it stays raised until reset. Null when the system has none left to
// give.
using SignalRef = struct PlatformSignal*;
SignalRef CreateSignal();
void RaiseSignal(SignalRef signal);
void ResetSignal(SignalRef signal);
// True once the signal is raised; false when |milliseconds| passed first.
bool WaitForSignal(SignalRef signal, unsigned milliseconds);
void DestroySignal(SignalRef signal);

// A lock between this process's threads for short sections; not recursive.
// In place of std::mutex, which MinGW's libstdc++ builds on its pthreads
// emulation (linked whole into the Windows stubs); the lower-case lock and
// unlock let std::lock_guard hold it. The system's lock lives in the
// object's own storage, so a Mutex needs no allocation and cannot fail.
class Mutex {
 public:
  Mutex();
  ~Mutex();
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock();
  void unlock();

 private:
  alignas(8) unsigned char storage_[48];
};

// Microseconds since the process's static initialisation, from a clock that
// never goes back.
unsigned long long MicrosecondsSinceStart();

}  // namespace nxo::platform
