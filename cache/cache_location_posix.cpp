// Where the user's cache is on Linux: the XDG base directory rule.
#include "cache/cache_room.h"
#include "platform/environment.h"

#include <optional>

namespace nxo::cache {

std::string UserCacheLocation() {
  const std::optional<std::string> xdg = platform::GetEnvironment("XDG_CACHE_HOME");
  if (xdg && !xdg->empty() && (*xdg)[0] == '/') return *xdg;
  const std::optional<std::string> home = platform::GetEnvironment("HOME");
  if (home && !home->empty() && (*home)[0] == '/') return *home + "/.cache";
  return std::string();
}

}  // namespace nxo::cache
