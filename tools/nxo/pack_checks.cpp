/*
 * Refuses two kinds of input before anything is written: an output path that names an existing
 * input file, and jar or --classes names that would make entry names a reader could take for
 * paths. CheckOutputIsNoInput compares the device and inode numbers from stat. CheckStoredNames
 * splits each relative name at '/' and passes every part to FaultOfPart, and the first reason it
 * returns becomes the error.
 */
#include "tools/nxo/pack_checks.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string_view>

namespace nxo::tool {

Status CheckOutputIsNoInput(const std::string& output, const std::vector<NamedInput>& inputs) {
  struct stat written;
  if (stat(output.c_str(), &written) != 0) return Status::Ok();  // a new file, or one Create reports on
  for (const NamedInput& input : inputs) {
    struct stat read;
    // An input that cannot be stat'ed is skipped and does not fail this check.
    if (stat(input.path.c_str(), &read) != 0) continue;
    if (read.st_dev == written.st_dev && read.st_ino == written.st_ino)
      return Status::Error("output " + Quoted(output) + " is the " + input.role + " " + Quoted(input.path) +
                           (input.path == output ? "" : " (the same file under another name)") +
                           ": packing would replace it; give another -o");
  }
  return Status::Ok();
}

namespace {

// Why |part| (a name between separators) cannot be stored; empty when it can.
std::string_view FaultOfPart(std::string_view part) {
  // The tests run in order and the first fault wins, so ".." itself is called a step to a folder,
  // while "a..b" is refused as holding '..'.
  if (part.find('\\') != std::string_view::npos) return "holds '\\'";
  if (part.find(':') != std::string_view::npos) return "holds ':' (a drive or a stream on Windows)";
  if (part == ".." || part == ".") return "is a step to a folder";
  if (part.find("..") != std::string_view::npos) return "holds '..'";
  return {};
}

Status Refuse(const std::string& what, const std::string& name, std::string_view fault) {
  return Status::Error(what + " " + Quoted(name) + " cannot be stored: its name " + std::string(fault) +
                       ", which an unpacking reader takes for a path; rename it");
}

}  // namespace

Status CheckStoredNames(const std::vector<Jar>& jars, const ClassesTree* classes) {
  for (const Jar& jar : jars) {
    if (jar.name.find('/') != std::string::npos) return Refuse("jar", jar.path, "holds '/'");
    if (jar.name.empty()) return Refuse("jar", jar.path, "is empty");
    const std::string_view fault = FaultOfPart(jar.name);
    if (!fault.empty()) return Refuse("jar", jar.path, fault);
  }
  if (classes == nullptr) return Status::Ok();
  // For "a/b/" the parts are "a" and "b"; after a directory's trailing '/', rest is empty, which
  // ends the loop.
  const auto check_path = [&](const std::string& relative) {
    std::string_view rest = relative;
    while (!rest.empty()) {
      const std::size_t slash = rest.find('/');
      const std::string_view part = rest.substr(0, slash);
      const std::string_view fault = FaultOfPart(part);
      // The error names the file on disk, root joined with the relative name, rather than the
      // entry name.
      if (!fault.empty()) return Refuse("--classes file", (classes->root / relative).string(), fault);
      if (slash == std::string_view::npos) break;
      rest.remove_prefix(slash + 1);
    }
    return Status::Ok();
  };
  for (const std::string& directory : classes->directories) NXO_RETURN_IF_ERROR(check_path(directory));
  for (const std::string& file : classes->files) NXO_RETURN_IF_ERROR(check_path(file));
  return Status::Ok();
}

}  // namespace nxo::tool
