// The jars a manifest's Class-Path header names, found as the JDK's class
// path finds them: every URL resolved against the directory of the jar that
// names it, percent escapes decoded, and each jar's entries taken right
// after that jar, depth first, every jar once.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/nxo/pack_archive.h"
#include "tools/nxo/status.h"

namespace nxo::tool {

// The words of a Class-Path value, split at blanks as the JDK splits them.
std::vector<std::string> SplitClassPathValue(const std::string& value);

// Where one Class-Path URL points, as a file path: relative URLs and
// absolute paths are taken from |jar_directory|, "file:" URLs as they are.
// None, with |reason| set, for a URL of another scheme (which the JDK
// passes over beside a local jar), a remote host or a bad escape.
std::optional<std::string> ResolveClassPathUrl(const std::string& jar_directory, const std::string& url,
                                               std::string& reason);

// Puts the jars the manifests name into |jars|, each right after the jar
// whose manifest names it (transitively), in the order the JDK's class path
// would open them; a jar reached twice is kept once. An entry that is
// missing, a directory or not a jar is left out with one line on standard
// error. Fails for an input whose manifest cannot be read, or two jars of
// one file name.
Status AddManifestClassPath(std::vector<Jar>& jars);

}  // namespace nxo::tool
