// What the running instances of one application share: a memory region,
// watches on each other's processes, the group's lock and pulse, and the
// single-instance lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/processes.h"

namespace nxo::platform {

// The 4096 bytes of memory that the running instances of one application
// share. Mapped until Close or destruction.
class SharedRegion {
 public:
  static constexpr std::size_t kSize = 4096;

  SharedRegion() = default;
  ~SharedRegion();
  SharedRegion(const SharedRegion&) = delete;
  SharedRegion& operator=(const SharedRegion&) = delete;

  // Creates, or opens when another process of this user already made it,
  // the region called |name| (zero-filled when new). An empty name gives the
  // running executable's own region, named after the executable file (its
  // path on Windows, its device and inode elsewhere). The region is the
  // user's alone: its name carries the user's identity, it is made closed
  // to everybody else, and one found made by somebody else is refused
  // (false, with the reason in the trail).
  bool Open(const std::string& name);
  void Close();
  unsigned char* Data() const { return data_; }

  // Serialises table updates among all processes sharing the region, and
  // among the threads of this one. A holder that dies releases it.
  void LockRegistration();
  void UnlockRegistration();

 private:
  unsigned char* data_ = nullptr;
  // The mapping handle on Windows; POSIX keeps none once the view is mapped.
  [[maybe_unused]] void* mapping_ = nullptr;
  void* registration_ = nullptr;  // platform-specific bookkeeping
};

// A handle on another process that tells whether it is still running (and,
// where the system allows, wakes the group when it ends).
class ProcessWatch {
 public:
  ProcessWatch() = default;
  ~ProcessWatch();
  ProcessWatch(const ProcessWatch&) = delete;
  ProcessWatch& operator=(const ProcessWatch&) = delete;

  bool Open(ProcessId id);
  bool IsOpen() const;
  // True while the process runs.
  bool IsRunning() const;
  void Close();

 private:
  friend class GroupObjects;
  void* handle_ = nullptr;  // platform-specific
};

// This process's hold on the group mutex and the group event of the running
// instances. Windows: unnamed objects made by the first owner and reached by
// handle duplication from the owner's process. Elsewhere: a process-shared
// robust mutex kept in |storage| of the shared region, and a futex on the
// group's pulse counter; the owner's end wakes the waiters too.
class GroupObjects {
 public:
  // Bytes of the shared region that the objects may need.
  static constexpr std::size_t kStorageSize = 64;

  GroupObjects() = default;
  ~GroupObjects();
  GroupObjects(const GroupObjects&) = delete;
  GroupObjects& operator=(const GroupObjects&) = delete;

  // Where the members find the objects: what the owner writes into the
  // shared table, one number for each object (0: not made). On Windows the
  // owner's own numbers for them, reached from its process; elsewhere the
  // objects live in the region, and a number only says that it was made.
  struct Address {
    std::int32_t mutex = 0;
    std::int32_t event = 0;
  };

  // Makes new objects, as the group's first owner. |storage| is
  // kStorageSize bytes of the shared region, 8-byte aligned.
  bool Create(unsigned char* storage);
  // Takes a hold on each object this process does not hold yet, at the
  // |address| that |owner| published.
  void Reach(const ProcessWatch& owner, const Address& address, unsigned char* storage);
  bool HoldsBoth() const { return mutex_ != nullptr && event_ != nullptr; }
  // The address this process publishes when it owns the group.
  Address Published() const;

  // Waits without limit for the group mutex; an owner that died holding it
  // hands it over. Unlock releases it.
  void Lock();
  void Unlock();

  // Releases the processes waiting at this moment and counts the pulse.
  void Pulse(std::int32_t* pulse_count);
  // Waits until |*pulse_count| differs from |last_seen| (returns at once
  // when it does already), or until |owner|, when open, ends.
  void WaitForPulse(std::int32_t* pulse_count, std::int32_t last_seen, ProcessWatch* owner);

  void Close();

 private:
  void* mutex_ = nullptr;  // platform-specific
  void* event_ = nullptr;  // platform-specific
};

enum class SingleInstanceResult { kAcquired, kHeldElsewhere, kFailed };

// Takes the lock called |name| that only one process of this user at a time
// can hold, waiting up to 100 ms for it. Other users' processes never hold
// it; a name somebody else took first does not keep this user's process
// from starting (kAcquired, with the reason in the trail). The holder keeps it until it ends; the
// system releases it then, whatever way the process ends. |error| receives
// the system's error code on kFailed.
SingleInstanceResult AcquireSingleInstanceLock(const std::string& name, int& error);

}  // namespace nxo::platform
