// Running a program of the host (the JDK's jdeps and jlink) and collecting
// what it prints.
#pragma once

#include <string>
#include <vector>

#include "tools/nxo/status.h"

namespace nxo::tool {

struct ProcessResult {
  int exit_code = -1;  // -1 when it did not end by itself
  std::string output;  // standard output
  std::string errors;  // standard error
};

// Starts |argv| (argv[0] a path), waits for it and collects both streams.
// Fails only when it cannot be started; its exit code is the caller's to judge.
Status RunHostProgram(const std::vector<std::string>& argv, ProcessResult& result);

// "name failed (exit N): first line of what it said", for one-line failures.
std::string DescribeFailure(const std::string& name, const ProcessResult& result);

}  // namespace nxo::tool
