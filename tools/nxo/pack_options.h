// The options of "nxo pack", read from its command line.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/nxo/app_resources.h"
#include "tools/nxo/runtime_image.h"
#include "tools/nxo/status.h"
#include "tools/nxo/stub.h"

namespace nxo::tool {

struct PackOptions {
  std::string output;
  // Without --target: win64 for an output ending in ".exe", else linux, the
  // host's own.
  Target target = Target::kUnknown;
  bool target_from_output_name = false;
  std::optional<std::string> main_class;
  std::optional<std::string> config_file;
  std::optional<std::string> config_bytes;  // the file's bytes, read once (it may be a pipe)
  std::vector<std::string> allowed_unknown_keys;  // --allow-unknown-key
  std::vector<std::string> settings;  // "key=value"
  std::vector<std::string> jars;
  std::vector<std::string> lib_directories;
  std::optional<std::string> classes_directory;
  std::vector<std::string> unpack_patterns;  // globs over jar file names
  std::optional<std::string> stub;
  std::optional<std::string> support;
  std::optional<std::string> splash;
  bool verify_integrity = false;
  bool check_main_class = true;
  bool manifest_class_path = true;  // follow the jars' manifest Class-Path
  bool cds = false;                 // --cds: with it the jars as files, unless configured
  bool console = false;             // Windows: a console-subsystem executable
  bool help = false;
  ResourceOptions resources;     // Windows targets only
  bool resources_given = false;  // any of the resource options
  RuntimeOptions runtime;        // a Java runtime carried along
};

// Reads |args| (the words after "pack") into |options|. An option's value
// follows it as the next word, or after "=" for a long option; "--" makes
// every later word a jar. Fails on an unknown option, a missing value (or
// another option where the value belongs), a value given to a flag, a
// missing output and a target that does not fit the output's name.
Status ParseOptions(const std::vector<std::string>& args, PackOptions& options);

}  // namespace nxo::tool
