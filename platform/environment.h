// The process environment and the text encoding it runs with.
#pragma once

#include <optional>
#include <string>

namespace nxo::platform {

std::optional<std::string> GetEnvironment(const std::string& name);

// Puts "NAME=value" into the environment as the C runtime's _putenv does: the
// runtime's copy and the process environment both change, and "NAME=" removes
// the variable.
bool PutEnvironment(const std::string& assignment);

// The same for an assignment in UTF-8: through the wide environment on
// Windows, so that no character is lost to the ANSI code page (the runtime
// reads the wide one), in the locale's encoding elsewhere.
bool PutEnvironmentUtf8(const std::string& assignment);

// Appends |directory| to the PATH variable, after the platform's list
// separator (so that libraries a loaded library needs are found there).
bool AppendToSearchPath(const std::string& directory);

// True when the process's ANSI code page is UTF-8, which the C runtime's
// locale cannot express (Windows with a UTF-8 activeCodePage manifest). On
// POSIX the C library's multibyte functions follow the locale, UTF-8 or not.
bool AnsiCodePageIsUtf8();

}  // namespace nxo::platform
