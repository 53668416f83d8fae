// Trees of files the launcher unpacks into the user's cache (a Java runtime
// carried in the payload): publishing a whole directory in one rename,
// permission bits, the times that say when a tree was last used, and the
// shared lock a running process holds on what it uses. The cache's own
// checks (ownership, links, rights) are in platform.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/handles.h"

namespace nxo::platform {

// Renames the directory |from| to |to| in one step. Fails, leaving both as
// they are, when |to| exists already: a tree another process published
// first is never replaced.
bool RenameDirectory(const std::string& from, const std::string& to);

// Gives the file |path| the permission bits |mode| (owner, group, others;
// read, write, execute). Where files carry no such bits, does nothing and
// succeeds.
bool SetFileMode(const std::string& path, unsigned mode);

// Sets the last-write time of the existing file |path| to now.
bool TouchFile(const std::string& path);

// Whole seconds since |path| (a file or directory, not followed when a
// link) was last written; nothing when it cannot be read, 0 for a time in
// the future.
std::optional<std::uint64_t> SecondsSinceWritten(const std::string& path);

// A shared lock between processes on the existing file |path|: any number
// of holders at once, while AcquireFileLock's exclusive lock waits (or,
// with no wait, fails). Waited for up to |milliseconds|; released by
// ReleaseFileLock and by the system when the process ends. Invalid when not
// taken.
NativeHandle AcquireSharedFileLock(const std::string& path, unsigned milliseconds);

}  // namespace nxo::platform
