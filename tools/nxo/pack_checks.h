// Refusals of "nxo pack" that guard the user's files and the executable's
// readers: an output that is one of the inputs, and entry names that a
// reader could take for a path outside the archive's folders.
#pragma once

#include <string>
#include <vector>

#include "tools/nxo/pack_archive.h"
#include "tools/nxo/status.h"

namespace nxo::tool {

// An input file and how the user gave it ("jar", "--support", ...).
struct NamedInput {
  std::string role;
  std::string path;
};

// Fails when |output| exists and is the same file as an input: the same
// device and inode, so that another name, a hard link or a symbolic link
// is caught as well as the same name. Packing would replace the input.
Status CheckOutputIsNoInput(const std::string& output, const std::vector<NamedInput>& inputs);

// Fails for a jar whose stored name below BOOT-INF/lib/ holds "/", "\",
// ":" or is ".." (a path or a drive to an unpacking reader on any system),
// and for a --classes path with a "\", ":" or ".." part.
Status CheckStoredNames(const std::vector<Jar>& jars, const ClassesTree* classes);

}  // namespace nxo::tool
