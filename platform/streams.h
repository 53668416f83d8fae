// The standard streams, files appended to, and commands fed through a pipe.
#pragma once

#include <string>

#include "platform/handles.h"

namespace nxo::platform {

enum class StandardStream { kOutput, kError };

// Opens |path| for writing at its end: created if missing, never truncated,
// every write appended even when others write to the file too. Not
// inherited by commands the launcher starts. Invalid on failure (a
// directory, no permission, a missing parent, a FIFO that nobody reads:
// nothing waits for a reader).
NativeHandle OpenAppendFile(const std::string& path);

// Starts |command_line| with its standard input fed from a new pipe and
// returns the pipe's write end, which only the launcher holds; invalid when
// the pipe cannot be made or the command cannot be started. The command
// gets nothing else of the launcher's: no console window and no other handle
// on Windows (an explicit inheritance list); on POSIX the command line is
// split like a shell's simple command (blanks, quotes, backslashes; no
// expansions), found through PATH, given /dev/null as its output and error,
// and put in a process group of its own, so that a terminal's Ctrl+C ends
// the application and leaves the command to read what is left.
NativeHandle StartPipedCommand(const std::string& command_line);

// A copy of what the process uses as |stream| now, kept so that it can be
// given back with RestoreStandardStream: a duplicate of the handle or
// descriptor, which lives on when the C runtime closes its own. Invalid when
// the stream is closed.
NativeHandle SaveStandardStream(StandardStream stream);

// Makes the C runtime's stdout or stderr write to |handle| (unbuffered
// unless |buffered|). Doing so may close the handle the runtime held for
// the stream and change what the system reports as the standard handle, so
// SetStandardHandle follows it.
void AttachRuntimeStream(StandardStream stream, NativeHandle handle, bool buffered);

// Makes |handle| the process's |stream| for the system, which started
// processes and the JVM inherit. True when the system reports |handle| as
// the stream afterwards; false means writes through the system's standard
// handle do not reach |handle|.
bool SetStandardHandle(StandardStream stream, NativeHandle handle);

// Gives |stream| back the handle SaveStandardStream returned, which the
// stream then owns.
void RestoreStandardStream(StandardStream stream, NativeHandle saved);

}  // namespace nxo::platform
