#include "runtime/vendor_runtimes.h"

#include <algorithm>

#include "platform/registry.h"
#include "runtime/java_version.h"

namespace nxo::runtime {

namespace {

enum class Layout {
  // <root>\<version>\<jvm>\MSI with "Path" (older installers: <version>\MSI).
  kMsiPath,
  // <root>\<name> with "InstallationPath" and often "CurrentVersion".
  kInstallationPath,
  // <root>\<version> with "JavaHome".
  kJavaHome,
};

struct VendorKey {
  const char* root;
  Layout layout;
};

// In the order runtimes of the same version are preferred.
constexpr VendorKey kVendorKeys[] = {
    {"SOFTWARE\\Eclipse Adoptium\\JDK", Layout::kMsiPath},
    {"SOFTWARE\\Eclipse Adoptium\\JRE", Layout::kMsiPath},
    {"SOFTWARE\\Eclipse Foundation\\JDK", Layout::kMsiPath},
    {"SOFTWARE\\Eclipse Foundation\\JRE", Layout::kMsiPath},
    {"SOFTWARE\\AdoptOpenJDK\\JDK", Layout::kMsiPath},
    {"SOFTWARE\\AdoptOpenJDK\\JRE", Layout::kMsiPath},
    {"SOFTWARE\\Microsoft\\JDK", Layout::kMsiPath},
    {"SOFTWARE\\Semeru\\JDK", Layout::kMsiPath},
    {"SOFTWARE\\Semeru\\JRE", Layout::kMsiPath},
    {"SOFTWARE\\Azul Systems\\Zulu", Layout::kInstallationPath},
    {"SOFTWARE\\Azul Systems\\Zulu 32-bit", Layout::kInstallationPath},
    {"SOFTWARE\\BellSoft\\Liberica", Layout::kInstallationPath},
    {"SOFTWARE\\JavaSoft\\JDK", Layout::kJavaHome},
    {"SOFTWARE\\JavaSoft\\JRE", Layout::kJavaHome},
};

// The JVM level of the MSI layout; "" is the older layout without one.
constexpr const char* kJvmNames[] = {"hotspot", "openj9", "dragonwell", ""};

// Registry strings longer than this count as missing, as in the other
// registry sources.
constexpr std::size_t kRegistryBufferSize = 260;

bool ReadString(const std::string& key, const char* name, std::string& text) {
  platform::RegistryType type = platform::RegistryType::kOther;
  std::optional<std::string> read = platform::ReadRegistryText(
      platform::RegistryRoot::kLocalMachine, key, name, kRegistryBufferSize, &type);
  if (!read || (type != platform::RegistryType::kString && type != platform::RegistryType::kExpandString))
    return false;
  text = std::move(*read);
  return !text.empty();
}

bool ReadHome(const std::string& version_key, Layout layout, std::string& home,
              std::string& version) {
  switch (layout) {
    case Layout::kMsiPath:
      for (const char* jvm : kJvmNames) {
        std::string key = version_key + (*jvm ? std::string("\\") + jvm : "") + "\\MSI";
        if (ReadString(key, "Path", home)) return true;
      }
      return false;
    case Layout::kInstallationPath:
      if (!ReadString(version_key, "InstallationPath", home)) return false;
      ReadString(version_key, "CurrentVersion", version);
      return true;
    case Layout::kJavaHome:
      return ReadString(version_key, "JavaHome", home);
  }
  return false;
}

JavaVersion VersionOf(const VendorRuntime& runtime) {
  JavaVersion version;
  ScanVersion(VersionOfName(runtime.version), version);
  return version;
}

bool Newer(const VendorRuntime& a, const VendorRuntime& b) {
  return NewerVersion(VersionOf(a), VersionOf(b));
}

}  // namespace

std::vector<VendorRuntime> ListVendorRuntimes() {
  std::vector<VendorRuntime> runtimes;
  for (const VendorKey& vendor : kVendorKeys) {
    std::vector<std::string> names;
    if (!platform::ListRegistrySubkeys(platform::RegistryRoot::kLocalMachine, vendor.root, names))
      continue;
    for (const std::string& name : names) {
      VendorRuntime runtime;
      runtime.key = std::string(vendor.root) + "\\" + name;
      runtime.version = name;
      if (!ReadHome(runtime.key, vendor.layout, runtime.home, runtime.version)) continue;
      // Newest first, each after those of its own version so that equal
      // versions keep the vendor table's order. The list is a handful of
      // runtimes: placing each as it comes is a fraction of the code a
      // stable sort of these records instantiates.
      auto place = std::upper_bound(runtimes.begin(), runtimes.end(), runtime, Newer);
      runtimes.insert(place, std::move(runtime));
    }
  }
  return runtimes;
}

}  // namespace nxo::runtime
