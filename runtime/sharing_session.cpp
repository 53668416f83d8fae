#include "runtime/sharing_session.h"

#include <cstdlib>
#include <optional>

#include "cache/cache_room.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "support/trail.h"

namespace nxo::runtime {

namespace {

std::string JoinedClassPath(const std::vector<std::string>& entries) {
  std::string joined;
  for (const std::string& entry : entries) {
    if (!joined.empty()) joined.push_back(platform::PathListSeparator());
    joined += entry;
  }
  return joined;
}

std::string OptionsText(const StringList& options) {
  std::string text;
  for (std::size_t i = 0; i < options.Size(); ++i) text.append(options.View(i)).push_back('\n');
  return text;
}

// The mechanism of the runtime of |library|; kNone when sharing is not the
// launcher's to manage in this start.
SharingMechanism MechanismOf(const SharingInputs& inputs) {
  if (inputs.mode != config::ClassDataSharingMode::kAuto) return SharingMechanism::kNone;
  // The launcher's loader as the system class loader leaves the JVM nothing
  // of the application's to map, and has it warn on standard error at every
  // start that hands it an archive.
  if (inputs.launcher_loader_is_system) {
    NXO_TRAIL("cds", "the launcher's loader is the system class loader; no archive");
    return SharingMechanism::kNone;
  }
  const int feature = ReleaseFeatureVersion(ReadRuntimeRelease(inputs.library));
  NXO_TRAIL("cds", "runtime feature version %d", feature);
  return MechanismOfFeatureVersion(feature);
}

// The session the C runtime's exit reaches: an exit handler takes no
// argument, so the one session of the process that has work left for the
// exit is published here while it exists.
SharingSession* session_at_exit = nullptr;

void FinishSessionAtExit() {
  if (session_at_exit != nullptr) session_at_exit->JvmEnded();
}

}  // namespace

SharingSession::~SharingSession() {
  if (session_at_exit == this) session_at_exit = nullptr;
}

void SharingSession::FinishAtExit() {
  static bool registered = false;
  if (!registered) registered = std::atexit(FinishSessionAtExit) == 0;
  session_at_exit = this;
}

SharingRole SharingSession::RoleOfProcess(std::string& lists) {
  // A base archive's copy inherits the training start's environment: its
  // own variable decides first.
  const std::optional<std::string> base = platform::GetEnvironment(kBaseDumpVariable);
  if (base && !base->empty()) {
    lists = *base;
    return SharingRole::kBaseArchiveCopy;
  }
  const std::optional<std::string> training = platform::GetEnvironment(kTrainingVariable);
  if (training && !training->empty()) {
    lists = *training;
    return SharingRole::kTrainingStart;
  }
  lists.clear();
  return SharingRole::kOrdinaryStart;
}

void SharingSession::SetRole(SharingRole role, const std::string& lists) {
  role_ = role;
  role_lists_ = role == SharingRole::kOrdinaryStart ? std::string() : lists;
}

void SharingSession::Plan(const SharingInputs& inputs) {
  executable_ = inputs.executable;
  start_directory_ = inputs.start_directory;
  plan_ = SharingPlan();
  state_ = StateOfPlan();
  const SharingMechanism mechanism = MechanismOf(inputs);
  if (mechanism == SharingMechanism::kNone) return;
  // The archives live in the room's folder of this executable, checked to
  // be the user's own on the way in.
  cache::CacheRoom room;
  std::string directory;
  if (room.Open(inputs.cache_location) != cache::CacheStatus::kReady ||
      room.EnterFolder("cds", cache::ExecutableKey(inputs.executable), directory) != cache::CacheStatus::kReady) {
    NXO_TRAIL("cds", "the cache is not available; no archive");
    state_ = StateOfPlan();
    return;
  }
  // The key covers what the JVM checks an archive against: the class path
  // and the configured options among it.
  const std::string key = SharingKey(inputs.executable, inputs.library, JoinedClassPath(inputs.class_path),
                                     OptionsText(inputs.configured_options));
  const TrainingStep step =
      role_ == SharingRole::kBaseArchiveCopy ? TrainingStep::kBaseDump : TrainingStep::kBaseFirst;
  plan_ = PlanClassDataSharing(mechanism, directory, key, inputs.configured_options, role_lists_, step);
  if (!plan_.base_to_dump.empty()) {
    DumpBaseArchive(plan_, executable_, start_directory_);
    plan_ = PlanClassDataSharing(mechanism, directory, key, inputs.configured_options, role_lists_,
                                 TrainingStep::kTopOnly);
  }
  state_ = StateOfPlan();
}

SharingState SharingSession::StateOfPlan() const {
  if (plan_.dumps_base) return SharingState::kDumpingBase;
  if (!plan_.training_lists.empty()) return SharingState::kTraining;
  if (role_ != SharingRole::kOrdinaryStart) return SharingState::kNothingToTrain;
  if (!plan_.recorded_lists.empty()) return SharingState::kRecording;
  if (!plan_.archive.empty()) return SharingState::kMapping;
  return SharingState::kOff;
}

void SharingSession::BeforeJvm() { MarkArchivesInUse(plan_); }

void SharingSession::JvmCreated(const std::string& vm_info) {
  if (!plan_.archive.empty()) CheckArchiveTaken(plan_, vm_info);
}

void SharingSession::JvmEnded() { FinishSharingPlan(plan_, executable_, start_directory_); }

bool SharingSession::HasWorkAtExit() const {
  return !plan_.recorded_lists.empty() || !plan_.training_lists.empty() || !plan_.in_use_mark.empty();
}

}  // namespace nxo::runtime
