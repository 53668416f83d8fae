// Jars the packer marked for unpacking ("nxo pack --unpack"): libraries that
// open the jar their code source names as a file. Before the JVM starts, the
// launcher copies each marked jar of the payload into the cache room once,
// as "<room>/jars/<executable key>-<MD5>/<jar file name>", and hands the
// support classes the copies it checked. The Java side only loads what it
// is handed; it never writes into the cache.
#pragma once

#include <string>

#include "config/launch_config.h"

namespace nxo::runtime {

// The system property that names the checked copies: their full paths,
// separated by the platform's path-list separator.
inline constexpr const char* kUnpackedJarsProperty = "nxo.unpacked";

// Makes sure every marked jar of |config|'s payload has a copy in the cache
// room below |cache_location| whose MD5 is the mark's, publishing the ones
// missing or changed (under the room's lock, so that starts at the same
// time copy each jar once), and removes the copies of other builds of the
// executable. An entry whose name below "BOOT-INF/lib/" is not a plain file
// name is never copied. The room is opened only when there are marked jars.
// Returns the paths of the usable copies, separated by the path-list
// separator; empty when there are none (the loader then reads the nested
// jars): a cache that is not available never fails the start.
std::string UnpackMarkedJars(const config::LaunchConfig& config, const std::string& cache_location);

}  // namespace nxo::runtime
