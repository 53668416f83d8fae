// The launcher's own splash window.
#pragma once

#include <cstdint>
#include <string>

namespace nxo::platform {

//
// The launcher's own splash: a borderless window centred on the primary
// screen that shows one picture. It belongs to the thread that opens it,
// which then runs its event loop; other threads reach it only through the
// requests below, which are handed to that thread (a timer set from another
// thread would not belong to the window's thread).

using SplashPicture = void*;
using SplashWindowRef = void*;

// The executable's bitmap resource |id|; null where there is none, and always
// on platforms without resources.
SplashPicture LoadBitmapResource(unsigned id);

// A picture of |width| x |height| pixels, rows from the top, each pixel
// 0x00RRGGBB. Null when it cannot be made.
SplashPicture MakeSplashPicture(int width, int height, const std::uint32_t* pixels);
void FreeSplashPicture(SplashPicture picture);

// Creates the window on the calling thread, sized to the picture and placed
// at ((screen width - width) / 2, (screen height - height) / 2) in signed
// division, shows it and paints it once. An empty |title| gives a tool
// window that stays off the taskbar; a title gives a taskbar entry with it.
// Null when there is no screen or the window cannot be made.
SplashWindowRef OpenSplashWindow(SplashPicture picture, const std::string& title);

// Runs the window's event loop on the thread that opened it until the window
// is closed: by its timer, a key press, or a close request. Mouse clicks and
// system keys do nothing.
void RunSplashWindow(SplashWindowRef window);

// Frees what the closed window still holds, once no thread can reach it.
void ReleaseSplashWindow(SplashWindowRef window);

// The system's handle of the window, as owner for message boxes.
void* SplashWindowSystemHandle(SplashWindowRef window);

// From any thread: cancels the window's close timer and, for a delay of 0 or
// more, starts it with that many milliseconds.
void ForwardSplashTimer(SplashWindowRef window, int milliseconds);

// From any thread: asks the window to close.
void PostSplashClose(SplashWindowRef window);

}  // namespace nxo::platform
