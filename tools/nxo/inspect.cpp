// nxo inspect: what a packed executable holds, read the way the launcher and
// the runtime read it.
#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "config/integrity.h"
#include "config/payload.h"
#include "support/bytes.h"
#include "tools/nxo/app_resources.h"
#include "tools/nxo/check_runtime.h"
#include "tools/nxo/commands.h"
#include "tools/nxo/files.h"
#include "tools/nxo/pe_resources.h"
#include "tools/nxo/runtime_image.h"
#include "tools/nxo/stub.h"
#include "tools/nxo/zip_format.h"

namespace nxo::tool {

// Keep the exit codes listed here in step with what RunInspect and Inspect return.
const char kInspectHelp[] =
    "Usage: nxo inspect FILE\n"
    "       nxo inspect --check-runtime FILE\n"
    "\n"
    "Shows the target and stub size, the resources of a Windows executable, the\n"
    "embedded configuration, the archive's entries (name, method, sizes), the\n"
    "tail length, and whether the integrity flag is set and the digest matches.\n"
    "\n"
    "  --check-runtime  instead, run the executable's own Java runtime search on\n"
    "                   this machine (a Windows executable under Wine: the wine\n"
    "                   command, or $NXO_WINE) without starting a JVM, and show\n"
    "                   every source and candidate it tried and the runtime chosen\n"
    "\n"
    "Exit code: 0 when the payload is readable, 1 when it is not, 3 when the\n"
    "integrity flag is set but the digest does not match. With --check-runtime:\n"
    "0 when a runtime was found, 1 when not.\n";

namespace {

// Prefix of every error line this command prints through PrintError.
const char kCommand[] = "inspect";

// What ReadPayload finds: the record's offset in the file, the archive length and flags stored in
// that record, where LocatePayload places the configuration and archive for that length, and the
// archive's directory.
struct Payload {
  std::uint64_t record = 0;
  std::uint32_t archive_length = 0;
  std::uint32_t flags = 0;
  config::PayloadLocation location;
  zip::Directory directory;
};

Status ReadPayload(const std::string& path, const MappedFile& file, Payload& payload) {
  // The stub comes first, so the first magic is the stub's record even when
  // an application jar happens to carry another launcher.
  if (CountRecordMagic(file.data(), file.size(), payload.record) == 0 ||
      payload.record + 24 > file.size())
    return Status::Error(Quoted(path) + " is not a packed executable (no payload record)");
  // Both fields are 32-bit little-endian values inside the record, and they are read only after
  // the bound check above.
  payload.archive_length = ReadLe32(file.data() + payload.record + kRecordLengthOffset);
  payload.flags = ReadLe32(file.data() + payload.record + kRecordFlagsOffset);
  // A stub that was never packed has 0 here; pack refuses any stub whose field is not 0.
  if (payload.archive_length == 0) return Status::Error(Quoted(path) + " carries no payload (archive length 0)");
  payload.location = config::LocatePayload(file.data(), file.size(), payload.archive_length);
  // The record must lie inside the stub, before the configuration block; a record at or past
  // config_start is not the stub's.
  if (!payload.location.valid || payload.record >= payload.location.config_start)
    return Status::Error(Quoted(path) + ": the payload does not fit the file (archive length " +
                         std::to_string(payload.archive_length) + ")");
  // Checked as the launcher checks them before it starts a JVM.
  const config::PayloadLocation& at = payload.location;
  if (!config::ConfigBlockSound(std::string_view(reinterpret_cast<const char*>(file.data()) + at.config_start,
                                                 at.config_length)))
    return Status::Error(Quoted(path) + ": the configuration block is damaged (its mark, its terminating 0x00 "
                         "or its length of " + std::to_string(at.config_length) + " bytes)");
  const std::uint64_t archive_start = at.archive_start;
  const config::zip::DirectoryDamage damage = config::CheckArchiveDirectory(
      payload.archive_length, [&](std::uint64_t offset, std::size_t length, std::string& bytes) {
        // The reader serves only ranges inside the archive, and the test uses archive_length -
        // offset so a large length cannot wrap. With archive length 100, offset 90 and length 20,
        // the test 20 > 10 refuses the range.
        if (offset > payload.archive_length || length > payload.archive_length - offset) return false;
        bytes.assign(reinterpret_cast<const char*>(file.data()) + archive_start + offset, length);
        return true;
      });
  if (damage != config::zip::DirectoryDamage::kNone)
    return Status::Error(Quoted(path) + ": the archive's " + config::zip::DescribeDamage(damage));
  // ReadDirectory finds the archive in the whole file on its own; PrintArchive warns when that
  // start differs from the one LocatePayload gives.
  Status read = zip::ReadDirectory(file.data(), file.size(), payload.directory);
  if (!read.ok()) return Status::Error(Quoted(path) + ": the archive is not readable: " + read.message());
  return Status::Ok();
}

// Prints the configuration text as one indented line per nonblank line; CR, LF and CR LF all end a
// line, so empty lines are not shown.
void PrintConfig(const unsigned char* data, const config::PayloadLocation& location) {
  std::string text = config::EmbeddedConfigBytes(data, location);
  // rfind at position 0 is a prefix test for the UTF-8 byte-order mark, which is dropped before
  // the lines are printed.
  const bool bom = text.rfind("\xEF\xBB\xBF", 0) == 0;
  std::printf("config:    %" PRIu32 " bytes at %" PRIu32 "%s\n", location.config_length, location.config_start,
              bom ? ", UTF-8 with byte-order mark" : "");
  if (bom) text.erase(0, 3);
  std::string line;
  for (char c : text) {
    if (c == '\r' || c == '\n') {
      if (!line.empty()) std::printf("  %s\n", line.c_str());
      line.clear();
    } else {
      line.push_back(c);
    }
  }
  if (!line.empty()) std::printf("  %s\n", line.c_str());
}

void PrintArchive(const Payload& payload) {
  const zip::Directory& directory = payload.directory;
  std::printf("archive:   %" PRIu32 " bytes at %" PRIu32 ", %zu entries\n", payload.archive_length,
              payload.location.archive_start, directory.entries.size());
  // The archive is still listed, but ReadDirectory and the payload record disagree on where it
  // begins.
  if (directory.archive_start != payload.location.archive_start)
    std::printf("  warning: the ZIP offsets place the archive at %" PRIu64 ", not at %" PRIu32 "\n",
                directory.archive_start, payload.location.archive_start);
  std::printf("  %-8s %10s %10s  %s\n", "method", "size", "compressed", "name");
  for (const zip::Entry& entry : directory.entries)
    std::printf("  %-8s %10" PRIu32 " %10" PRIu32 "  %s\n", zip::MethodName(entry.method), entry.size,
                entry.compressed_size, entry.name.c_str());
}

// Only the stub's bytes, up to config_start, go to the resource reader, because the resources live
// in the stub.
void PrintResources(const MappedFile& file, std::uint32_t stub_size) {
  pe::ResourceTable table;
  Status read = pe::ReadResources(std::string_view(reinterpret_cast<const char*>(file.data()), stub_size), table);
  if (!read.ok()) {
    std::printf("resources: not readable: %s\n", read.message().c_str());
    return;
  }
  std::printf("resources: %zu\n", table.entries().size());
  for (const std::string& line : DescribeResources(table)) std::printf("  %s\n", line.c_str());
}

// The payload is opened and checked first, so every section printed below can rely on a sound
// record, configuration block and directory.
int Inspect(const std::string& path, bool check_runtime) {
  MappedFile file;
  Payload payload;
  Status status = file.Open(path);
  if (status.ok()) status = ReadPayload(path, file, payload);
  if (!status.ok()) {
    PrintError(kCommand, status.message());
    return kExitFailure;
  }
  // Any target other than Linux passes true, which the help describes as running the Windows
  // executable under Wine.
  if (check_runtime)
    return CheckRuntime(path, TargetOfImage(file.data(), file.size()) != Target::kLinux);
  const config::PayloadLocation& at = payload.location;
  std::printf("file:      %s (%" PRIu64 " bytes)\n", path.c_str(), file.size());
  std::printf("target:    %s\n", DescribeImage(file.data(), file.size()).c_str());
  if (const std::uint16_t subsystem = SubsystemOf(file.data(), file.size()); subsystem != 0)
    std::printf("subsystem: %s\n", DescribeSubsystem(subsystem).c_str());
  // The configuration block starts right after the stub, so config_start is the stub's size.
  std::printf("stub:      %" PRIu32 " bytes (payload record at %" PRIu64 ")\n", at.config_start, payload.record);
  // Resources are read only when the file is a PE image.
  if (config::FindPeHeaderFields(file.data(), file.size()).is_pe) PrintResources(file, at.config_start);
  PrintConfig(file.data(), at);
  PrintArchive(payload);
  std::printf("tail:      %" PRIu32 " bytes\n", at.tail_length);
  PrintRuntimeBeside(path);
  PrintRuntimeInside(file.data(), file.size(), payload.directory);

  const bool flag = (payload.flags & config::kFlagVerifyIntegrity) != 0;
  // The digest is compared even when the flag is clear, so a digest that was written anyway still
  // shows as matching.
  const bool matches = config::PayloadDigestMatches(file.data(), file.size(), at);
  // Without the flag the packager writes no digest, so there is nothing to
  // compare; say so rather than report a mismatch.
  if (flag)
    std::printf("integrity: flag set, digest %s\n", matches ? "matches" : "does not match");
  else
    std::printf("integrity: flag clear, not checked at start (digest %s)\n",
                matches ? "matches" : "not written");
  // Only a set flag together with a wrong digest fails; a clear flag never changes the exit code.
  return flag && !matches ? kExitDigestMismatch : kExitOk;
}

}  // namespace

// Arguments are read in order, so --help answers at once even when it comes after other arguments.
int RunInspect(const std::vector<std::string>& args) {
  std::vector<std::string> files;
  bool check_runtime = false;
  for (const std::string& arg : args) {
    if (arg == "-h" || arg == "--help") {
      std::fputs(kInspectHelp, stdout);
      return kExitOk;
    }
    if (arg == "--check-runtime") {
      check_runtime = true;
      continue;
    }
    // A lone "-" is not treated as an option; it is taken as the file name.
    if (arg.size() > 1 && arg[0] == '-') {
      PrintError(kCommand, "unknown option " + Quoted(arg) + " (see nxo inspect --help)");
      return kExitUsage;
    }
    files.push_back(arg);
  }
  // Both zero files and several files are usage errors.
  if (files.size() != 1) {
    PrintError(kCommand, "give exactly one FILE (see nxo inspect --help)");
    return kExitUsage;
  }
  return Inspect(files.front(), check_runtime);
}

}  // namespace nxo::tool
