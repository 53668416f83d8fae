// POSIX implementation of the running-instance services (Linux): a POSIX
// shared-memory object as the region, flock for registration, pid plus start
// time for identity, a robust process-shared mutex and a futex for the group,
// a pidfd watcher for the owner's end, and flock on a shared-memory object as
// the single-instance lock. Every object is the user's own.
#include <fcntl.h>
#include <linux/futex.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/files.h"
#include "platform/instance_objects.h"
#include "platform/processes.h"
#include "platform/threads.h"
#include "support/trail.h"

namespace nxo::platform {

ProcessId CurrentProcessId() { return static_cast<ProcessId>(::getpid()); }

std::uint32_t ProcessLifeStamp(ProcessId id) {
  if (id <= 0) return 0;
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(id));
  std::string stat;
  if (!ReadWholeFile(path, stat)) return 0;
  // The command name may hold spaces and parentheses: fields follow the last ")".
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return 0;
  const char state = stat[close + 2];
  if (state == 'Z' || state == 'X' || state == 'x') return 0;
  // Field 3 is the state; the start time (in clock ticks since boot) is field 22.
  std::size_t at = close + 2;
  for (int field = 3; field < 22; ++field) {
    at = stat.find(' ', at);
    if (at == std::string::npos) return 0;
    ++at;
  }
  const unsigned long long start = std::strtoull(stat.c_str() + at, nullptr, 10);
  const auto stamp = static_cast<std::uint32_t>(start ^ (start >> 32));
  return stamp != 0 ? stamp : 1;
}

bool ProcessStampsTellReuse() { return true; }

// ---- Shared region -----------------------------------------------------------

namespace {

struct RegionLock {
  int fd = -1;
  Mutex threads;  // flock is per open file: it does not order our own threads
};

// Every name this user's instances share starts with the user's id: another
// user's copies of the same application (or of one installed for everybody)
// form a group of their own and never meet these.
std::string UserPrefix() {
  char prefix[32];
  std::snprintf(prefix, sizeof prefix, "u%lu.", static_cast<unsigned long>(::geteuid()));
  return prefix;
}

// "/" begins a shared-memory name and may appear nowhere else in it.
std::string SharedMemoryName(const std::string& name) {
  if (!name.empty()) {
    std::string flat = UserPrefix() + name;
    for (char& c : flat)
      if (c == '/') c = '.';
    return "/" + flat;
  }
  struct stat info;
  if (::stat("/proc/self/exe", &info) != 0) return "";
  char own[96];
  std::snprintf(own, sizeof own, "nxo.%llx.%llx.nxo.mapping",
                static_cast<unsigned long long>(info.st_dev),
                static_cast<unsigned long long>(info.st_ino));
  return "/" + UserPrefix() + own;
}

// Opens the shared-memory object |shm_name|, making it when it does not
// exist; -1 unless it is this user's own.
int OpenOwnSharedObject(const std::string& shm_name) {
  // Made by this call, the object is this user's and nobody else's.
  int fd = ::shm_open(shm_name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  if (errno != EEXIST) {
    NXO_TRAIL("instances", "%s cannot be made: error %d", shm_name.c_str(), errno);
    return -1;
  }
  // Made earlier: used only when it is this user's own and closed to
  // everybody else. Anybody can make a name in the shared directory first,
  // and what other processes write into the table is trusted.
  fd = ::shm_open(shm_name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0);
  if (fd < 0) {
    NXO_TRAIL("instances", "%s refused: it cannot be opened (error %d), someone else made it",
              shm_name.c_str(), errno);
    return -1;
  }
  struct stat info;
  if (::fstat(fd, &info) != 0) {
    ::close(fd);
    return -1;
  }
  if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
    NXO_TRAIL("instances", "%s refused: owned by uid %lu with mode %03o, not this user's own",
              shm_name.c_str(), static_cast<unsigned long>(info.st_uid),
              static_cast<unsigned>(info.st_mode & 07777));
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

SharedRegion::~SharedRegion() { Close(); }

bool SharedRegion::Open(const std::string& name) {
  Close();
  const std::string shm_name = SharedMemoryName(name);
  if (shm_name.empty()) return false;
  const int fd = OpenOwnSharedObject(shm_name);
  if (fd < 0) return false;
  struct stat info;
  // Growing to the same size from two processes at once keeps the zeros.
  if (::fstat(fd, &info) != 0 ||
      (static_cast<std::size_t>(info.st_size) < kSize && ::ftruncate(fd, kSize) != 0)) {
    ::close(fd);
    return false;
  }
  void* view = ::mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (view == MAP_FAILED) {
    ::close(fd);
    return false;
  }
  data_ = static_cast<unsigned char*>(view);
  auto* lock = new RegionLock;
  lock->fd = fd;
  registration_ = lock;
  return true;
}

void SharedRegion::Close() {
  if (data_ != nullptr) ::munmap(data_, kSize);
  data_ = nullptr;
  auto* lock = static_cast<RegionLock*>(registration_);
  if (lock != nullptr) {
    ::close(lock->fd);
    delete lock;
  }
  registration_ = nullptr;
}

void SharedRegion::LockRegistration() {
  auto* lock = static_cast<RegionLock*>(registration_);
  if (lock == nullptr) return;
  lock->threads.lock();
  while (::flock(lock->fd, LOCK_EX) != 0 && errno == EINTR) {
  }
}

void SharedRegion::UnlockRegistration() {
  auto* lock = static_cast<RegionLock*>(registration_);
  if (lock == nullptr) return;
  ::flock(lock->fd, LOCK_UN);
  lock->threads.unlock();
}

// ---- Futex ------------------------------------------------------------------

namespace {

void FutexWakeAll(std::int32_t* word) {
  ::syscall(SYS_futex, word, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

void FutexWait(std::int32_t* word, std::int32_t expected) {
  ::syscall(SYS_futex, word, FUTEX_WAIT, expected, nullptr, nullptr, 0);
}

// Counts a pulse and wakes every waiter on the counter. The count comes
// first: a waiter that has not gone to sleep yet then finds it changed.
void CountAndWake(std::int32_t* pulse_count) {
  std::atomic_ref<std::int32_t>(*pulse_count).fetch_add(1, std::memory_order_acq_rel);
  FutexWakeAll(pulse_count);
}

// The open pidfd of a watched process and, once armed, the thread that
// pulses the group when it ends.
struct Watch {
  int pidfd = -1;
  int cancel = -1;  // eventfd that stops the thread
  std::int32_t* pulse_count = nullptr;
  bool waker_started = false;
  pthread_t waker{};
};

// The body of a watch's thread: pulses the group once the watched process
// ends, unless the watch is closed first.
void* WakeOnProcessEnd(void* raw) {
  const Watch& watch = *static_cast<const Watch*>(raw);
  pollfd fds[2] = {{watch.pidfd, POLLIN, 0}, {watch.cancel, POLLIN, 0}};
  while (::poll(fds, 2, -1) < 0 && errno == EINTR) {
  }
  if ((fds[0].revents & POLLIN) != 0 && (fds[1].revents & POLLIN) == 0) CountAndWake(watch.pulse_count);
  return nullptr;
}

}  // namespace

// ---- Process watch -------------------------------------------------------------

ProcessWatch::~ProcessWatch() { Close(); }

bool ProcessWatch::Open(ProcessId id) {
  Close();
  const long pidfd = ::syscall(SYS_pidfd_open, static_cast<pid_t>(id), 0);
  if (pidfd < 0) return false;
  ::fcntl(static_cast<int>(pidfd), F_SETFD, FD_CLOEXEC);
  auto* watch = new Watch;
  watch->pidfd = static_cast<int>(pidfd);
  handle_ = watch;
  return true;
}

bool ProcessWatch::IsOpen() const { return handle_ != nullptr; }

bool ProcessWatch::IsRunning() const {
  const auto* watch = static_cast<const Watch*>(handle_);
  if (watch == nullptr) return false;
  // A pidfd becomes readable when its process has ended.
  pollfd ended{watch->pidfd, POLLIN, 0};
  return ::poll(&ended, 1, 0) == 0;
}

void ProcessWatch::Close() {
  auto* watch = static_cast<Watch*>(handle_);
  if (watch == nullptr) return;
  if (watch->waker_started) {
    const std::uint64_t stop = 1;
    if (::write(watch->cancel, &stop, sizeof stop) < 0) {
    }
    ::pthread_join(watch->waker, nullptr);
  }
  if (watch->cancel >= 0) ::close(watch->cancel);
  ::close(watch->pidfd);
  delete watch;
  handle_ = nullptr;
}

// ---- Group objects -------------------------------------------------------------

GroupObjects::~GroupObjects() { Close(); }

bool GroupObjects::Create(unsigned char* storage) {
  static_assert(sizeof(pthread_mutex_t) <= kStorageSize);
  auto* mutex = reinterpret_cast<pthread_mutex_t*>(storage);
  pthread_mutexattr_t attributes;
  if (::pthread_mutexattr_init(&attributes) != 0) return false;
  ::pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
  ::pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
  const bool made = ::pthread_mutex_init(mutex, &attributes) == 0;
  ::pthread_mutexattr_destroy(&attributes);
  if (!made) return false;
  mutex_ = mutex;
  event_ = storage;  // the pulse counter is the event; this marks it held
  return true;
}

void GroupObjects::Reach(const ProcessWatch&, const Address& address, unsigned char* storage) {
  // Both live in the region (the mutex in |storage|, the event is the pulse
  // counter): a published number only says that the owner made them.
  if (mutex_ == nullptr && address.mutex != 0) mutex_ = storage;
  if (event_ == nullptr && address.event != 0) event_ = this;
}

GroupObjects::Address GroupObjects::Published() const {
  return Address{mutex_ != nullptr ? 1 : 0, event_ != nullptr ? 1 : 0};
}

void GroupObjects::Lock() {
  auto* mutex = static_cast<pthread_mutex_t*>(mutex_);
  if (mutex == nullptr) return;
  if (::pthread_mutex_lock(mutex) == EOWNERDEAD) {
    // The holder died while claiming the slot; the claim is complete or
    // harmless either way, so the mutex is simply made usable again.
    ::pthread_mutex_consistent(mutex);
  }
}

void GroupObjects::Unlock() {
  auto* mutex = static_cast<pthread_mutex_t*>(mutex_);
  if (mutex != nullptr) ::pthread_mutex_unlock(mutex);
}

void GroupObjects::Pulse(std::int32_t* pulse_count) { CountAndWake(pulse_count); }

void GroupObjects::WaitForPulse(std::int32_t* pulse_count, std::int32_t last_seen,
                                ProcessWatch* owner) {
  // Once per watched owner, a thread that pulses the group when the owner
  // ends, so that waiters wake to take over without polling.
  if (owner != nullptr && owner->handle_ != nullptr) {
    auto* watch = static_cast<Watch*>(owner->handle_);
    if (!watch->waker_started && watch->cancel < 0) {  // one attempt per watch
      watch->cancel = ::eventfd(0, EFD_CLOEXEC);
      if (watch->cancel >= 0) {
        watch->pulse_count = pulse_count;
        watch->waker_started = ::pthread_create(&watch->waker, nullptr, WakeOnProcessEnd, watch) == 0;
      }
    }
  }
  if (std::atomic_ref<std::int32_t>(*pulse_count).load(std::memory_order_acquire) != last_seen)
    return;
  FutexWait(pulse_count, last_seen);
}

void GroupObjects::Close() {
  mutex_ = nullptr;
  event_ = nullptr;
}

// ---- Single-instance lock ----------------------------------------------------

namespace {

// A shared-memory name holds at most NAME_MAX bytes and no "/" after the
// first; longer names keep their start and a hash of the whole.
std::string LockObjectName(const std::string& name) {
  constexpr std::size_t kLimit = NAME_MAX - 1;
  std::string flat = UserPrefix() + name;
  for (char& c : flat)
    if (c == '/') c = '.';
  if (flat.size() > kLimit) {
    std::uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : flat) hash = (hash ^ c) * 1099511628211ull;
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, ".%016llx", static_cast<unsigned long long>(hash));
    flat = flat.substr(0, kLimit - std::strlen(suffix)) + suffix;
  }
  return "/" + flat;
}

}  // namespace

SingleInstanceResult AcquireSingleInstanceLock(const std::string& name, int& error) {
  // A lock on a shared-memory object of this user's own is the lock: the
  // kernel releases it however the process ends. Not an abstract socket
  // name, which any user may bind first.
  const std::string object = LockObjectName(name);
  const int fd = OpenOwnSharedObject(object);
  if (fd < 0) {
    // Somebody else made it first, to keep this user's copies from
    // starting: they start, without the lock.
    NXO_TRAIL("instances", "single-instance lock %s unavailable: running without it", object.c_str());
    return SingleInstanceResult::kAcquired;
  }
  // Up to 100 ms for a holder that is just ending.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
      return SingleInstanceResult::kAcquired;  // fd stays open until the process ends
    if (errno != EWOULDBLOCK && errno != EINTR) {
      error = errno;
      ::close(fd);
      return SingleInstanceResult::kFailed;
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    const timespec pause{0, 10 * 1000 * 1000};
    ::nanosleep(&pause, nullptr);
  }
  ::close(fd);
  return SingleInstanceResult::kHeldElsewhere;
}

}  // namespace nxo::platform
