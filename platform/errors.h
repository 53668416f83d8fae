// The system's own words for why the last operation failed.
#pragma once

#include <string>

namespace nxo::platform {

// The system's text for the last library or system error, with "%1"
// replaced by |insert|; empty when the system has none.
std::string LastErrorText(const std::string& insert);

// The system's reason why the last file or process operation of the calling
// thread failed ("Permission denied", "Is a directory", "Access is
// denied."), one line without a line break; call it right after the
// failure, before anything else can change the system's error state.
std::string LastOperationErrorText();

}  // namespace nxo::platform
