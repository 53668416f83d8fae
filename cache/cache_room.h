// The per-user cache room: the one place where the launcher keeps what it
// derives from an application and its runtime (class-data archives, jars
// unpacked from the payload), below "<user cache>/nxo/".
//
// Entries are keyed by content digest or by the executable's identity, so a
// key never names two different things. A file is published atomically
// (written under a private temporary name, then renamed into place), and
// starts that fill the room at the same time take its lock in turn. On every
// use each directory from the room's root down to the entry, and the entry
// itself, must be the user's own, no link, and writable by nobody else; the
// directories above the room must be held by the user or the system. Any
// fault makes the room (or the entry) "not available": the caller goes on
// without it, and the NXO_TRACE trail says why. Nothing here fails a start.
#pragma once

#include <string>
#include <string_view>

#include "platform/cache_files.h"
#include "platform/handles.h"
#include "support/function_ref.h"

namespace nxo::cache {

enum class CacheStatus {
  kReady,
  kNoLocation,   // the environment names no cache directory
  kRefused,      // an entry on the way is another user's, a link, or open to others
  kUnavailable,  // something could not be created, written or read
  kBusy,         // another start held the room's lock longer than this one waits
  kMismatch,     // a file's bytes are not those its key names
};

// A few words on |status| for the trail.
const char* CacheStatusText(CacheStatus status);

// The per-user cache directory of this target, without a trailing separator:
// %LOCALAPPDATA% on Windows; $XDG_CACHE_HOME when absolute, else
// $HOME/.cache, elsewhere. Empty when the environment names none.
std::string UserCacheLocation();

// Sixteen hex digits that name one executable by its full path: the folder
// of what the room keeps for that application.
std::string ExecutableKey(const std::string& executable_path);

// The 32 hex digits of an MD5 digest: the name of content-keyed entries.
std::string ContentKey(const unsigned char (&digest)[16]);

// Whether |name| is a plain file name the room may create: not empty, no
// separator or drive ("/", "\", ":"), no "..", no control character, and no
// trailing dot or space (which Windows drops).
bool IsPlainFileName(std::string_view name);

// The room's lock, which starts filling the room take in turn; released
// with the object and by the system when the process ends.
class CacheLock {
 public:
  CacheLock() = default;
  ~CacheLock() { Release(); }
  CacheLock(const CacheLock&) = delete;
  CacheLock& operator=(const CacheLock&) = delete;

  bool Held() const { return handle_ != platform::kInvalidHandle; }
  void Release();

 private:
  friend class CacheRoom;
  platform::NativeHandle handle_ = platform::kInvalidHandle;
};

class CacheRoom {
 public:
  // How long a start waits for another to finish filling the room.
  static constexpr unsigned kLockWaitMs = 10000;

  // Opens the room "<location>/nxo/": the directories above it must be
  // trusted, the root is made for the user alone where missing and must be
  // private.
  CacheStatus Open(const std::string& location);
  bool IsOpen() const { return !root_.empty(); }
  // The room's root, ending with a separator; empty while closed.
  const std::string& Root() const { return root_; }

  // "<root><area>/<key>/" (or "<root><area>/" for an empty key), made where
  // missing, with every directory from the root down checked.
  CacheStatus EnterFolder(std::string_view area, std::string_view key, std::string& folder) const;

  // Checks the file |path| below the room and each directory on the way.
  CacheStatus CheckFile(const std::string& path) const;

  // Takes the room's lock, waiting up to |milliseconds|.
  CacheStatus Lock(CacheLock& lock, unsigned milliseconds = kLockWaitMs) const;

  // Publishes |name| (a plain file name) in |folder| (one EnterFolder gave):
  // |write| fills a private temporary file, which is then renamed into
  // place. A file already there is replaced.
  CacheStatus Publish(const std::string& folder, std::string_view name,
                      FunctionRef<bool(platform::NativeHandle)> write) const;

  // Removes each folder directly below |area_folder| whose name |keep|
  // refuses, with what it holds: the bound on what one application keeps.
  void KeepOnly(const std::string& area_folder, FunctionRef<bool(std::string_view)> keep) const;

  // Holds the entry at |entry| (a path below the room, without a trailing
  // separator) in use while the handle stays open, at the latest until the
  // process ends: a shared lock on "<entry>.lock", made for the user alone
  // where missing and marked written now, so its age tells when the entry
  // was last used. The JVM opens what it is given lazily, so a start holds
  // what it uses for its whole life. Invalid when it cannot be held.
  platform::NativeHandle HoldInUse(const std::string& entry) const;

  // Takes the in-use lock of |entry| alone, when no running process holds it
  // and the lock file, where there is one, is the user's own: the caller may
  // then remove the entry, and releases the lock once it is gone. Invalid
  // otherwise, and the entry stays.
  static platform::NativeHandle TakeUnused(const std::string& entry);

  // "<entry>.lock", the in-use lock of |entry|.
  static std::string InUseLockOf(const std::string& entry);

 private:
  CacheStatus CheckWay(const std::string& path, platform::EntryKind last) const;

  std::string root_;
};

}  // namespace nxo::cache
