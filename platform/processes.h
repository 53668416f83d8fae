// Processes: this one, copies of it started apart, and others by their id.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace nxo::platform {

// The system's number for a process (a Windows process id, a Linux pid).
using ProcessId = std::int32_t;

ProcessId CurrentProcessId();

// 0 when no running process has |id|. Otherwise a number that stays the same
// for the life of that process; where ids are reused unnoticed it also tells
// a later process with the same id apart (Linux: the start time).
std::uint32_t ProcessLifeStamp(ProcessId id);

// Whether ProcessLifeStamp tells a reused id apart, so that stamps are worth
// keeping beside the ids (false on Windows, where every live process gets 1).
bool ProcessStampsTellReuse();

// Starts |executable| again, without arguments, as a process that outlives
// this one: in |directory| (empty: this process's), |assignment|
// ("NAME=value") added to the environment it inherits, the null device as
// its standard streams, no console window, and no handle or descriptor of
// this process. On Windows it also runs below normal priority. Its process
// id; none when it could not be started.
std::optional<std::int32_t> StartDetachedCopy(const std::string& executable, const std::string& assignment,
                                              const std::string& directory);

// Runs |executable| as StartDetachedCopy starts it, and waits for it to end:
// its exit code; none when it could not be started or did not end by itself
// (a signal ended it).
std::optional<int> RunCopyToEnd(const std::string& executable, const std::string& assignment,
                                const std::string& directory);

// Whether the process runs with raised rights (an elevated token on Windows,
// the superuser elsewhere); nothing when the test cannot be made.
std::optional<bool> ProcessIsElevated();

}  // namespace nxo::platform
