// A jar's manifest, read as the JDK reads it: headers of the main section,
// names compared without regard to case, continuation lines joined.
#pragma once

#include <cstdint>
#include <string>

#include "tools/nxo/status.h"
#include "tools/nxo/zip_format.h"

namespace nxo::tool {

// |main_class| gets the value, or stays empty when the jar has no manifest or
// the manifest names no main class. Fails only for an entry that cannot be read.
Status ReadManifestMainClass(const unsigned char* jar, std::uint64_t size, const zip::Directory& directory,
                             std::string& main_class);

// The Main-Class header of manifest text (empty when absent).
std::string ManifestMainClass(const std::string& manifest);

// The header |name| of the manifest's main section, trimmed (empty when absent).
std::string ManifestHeader(const std::string& manifest, const char* name);

// The jar's META-INF/MANIFEST.MF; |manifest| stays empty when there is none.
Status ReadManifest(const unsigned char* jar, std::uint64_t size, const zip::Directory& directory,
                    std::string& manifest);

// An entry's bytes, inflated when deflated; fails for an entry outside the
// file, one larger than |size_limit| and one that does not inflate whole.
Status ReadEntryBytes(const unsigned char* jar, std::uint64_t size, const zip::Entry& entry,
                      std::uint32_t size_limit, std::string& bytes);

}  // namespace nxo::tool
