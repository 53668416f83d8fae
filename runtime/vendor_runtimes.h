// Runtimes that vendors' installers register under keys of their own, which
// the JavaSoft and IBM sources never read: Eclipse Adoptium (and its earlier
// names AdoptOpenJDK and Eclipse Foundation), Microsoft, IBM Semeru, Azul
// Zulu, BellSoft Liberica, and Amazon Corretto's JavaSoft version keys. The
// key layouts and where each is documented are listed in
// docs/configuration.md.
#pragma once

#include <string>
#include <vector>

namespace nxo::runtime {

// One registered runtime.
struct VendorRuntime {
  std::string key;      // the registry key that names it
  std::string version;  // as the key gives it: "21.0.1.12", "zulu-17", "1.8.0_392"
  std::string home;     // the runtime's home directory
};

// Every runtime the vendor keys list in this process's registry view,
// newest version first (the versions read and compared as java_version.h
// does); runtimes of equal version keep the order of the
// vendor table. Empty where there is no registry.
std::vector<VendorRuntime> ListVendorRuntimes();

}  // namespace nxo::runtime
