// Jars the packer marked for unpacking ("nxo pack --unpack"): libraries that
// open the jar their code source names as a file. Before the JVM starts, the
// launcher copies each marked jar of the payload into the cache room once,
// as "<room>/jars/<executable key>-<MD5>/<jar file name>", and hands the
// support classes the copies it checked. The Java side only loads what it
// is handed; it never writes into the cache.
//
// With "classpathfiles" (nxo pack --jars-as-files) the packer marks every
// jar, and the launcher copies all of them the same way and gives the JVM
// the copies as its own class path, in the payload's order.
#pragma once

#include <string>
#include <vector>

#include "config/launch_config.h"

namespace nxo::runtime {

// The system property that names the checked copies: their full paths,
// separated by the platform's path-list separator.
inline constexpr const char* kUnpackedJarsProperty = "nxo.unpacked";

// What the launcher placed in the cache room for one start.
struct PlacedJars {
  // The checked copies of the jars marked for unpacking, for the nested
  // loader: full paths separated by the path-list separator; empty when
  // there are none.
  std::string unpacked;
  // With the jars as files: the checked copy of every jar of the payload, in
  // the payload's order (the class path's). Empty when the mode was not
  // asked for, or cannot be had (a jar without a mark, classes outside the
  // jars, a cache not available): the start then reads the nested jars.
  std::vector<std::string> class_path_files;
};

// Makes sure every marked jar of |config|'s payload that this start needs
// has a copy in the cache room below |cache_location| whose MD5 is the
// mark's: those marked for unpacking, and with |jars_as_files| every jar.
// Missing or changed copies are published under the room's lock, so that
// starts at the same time copy each jar once; the copies of other builds of
// the executable are removed. An entry whose name below "BOOT-INF/lib/" is
// not a plain file name is never copied. The room is opened only when there
// are jars to copy. A cache that is not available never fails the start.
PlacedJars PlaceMarkedJars(const config::LaunchConfig& config, const std::string& cache_location,
                           bool jars_as_files);

}  // namespace nxo::runtime
