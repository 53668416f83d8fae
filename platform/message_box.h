// Messages for the user where there is no console to carry them.
#pragma once

#include <string>

namespace nxo::platform {

// Shows a warning box in front of every window, owned by |owner| or by no
// window, and returns when it has been dismissed. Where there are no message
// boxes the text goes to standard error as "caption: text".
void ShowWarningBox(const std::string& text, const std::string& caption, void* owner);

// Readies the system's window controls (their visual style) before the first
// box or window; nothing where there is nothing to ready.
void PrepareWindowControls();

}  // namespace nxo::platform
