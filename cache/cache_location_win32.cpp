// Where the user's cache is on Windows: the local (not roaming) application
// data of the profile.
#include "cache/cache_room.h"
#include "platform/environment.h"

#include <optional>

namespace nxo::cache {

std::string UserCacheLocation() {
  std::string local = platform::GetEnvironment("LOCALAPPDATA").value_or("");
  while (!local.empty() && (local.back() == '\\' || local.back() == '/')) local.pop_back();
  return local;
}

}  // namespace nxo::cache
