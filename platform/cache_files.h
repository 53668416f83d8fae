// The user's private cache as the system sees it (used by cache/). Every
// check looks at the entry itself and never follows a link.
#pragma once

#include <string>

#include "platform/handles.h"

namespace nxo::platform {

enum class EntryKind { kDirectory, kFile };

// What the system says about one entry of the user's cache.
enum class PrivacyCheck {
  kPrivate,       // the user's own, of the expected kind, and nobody else may change it
  kMissing,       // nothing there
  kLink,          // a symbolic link (or another reparse point)
  kWrongKind,     // a file where a directory was expected, or anything else
  kNotOwned,      // another user owns it
  kOpenToOthers,  // its group or other users may write it or change its rights
  kUnknown,       // the system cannot tell
};
PrivacyCheck CheckPrivateEntry(const std::string& path, EntryKind kind);

// A directory above the cache: owned by the user or by the system's
// administrators, and not open for other users to replace what it holds
// (a world-writable directory must be sticky). Links along the way are
// followed: they were set up by whoever owns the directory that holds them.
PrivacyCheck CheckTrustedAncestor(const std::string& directory);

// Creates the one directory |directory| (its parent must exist), for the
// user alone. True when it exists afterwards, made now or before: the
// caller checks it with CheckPrivateEntry either way.
bool CreatePrivateDirectory(const std::string& directory);

// Creates the new file |path| for writing, for the user alone; an existing
// entry (a link too) makes it fail. Not inherited by started processes.
// Invalid on failure.
NativeHandle CreatePrivateFile(const std::string& path);

// An exclusive lock between processes on the file |path| (created for the
// user alone when missing), waited for up to |milliseconds|. Released by
// ReleaseFileLock, and by the system when the process ends, however it
// ends. Invalid when it was not taken in time or the file cannot be opened.
NativeHandle AcquireFileLock(const std::string& path, unsigned milliseconds);
void ReleaseFileLock(NativeHandle lock);

// Removes |directory| with the files and directories below it, at most
// |depth| levels down; a link is removed as itself, never followed. False
// when something is left.
bool RemoveDirectoryTree(const std::string& directory, int depth);

}  // namespace nxo::platform
