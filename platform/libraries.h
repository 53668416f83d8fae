// Shared libraries loaded at run time.
#pragma once

#include <string>

namespace nxo::platform {

using LibraryHandle = void*;

LibraryHandle LoadSharedLibrary(const std::string& path);
void* FindSymbol(LibraryHandle library, const char* name);
void FreeSharedLibrary(LibraryHandle library);


// Keeps the system from asking the user about a missing disk or an
// unopenable file while libraries load; nothing where it never asks.
void SuppressErrorDialogs();

}  // namespace nxo::platform
