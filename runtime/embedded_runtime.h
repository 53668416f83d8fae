// The Java runtime carried inside the payload ("nxo pack --runtime-layout
// inside"). It is unpacked once into the user's cache room, as
// "<room>/runtimes/<digest>/", where the digest (the packer's MD5 over the
// runtime's tree) names the content: every executable that carries the same
// runtime shares one copy.
//
// - Publishing: the tree is unpacked under the room's lock into a private
//   "<digest>.<pid>.part" directory, checked against the digest, completed
//   by a marker file written last, and renamed into place, so that starts
//   at the same time leave one whole copy and never use half of one.
// - Later starts check it cheaply: the marker holds the record, every file
//   has its recorded size and was written no later than the marker, and
//   every directory and file is the user's own and open to nobody else. A
//   copy that fails is removed and unpacked anew.
// - Bounds: a running process holds a shared lock on "<digest>.lock", whose
//   time says when the copy was last started; copies whose lock nobody
//   holds and that no start has touched for the configured days go.
#pragma once

#include <string>
#include <utility>

#include "config/launch_config.h"
#include "platform/handles.h"

namespace nxo::runtime {

enum class EmbeddedRuntimeState {
  kAbsent,  // the payload carries no runtime
  kReady,   // the copy below Home() is whole and checked
  kFailed,  // it could not be unpacked or checked: see FailedDirectory()
};

class EmbeddedRuntime {
 public:
  EmbeddedRuntime() = default;
  ~EmbeddedRuntime();
  EmbeddedRuntime(const EmbeddedRuntime&) = delete;
  EmbeddedRuntime& operator=(const EmbeddedRuntime&) = delete;
  // Moving hands the hold on the copy over (a search started anew).
  EmbeddedRuntime(EmbeddedRuntime&& other) noexcept { *this = std::move(other); }
  EmbeddedRuntime& operator=(EmbeddedRuntime&& other) noexcept;

  // Makes sure the runtime that |config|'s payload carries has a checked
  // copy in the cache room below |cache_location|, unpacking it when there
  // is none, and holds it in use until the object goes. Also removes other
  // runtimes unused for the configured days. Runs once; later calls return
  // the first outcome.
  EmbeddedRuntimeState Prepare(const config::LaunchConfig& config, const std::string& cache_location);

  EmbeddedRuntimeState State() const { return state_; }
  // The runtime's home, ending with "/", once kReady.
  const std::string& Home() const { return home_; }
  // The cache directory it was to go to (or the cache location when the
  // room itself is not available), once kFailed.
  const std::string& FailedDirectory() const { return failed_directory_; }
  // The module of the runtime's image that holds the support classes of this
  // very executable, once kReady; "" when its image holds none.
  const std::string& SupportModule() const { return support_module_; }

 private:
  bool prepared_ = false;
  EmbeddedRuntimeState state_ = EmbeddedRuntimeState::kAbsent;
  std::string home_;
  std::string failed_directory_;
  std::string support_module_;
  platform::NativeHandle in_use_ = platform::kInvalidHandle;
};

}  // namespace nxo::runtime
