// The system registry, read only; platforms without one report every key
// as missing.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace nxo::platform {

enum class RegistryRoot { kClassesRoot, kCurrentUser, kLocalMachine, kUsers, kCurrentConfig };

// The kinds of registry value the launcher reads; every other kind is kOther.
enum class RegistryType { kString, kExpandString, kBinary, kDword, kDwordBigEndian, kOther };

struct RegistryValue {
  RegistryType type = RegistryType::kOther;
  std::vector<unsigned char> data;
};

// Reads one value ("" names the key's default value) with read access. False
// when the key cannot be opened or the value cannot be read, and always on
// platforms without a registry.
bool ReadRegistryValue(RegistryRoot root, const std::string& subkey, const std::string& value_name,
                       RegistryValue& value);

// Lists the names of the subkeys of one key, opened with read access in the
// process's own registry view, in the order the registry gives them. False
// when the key cannot be opened, and always without a registry.
// The value's bytes as text, up to the first zero byte: the one reading of a
// registry string, written once over the functions above.
std::string RegistryValueText(const RegistryValue& value);

// Reads one value as text (RegistryValueText): nothing when it cannot be
// read or when it holds more than |max_bytes| bytes, as a value too long for
// a buffer of that size. |type| receives the value's kind.
std::optional<std::string> ReadRegistryText(RegistryRoot root, const std::string& subkey,
                                            const std::string& value_name, std::size_t max_bytes,
                                            RegistryType* type = nullptr);

bool ListRegistrySubkeys(RegistryRoot root, const std::string& subkey,
                         std::vector<std::string>& names);

}  // namespace nxo::platform
