// The running executable: its file, its command line and the resources
// built into it.
#pragma once

#include <cstddef>
#include <string>

namespace nxo::platform {

// The running executable's full path (the module file name).
std::string ModuleFileName();

// A path that opens the running executable's file: its full path, or where
// that is too long for the system to open or to tell (Linux: PATH_MAX and
// beyond), the system's own name for the file (/proc/self/exe), which this
// process and the JVM in it can open. Empty when the file cannot be reached.
std::string ModuleImagePath();

// The process's command line as one text, the program name first. On Windows
// GetCommandLineA; elsewhere the arguments are joined and quoted so that the
// launcher's splitter gives every argument back unchanged.
std::string ProcessCommandLine();

// The string with |id| from the executable's own English string table, as
// wide text. False when the platform has no such resources or the string is
// missing.
bool LoadStringResource(unsigned id, std::u16string& text);

// True for a Windows executable built (or packed) as a console program: the
// system gave it the console's or its caller's standard streams, and its
// messages belong there rather than in a box. False elsewhere, where there
// are no boxes to choose against.
bool IsConsoleSubsystemImage();

// The bytes of the executable's data resource |id| (raw bytes), which
// stay mapped for the life of the process. False where there is none, and
// always on platforms without resources.
bool FindDataResource(unsigned id, const unsigned char*& data, std::size_t& size);

}  // namespace nxo::platform
