// The user's private cache on Windows: owners and access control lists,
// exclusive creation, and byte-range locks.
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <cstdint>

#include "platform/cache_files.h"
#include "platform/handles.h"
#include "platform/win32/file_errors_win32.h"

namespace nxo::platform {

namespace {

HANDLE ToHandle(NativeHandle handle) { return reinterpret_cast<HANDLE>(handle); }
NativeHandle FromHandle(HANDLE handle) {
  return handle == INVALID_HANDLE_VALUE ? kInvalidHandle : reinterpret_cast<NativeHandle>(handle);
}

// The user the process runs as, in |buffer|; null when the token cannot be read.
PSID CurrentUserSid(unsigned char (&buffer)[256]) {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return nullptr;
  DWORD length = 0;
  const BOOL read = ::GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &length);
  ::CloseHandle(token);
  return read ? reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid : nullptr;
}

bool IsWellKnown(PSID sid, WELL_KNOWN_SID_TYPE type) { return ::IsWellKnownSid(sid, type) != FALSE; }

// Who besides the user may own or change an entry of the cache: the system
// itself and the administrators, who can take any file anyway.
bool IsTrustedOther(PSID sid) {
  return IsWellKnown(sid, WinLocalSystemSid) || IsWellKnown(sid, WinBuiltinAdministratorsSid) ||
         IsWellKnown(sid, WinCreatorOwnerSid);
}

constexpr ACCESS_MASK kChangingRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA |
                                       FILE_DELETE_CHILD | FILE_WRITE_ATTRIBUTES | DELETE | WRITE_DAC |
                                       WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

// Whether an access control list lets anyone but |user| and the trusted
// others change the entry. A missing list lets everyone.
bool LetsOthersChange(PACL acl, PSID user) {
  if (acl == nullptr) return true;
  for (DWORD i = 0; i < acl->AceCount; ++i) {
    void* raw = nullptr;
    if (!::GetAce(acl, i, &raw)) return true;
    const ACE_HEADER* header = static_cast<const ACE_HEADER*>(raw);
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE) != 0) continue;
    const ACCESS_ALLOWED_ACE* ace = static_cast<const ACCESS_ALLOWED_ACE*>(raw);
    if ((ace->Mask & kChangingRights) == 0) continue;
    PSID sid = const_cast<DWORD*>(&ace->SidStart);
    if (!::EqualSid(sid, user) && !IsTrustedOther(sid)) return true;
  }
  return false;
}

// Owner and rights of |path|, held against the user's.
PrivacyCheck CheckOwnerAndRights(const std::string& path, bool owner_may_be_trusted_other) {
  unsigned char buffer[256];
  PSID user = CurrentUserSid(buffer);
  if (user == nullptr) return PrivacyCheck::kUnknown;
  PSID owner = nullptr;
  PACL acl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                              &owner, nullptr, &acl, nullptr, &descriptor) != ERROR_SUCCESS)
    return PrivacyCheck::kUnknown;
  PrivacyCheck result = PrivacyCheck::kPrivate;
  if (owner == nullptr || (!::EqualSid(owner, user) && !(owner_may_be_trusted_other && IsTrustedOther(owner))))
    result = PrivacyCheck::kNotOwned;
  else if (LetsOthersChange(acl, user))
    result = PrivacyCheck::kOpenToOthers;
  ::LocalFree(descriptor);
  return result;
}

// A descriptor whose list grants the user alone every right, inherited by
// what is made below and not merged with the parent's.
struct PrivateDescriptor {
  SECURITY_DESCRIPTOR descriptor;
  unsigned char acl_buffer[512];
  unsigned char user_buffer[256];
  SECURITY_ATTRIBUTES attributes;

  bool Build() {
    PSID user = CurrentUserSid(user_buffer);
    PACL acl = reinterpret_cast<PACL>(acl_buffer);
    if (user == nullptr || !::InitializeAcl(acl, sizeof acl_buffer, ACL_REVISION) ||
        !::AddAccessAllowedAceEx(acl, ACL_REVISION, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE, GENERIC_ALL, user) ||
        !::InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
        !::SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE) ||
        !::SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED))
      return false;
    attributes.nLength = sizeof attributes;
    attributes.lpSecurityDescriptor = &descriptor;
    attributes.bInheritHandle = FALSE;
    return true;
  }
};

}  // namespace

PrivacyCheck CheckPrivateEntry(const std::string& path, EntryKind kind) {
  const DWORD attributes = ::GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = ::GetLastError();
    return NamesNothing(error) ? PrivacyCheck::kMissing : PrivacyCheck::kUnknown;
  }
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return PrivacyCheck::kLink;
  const bool directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (directory != (kind == EntryKind::kDirectory)) return PrivacyCheck::kWrongKind;
  return CheckOwnerAndRights(path, false);
}

PrivacyCheck CheckTrustedAncestor(const std::string& directory) {
  // %LOCALAPPDATA% and the directories above it belong to the user's
  // profile, which the system sets up and guards (their owners include
  // installer accounts no list here could name); the room itself and all
  // below it are checked strictly.
  const DWORD attributes = ::GetFileAttributesA(directory.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return PrivacyCheck::kMissing;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? PrivacyCheck::kPrivate : PrivacyCheck::kWrongKind;
}

bool CreatePrivateDirectory(const std::string& directory) {
  PrivateDescriptor secured;
  if (secured.Build() && ::CreateDirectoryA(directory.c_str(), &secured.attributes)) return true;
  const DWORD attributes = ::GetFileAttributesA(directory.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

NativeHandle CreatePrivateFile(const std::string& path) {
  PrivateDescriptor secured;
  if (!secured.Build()) return kInvalidHandle;
  return FromHandle(::CreateFileA(path.c_str(), GENERIC_WRITE, 0, &secured.attributes, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
}

NativeHandle AcquireFileLock(const std::string& path, unsigned milliseconds) {
  PrivateDescriptor secured;
  if (!secured.Build()) return kInvalidHandle;
  HANDLE file = ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              &secured.attributes, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                              nullptr);
  if (file == INVALID_HANDLE_VALUE) return kInvalidHandle;
  constexpr unsigned kPollMs = 5;
  for (unsigned waited = 0;; waited += kPollMs) {
    OVERLAPPED at = {};
    if (::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at))
      return FromHandle(file);
    if (waited >= milliseconds) break;
    ::Sleep(kPollMs);
  }
  ::CloseHandle(file);
  return kInvalidHandle;
}

void ReleaseFileLock(NativeHandle lock) {
  if (lock == kInvalidHandle) return;
  OVERLAPPED at = {};
  ::UnlockFileEx(ToHandle(lock), 0, 1, 0, &at);
  ::CloseHandle(ToHandle(lock));
}

bool RemoveDirectoryTree(const std::string& directory, int depth) {
  // A junction or link in the directory's place goes as itself.
  const DWORD own = ::GetFileAttributesA(directory.c_str());
  if (own == INVALID_FILE_ATTRIBUTES) return true;
  if ((own & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || (own & FILE_ATTRIBUTE_DIRECTORY) == 0)
    return (own & FILE_ATTRIBUTE_DIRECTORY) != 0 ? ::RemoveDirectoryA(directory.c_str()) != 0
                                                : ::DeleteFileA(directory.c_str()) != 0;
  const std::string base =
      directory.back() == '\\' || directory.back() == '/' ? directory : directory + "\\";
  WIN32_FIND_DATAA data;
  HANDLE search = ::FindFirstFileA((base + "*").c_str(), &data);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::string name = data.cFileName;
      if (name == "." || name == "..") continue;
      const std::string path = base + name;
      const bool link = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
      const bool is_directory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      if (is_directory && !link && depth > 0) {
        RemoveDirectoryTree(path, depth - 1);
      } else if (is_directory) {
        ::RemoveDirectoryA(path.c_str());  // a junction goes as itself
      } else {
        ::SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        ::DeleteFileA(path.c_str());
      }
    } while (::FindNextFileA(search, &data));
    ::FindClose(search);
  }
  return ::RemoveDirectoryA(directory.c_str()) != 0 || ::GetLastError() == ERROR_FILE_NOT_FOUND;
}

}  // namespace nxo::platform
