// How the Win32 files of the seam read a failed call's error code.
#pragma once

#include <windows.h>

namespace nxo::platform {

// Whether |error| says that the path names nothing (the file or a directory
// on the way is missing), rather than that it could not be reached.
inline bool NamesNothing(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

}  // namespace nxo::platform
