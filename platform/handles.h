// Files and pipes held by the system's own handle.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nxo::platform {

// A file or pipe as the system knows it: a HANDLE on Windows, a descriptor
// elsewhere. Wide enough for either, so Java code can hold one in a long.
using NativeHandle = std::intptr_t;
inline constexpr NativeHandle kInvalidHandle = -1;

// Writes all of |length| bytes; false when the system refused some.
bool WriteToHandle(NativeHandle handle, const void* bytes, std::size_t length);
void CloseNativeHandle(NativeHandle handle);

}  // namespace nxo::platform
