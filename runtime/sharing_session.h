// Class-data sharing for one process, in one place: which part the process
// plays (an ordinary start, the training start an earlier start left
// behind, or the copy that dumps a training start's base archive), the plan
// for its JVM, and what is left to do once the JVM exists and once it has
// ended. The launcher only asks it; see class_data_sharing.h for the
// mechanisms themselves.
#pragma once

#include <string>
#include <vector>

#include "config/keys.h"
#include "support/string_list.h"
#include "runtime/class_data_sharing.h"

namespace nxo::runtime {

// The part this process plays, decided by its environment.
enum class SharingRole {
  kOrdinaryStart,    // runs the application
  kTrainingStart,    // kTrainingVariable names the lists it trains from
  kBaseArchiveCopy,  // kBaseDumpVariable names the lists it dumps
};

// What the session does in this process.
enum class SharingState {
  kOff,             // nothing: no mechanism, no cache, or the configuration decides
  kMapping,         // hands the JVM published archives
  kRecording,       // records the loaded classes for a training start (maybe over a base archive)
  kTraining,        // a training start: the JVM writes the archive at exit
  kDumpingBase,     // the copy whose JVM dumps the base archive and ends the process
  kNothingToTrain,  // a training start with nothing to do: no JVM at all
};

// What the session needs to know, in plain values.
struct SharingInputs {
  config::ClassDataSharingMode mode = config::ClassDataSharingMode::kOff;
  bool launcher_loader_is_system = false;  // "assystemclassloader": nothing of the application's can be mapped
  std::string executable;                  // the running executable's full path: its identity
  std::string start_directory;             // where the process started, for the copies it starts
  std::string library;                     // the runtime's JVM library; its home says the version
  std::vector<std::string> class_path;     // the JVM's class path, entry by entry
  StringList configured_options;           // the "option" lines
  std::string cache_location;              // the user's cache directory (cache::UserCacheLocation)
};

class SharingSession {
 public:
  // Reads the role from the environment; |lists| the lists it names.
  static SharingRole RoleOfProcess(std::string& lists);

  SharingSession() = default;
  ~SharingSession();
  SharingSession(const SharingSession&) = delete;
  SharingSession& operator=(const SharingSession&) = delete;

  // Takes the role the environment gave (RoleOfProcess).
  void SetRole(SharingRole role, const std::string& lists);
  SharingRole Role() const { return role_; }
  // Whether this process runs the application (not a training start or copy).
  bool RunsApplication() const { return role_ == SharingRole::kOrdinaryStart; }

  // Plans the start, over the cache room of |inputs.cache_location|, which
  // is opened only when the runtime has a mechanism; in a training start
  // that needs a base archive first, runs the copy that dumps it and plans
  // again.
  void Plan(const SharingInputs& inputs);
  SharingState State() const { return state_; }
  // The options to add after all others.
  const std::vector<std::string>& Options() const { return plan_.options; }

  // Whether the plan hands the JVM archives (checked once it exists).
  bool MapsArchives() const { return !plan_.archive.empty(); }

  // Just before the JVM is created.
  void BeforeJvm();
  // Once the JVM exists: |vm_info| is its "java.vm.info".
  void JvmCreated(const std::string& vm_info);
  // Once the JVM has ended (DestroyJavaVM returned, or the process exits
  // from inside the JVM): publishes, removes the in-use mark, or starts the
  // training start. Does each only once.
  void JvmEnded();
  // Whether JvmEnded has something to do when the process exits from inside
  // the JVM (System.exit).
  bool HasWorkAtExit() const;
  // Has JvmEnded run by the C runtime's exit as well, where the JVM ends
  // the process from inside (System.exit): until this session is destroyed,
  // after which the exit has nothing of it left to reach.
  void FinishAtExit();

 private:
  SharingState StateOfPlan() const;

  SharingRole role_ = SharingRole::kOrdinaryStart;
  std::string role_lists_;
  SharingState state_ = SharingState::kOff;
  SharingPlan plan_;
  std::string executable_;
  std::string start_directory_;
};

}  // namespace nxo::runtime
