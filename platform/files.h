// Files and directories: mapped and random-access reading, small files,
// identities and stamps, listing, creation, renaming and removal, and paths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "support/function_ref.h"

namespace nxo::platform {

// A whole file mapped read-only. The mapping is released with the object.
class MappedFile {
 public:
  MappedFile() = default;
  ~MappedFile();
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  // Opens |path| for reading (sharing read and write) and maps all of it.
  // An empty file maps to no bytes and still succeeds.
  bool Open(const std::string& path);
  void Close();

  const unsigned char* Data() const { return data_; }
  std::uint64_t Size() const { return size_; }

 private:
  // Unmaps what Open mapped; each platform file defines it.
  static void ReleaseMapping(void* mapping, std::uint64_t size);

  const unsigned char* data_ = nullptr;
  std::uint64_t size_ = 0;
  void* mapping_ = nullptr;  // platform-specific bookkeeping
};

// A file opened for reading at any offset (sharing read and write), for
// readers that need a few pieces of a large file.
class RandomAccessFile {
 public:
  RandomAccessFile() = default;
  ~RandomAccessFile();
  RandomAccessFile(const RandomAccessFile&) = delete;
  RandomAccessFile& operator=(const RandomAccessFile&) = delete;

  bool Open(const std::string& path);
  std::uint64_t Size() const { return size_; }
  // Reads exactly |length| bytes at |offset|; false when they are not all there.
  bool ReadAt(std::uint64_t offset, std::size_t length, std::string& bytes) const;

 private:
  void* handle_ = nullptr;  // platform-specific
  std::uint64_t size_ = 0;
};

// Reads a whole file (opened sharing read and write). False when it cannot be
// opened or read.
bool ReadWholeFile(const std::string& path, std::string& contents);

// Reads a regular file of at most |max_size| bytes. Anything else (a
// directory, a device, a pipe, a socket) is refused without waiting for it,
// and a file that grows past the cap while it is read is refused too.
enum class SmallFileResult { kRead, kMissing, kNotRegular, kTooLarge, kUnreadable };
SmallFileResult ReadSmallRegularFile(const std::string& path, std::uint64_t max_size,
                                     std::string& contents);

// Who a file or directory is on its volume: device and inode, or volume
// serial number and file index. Two paths that reach the same directory
// through links give the same identity.
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t file = 0;
  bool operator<(const FileIdentity& other) const {
    return volume != other.volume ? volume < other.volume : file < other.file;
  }
};
// False when the path cannot be opened or asked.
bool IdentifyFile(const std::string& path, FileIdentity& identity);

enum class AccessMode { kExists = 0, kRead = 4 };

// The C runtime's access test.
bool Access(const std::string& path, AccessMode mode);

struct DirectoryEntry {
  std::string name;
  bool is_directory = false;
};

// Lists the entries that match |pattern|: a directory part followed by a last
// component that may hold "*" and "?". Entries come in the platform's listing
// order, "." and ".." included where the platform lists them. |visit| returns
// false to stop. Returns false when nothing could be listed.
bool ListDirectory(const std::string& pattern,
                   FunctionRef<bool(const DirectoryEntry&)> visit);

// Size and last-write time of a file, as the system reports them; the time
// is in the system's own units and only compared for equality.
struct FileStamp {
  std::uint64_t size = 0;
  std::uint64_t modified = 0;
};

// The stamp of the regular file |path|; nothing when there is none.
std::optional<FileStamp> StampOfFile(const std::string& path);

// Creates |directory| and any missing parent, readable and writable by the
// user only where the system knows such rights. True when it exists after.
bool CreateDirectories(const std::string& directory);

// Creates the empty file |path|, failing when it already exists or cannot
// be made (exclusive creation: two processes never both succeed).
bool CreateNewFile(const std::string& path);

// Renames |from| to |to|, replacing a file that |to| names, in one step
// where the system offers it. False when the file stays where it was.
bool RenameFile(const std::string& from, const std::string& to);

// Removes the file |path|; false when it is still there (missing counts as
// removed).
bool RemoveFile(const std::string& path);

// Bytes the calling user may still write on the volume that holds
// |directory|; nothing when the system cannot tell.
std::optional<std::uint64_t> FreeDiskSpace(const std::string& directory);


// |path| with every link resolved (symbolic links, and so on Linux the chain
// through /etc/alternatives); empty when the path cannot be resolved.
std::string ResolveLinks(const std::string& path);

// The process's current directory (up to 260 bytes on Windows).
std::string CurrentDirectory();
bool ChangeCurrentDirectory(const std::string& path);

// |path| made full against the current directory, with "." and ".." steps
// resolved as text (the path need not exist); nothing when the system cannot
// make it full.
std::optional<std::string> FullPath(const std::string& path);

// The platform's separator between class-path entries.
char PathListSeparator();

}  // namespace nxo::platform
