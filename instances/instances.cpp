/*
 * Opens the shared table for the run and builds an InstanceState over it, then tears both down in
 * a fixed order. It also keeps a process-wide pointer to a state, takes the single-instance lock,
 * and passes the start of messaging on to whichever state is current.
 */
#include "instances/instances.h"

#include <atomic>
#include <cstdio>

#include "platform/instance_objects.h"
#include "support/format.h"

namespace nxo::instances {

namespace {

// Atomic, so any thread can read it without a lock. It stays null until SetCurrentInstanceState
// stores a state.
std::atomic<InstanceState*> current_state{nullptr};

}  // namespace

void InstanceGroup::Open(const std::string& appid) {
  // Closing first means a second Open releases the earlier state and mapping before mapping again.
  Close();
  // When the region cannot be opened, state_ stays null and the run has no instance features.
  if (!region_.Open(appid.empty() ? std::string() : MappingName(appid))) return;
  state_ = std::make_unique<InstanceState>(reinterpret_cast<InstanceTable*>(region_.Data()),
                                           &region_);
}

void InstanceGroup::Close() {
  if (state_ != nullptr && !state_->Stop()) {
    // The messaging thread is still inside a delivery: it keeps the state
    // and the table for the little that is left of the process.
    (void)state_.release();
    // region_ stays mapped as well, because the thread may still read the table.
    return;
  }
  // The state goes before the region is closed, so the messaging thread has ended before the table
  // is unmapped.
  state_.reset();
  region_.Close();
}

InstanceState* CurrentInstanceState() { return current_state.load(); }
void SetCurrentInstanceState(InstanceState* state) { current_state.store(state); }

bool SingleInstanceLock(const std::string& appid, const std::string& executable_path) {
  int error = 0;
  switch (platform::AcquireSingleInstanceLock(MutexName(appid, executable_path), error)) {
    case platform::SingleInstanceResult::kAcquired:
      return true;
    case platform::SingleInstanceResult::kHeldElsewhere:
      return false;
    case platform::SingleInstanceResult::kFailed:
      std::fputs(FormatText("CreateMutex error: %d\n", error).c_str(), stdout);
      std::fflush(stdout);
      return false;
  }
  // Reached only for a value outside the three enumerators.
  return false;
}

void StartMessaging(MessageReceiver* receiver) {
  InstanceState* state = CurrentInstanceState();
  // Without a current state this does nothing.
  if (state != nullptr) state->StartMessaging(receiver);
}

}  // namespace nxo::instances
