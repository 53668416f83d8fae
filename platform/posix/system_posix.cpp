// POSIX implementation of the rest of the seam: environment, registry,
// libraries, command line, resources, threads, processes and the clock.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

#include "platform/environment.h"
#include "platform/errors.h"
#include "platform/executable.h"
#include "platform/files.h"
#include "platform/libraries.h"
#include "platform/message_box.h"
#include "platform/processes.h"
#include "platform/registry.h"
#include "platform/threads.h"
#include "platform/wildcard.h"
#include "support/text.h"

namespace nxo::platform {

// ---- Environment ----------------------------------------------------------

std::optional<std::string> GetEnvironment(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

bool PutEnvironment(const std::string& assignment) {
  std::string::size_type equals = assignment.find('=');
  if (equals == std::string::npos || equals == 0) return false;
  std::string name = assignment.substr(0, equals);
  std::string value = assignment.substr(equals + 1);
  if (value.empty()) return ::unsetenv(name.c_str()) == 0;
  return ::setenv(name.c_str(), value.c_str(), 1) == 0;
}

bool PutEnvironmentUtf8(const std::string& assignment) {
  return PutEnvironment(Utf8ToAnsi(assignment));
}

// ---- Registry -----------------------------------------------------------

bool ListRegistrySubkeys(RegistryRoot, const std::string&, std::vector<std::string>&) {
  return false;
}

bool ReadRegistryValue(RegistryRoot, const std::string&, const std::string&, RegistryValue&) {
  return false;  // no registry here
}

// ---- Libraries ----------------------------------------------------------

namespace {
// Per thread, as the system's own last error is. A plain buffer: a
// thread_local with a destructor would need the C++ runtime's thread-exit
// machinery. Longer messages are cut, which only shortens a report.
thread_local char last_library_error[2048];
}

LibraryHandle LoadSharedLibrary(const std::string& path) {
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
  if (handle == nullptr) {
    const char* error = ::dlerror();
    const std::size_t length =
        std::string_view(error != nullptr ? error : "").copy(last_library_error, sizeof last_library_error - 1);
    last_library_error[length] = '\0';
  }
  return handle;
}

void* FindSymbol(LibraryHandle library, const char* name) { return ::dlsym(library, name); }

void FreeSharedLibrary(LibraryHandle library) {
  if (library != nullptr) ::dlclose(library);
}

std::string LastSystemErrorText() { return std::string(last_library_error); }

std::string LastOperationErrorText() {
  const int error = errno;
  if (error == 0) return "unknown reason";
  char buffer[256];
  // The GNU variant returns the text, in |buffer| or a static string.
  const char* text = ::strerror_r(error, buffer, sizeof buffer);
  return text != nullptr ? std::string(text) : "error " + std::to_string(error);
}

void SuppressErrorDialogs() {}

// ---- Command line ---------------------------------------------------------

namespace {

bool NeedsQuotes(const std::string& argument) {
  // Wildcards are quoted too: the shell has already expanded what it meant
  // to, so what is left is literal unless the launcher is told to expand all.
  return argument.empty() || argument.find_first_of(" \t\"*?") != std::string::npos;
}

// Quotes one argument so that the Windows-style splitter reads it back:
// backslashes double only where a double quote follows them.
std::string QuoteArgument(const std::string& argument) {
  if (!NeedsQuotes(argument)) return argument;
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, '\\');
  out.push_back('"');
  return out;
}

}  // namespace

std::string ProcessCommandLine() {
  std::string raw;
  if (!ReadWholeFile("/proc/self/cmdline", raw)) return std::string();
  std::string line;
  std::size_t start = 0;
  while (start < raw.size()) {
    std::size_t end = raw.find('\0', start);
    if (end == std::string::npos) end = raw.size();
    if (start > 0) line.push_back(' ');
    line += QuoteArgument(raw.substr(start, end - start));
    start = end + 1;
  }
  return line;
}

}  // namespace nxo::platform

// ---- Resources, messages, threads and processes ------------------------

#include <pthread.h>
#include <sys/resource.h>

#include <cstdio>

namespace nxo::platform {

bool LoadStringResource(unsigned, std::u16string&) { return false; }

void ShowWarningBox(const std::string& text, const std::string& caption, void*) {
  std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
  std::fflush(stderr);
}

bool IsConsoleSubsystemImage() { return false; }

namespace {

struct ThreadStart {
  ThreadProcedure procedure;
  void* argument;
  unsigned result;
};

void* ThreadTrampoline(void* raw) {
  ThreadStart* start = static_cast<ThreadStart*>(raw);
  start->result = start->procedure(start->argument);
  return nullptr;
}

// The first thread's stack limit, which the new thread gets too, so that code
// runs alike on either.
std::size_t FirstThreadStackSize() {
  struct rlimit limit;
  if (::getrlimit(RLIMIT_STACK, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      limit.rlim_cur >= static_cast<rlim_t>(PTHREAD_STACK_MIN))
    return static_cast<std::size_t>(limit.rlim_cur);
  return 8u << 20;
}

}  // namespace

unsigned RunOnNewThread(ThreadProcedure procedure, void* argument) {
  ThreadStart start{procedure, argument, 0};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, FirstThreadStackSize());
  pthread_t thread;
  int created = pthread_create(&thread, &attributes, ThreadTrampoline, &start);
  if (created != 0) created = pthread_create(&thread, nullptr, ThreadTrampoline, &start);
  pthread_attr_destroy(&attributes);
  if (created != 0) return procedure(argument);
  pthread_join(thread, nullptr);
  return start.result;
}

}  // namespace nxo::platform

// ---- Launch support -------------------------------------------------------

namespace nxo::platform {

std::optional<bool> ProcessIsElevated() {
  // The superuser is what an elevated process is elsewhere.
  return ::geteuid() == 0;
}

void PrepareWindowControls() {}

// ---- Signals and clock ------------------------------------------------------

// A signal is a flag under a mutex, with a condition variable on the
// monotonic clock so that a change of the system time cannot stretch a wait.
struct PlatformSignal {
  pthread_mutex_t lock;
  pthread_cond_t raised_changed;
  bool raised = false;
};

SignalRef CreateSignal() {
  auto* signal = new (std::nothrow) PlatformSignal;
  if (signal == nullptr) return nullptr;
  pthread_condattr_t attributes;
  ::pthread_condattr_init(&attributes);
  ::pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
  const bool made = ::pthread_mutex_init(&signal->lock, nullptr) == 0 &&
                    ::pthread_cond_init(&signal->raised_changed, &attributes) == 0;
  ::pthread_condattr_destroy(&attributes);
  if (!made) {
    delete signal;
    return nullptr;
  }
  return signal;
}

void RaiseSignal(SignalRef signal) {
  ::pthread_mutex_lock(&signal->lock);
  signal->raised = true;
  ::pthread_cond_broadcast(&signal->raised_changed);
  ::pthread_mutex_unlock(&signal->lock);
}

void ResetSignal(SignalRef signal) {
  ::pthread_mutex_lock(&signal->lock);
  signal->raised = false;
  ::pthread_mutex_unlock(&signal->lock);
}

bool WaitForSignal(SignalRef signal, unsigned milliseconds) {
  timespec deadline;
  ::clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += static_cast<time_t>(milliseconds / 1000);
  deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  ::pthread_mutex_lock(&signal->lock);
  int waited = 0;
  while (!signal->raised && waited == 0) {
    waited = ::pthread_cond_timedwait(&signal->raised_changed, &signal->lock, &deadline);
  }
  const bool raised = signal->raised;
  ::pthread_mutex_unlock(&signal->lock);
  return raised;
}

void DestroySignal(SignalRef signal) {
  if (signal == nullptr) return;
  // A raiser may still be leaving its critical section: once the lock has
  // been ours, nothing touches the signal any more.
  ::pthread_mutex_lock(&signal->lock);
  ::pthread_mutex_unlock(&signal->lock);
  ::pthread_cond_destroy(&signal->raised_changed);
  ::pthread_mutex_destroy(&signal->lock);
  delete signal;
}

static_assert(sizeof(pthread_mutex_t) <= 48 && alignof(pthread_mutex_t) <= 8);

namespace {
pthread_mutex_t* NativeMutex(unsigned char* storage) {
  return std::launder(reinterpret_cast<pthread_mutex_t*>(storage));
}
}  // namespace

Mutex::Mutex() { ::pthread_mutex_init(new (storage_) pthread_mutex_t, nullptr); }
Mutex::~Mutex() { ::pthread_mutex_destroy(NativeMutex(storage_)); }
void Mutex::lock() { ::pthread_mutex_lock(NativeMutex(storage_)); }
void Mutex::unlock() { ::pthread_mutex_unlock(NativeMutex(storage_)); }

namespace {

unsigned long long MonotonicMicroseconds() {
  timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<unsigned long long>(now.tv_sec) * 1000000ULL +
         static_cast<unsigned long long>(now.tv_nsec) / 1000ULL;
}

const unsigned long long microseconds_at_start = MonotonicMicroseconds();

}  // namespace

unsigned long long MicrosecondsSinceStart() { return MonotonicMicroseconds() - microseconds_at_start; }

}  // namespace nxo::platform
