// What start-up owns for the life of the process. RunStartup builds one
// context and passes it down to every step that needs a part of it; nothing
// of it is process-wide, except the natives' part, which start-up publishes
// because the JVM calls the natives without a context of their own. State
// that later steps add belongs here too. The output redirection does not
// live here: it must outlive the context (it is given back at exit), so
// console/ keeps it for the process.
#pragma once

#include <string>
#include <utility>

#include "config/launch_config.h"
#include "instances/instances.h"
#include "launcher/command_line.h"
#include "launcher/messages.h"
#include "natives/remembered_keys.h"
#include "runtime/jre_search.h"
#include "runtime/jvm_host.h"
#include "runtime/sharing_session.h"

namespace nxo::launcher {

struct StartupContext {
  explicit StartupContext(config::LaunchConfig loaded)
      : config(std::move(loaded)), messages(&config) {
    natives.config = &config;
  }
  StartupContext(const StartupContext&) = delete;
  StartupContext& operator=(const StartupContext&) = delete;

  config::LaunchConfig config;
  MessageCatalogue messages;           // reads config's "message" lines
  runtime::JvmLibrarySearch runtime;   // the one runtime search, remembered
  runtime::JvmHost host;               // the JVM library and the JVM
  natives::NativeContext natives;      // what the natives read
  ArgumentVector arguments;            // the expanded command line, when "wildcard" asks
  instances::InstanceGroup instances;  // the shared instance table and this process's entry
  // Class-data sharing: the part this process plays (a training start runs
  // nothing of the application and shows nothing), the plan, and what is
  // left to do once the JVM has ended.
  runtime::SharingSession sharing;
  // The working directory the process started in, before "forcecwd".
  std::string start_directory;
};

}  // namespace nxo::launcher
