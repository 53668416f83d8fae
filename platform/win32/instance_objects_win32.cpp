// Win32 implementation of the running-instance services: a named page-file
// mapping as the region, process handles for identity, and unnamed group
// objects reached by handle duplication. Every named object lives in the
// session's namespace under the user's SID, with a DACL that admits that
// user alone, and one found already made is used only when it is the user's.
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <cstdio>
#include <cstring>

#include "platform/executable.h"
#include "platform/instance_objects.h"
#include "platform/processes.h"
#include "support/format.h"
#include "support/trail.h"

namespace nxo::platform {

namespace {

constexpr DWORD kLostPulseLimitMs = 1000;

HANDLE AsHandle(void* value) { return static_cast<HANDLE>(value); }

// Handle values travel through the table as 32-bit numbers (Windows keeps
// them below 2^32 so that 32- and 64-bit processes can exchange them).
std::int32_t HandleNumber(void* handle) {
  return static_cast<std::int32_t>(reinterpret_cast<std::uintptr_t>(handle));
}

void* NumberHandle(std::int32_t value) {
  return reinterpret_cast<void*>(static_cast<std::uintptr_t>(static_cast<std::uint32_t>(value)));
}

// Kernel object names may not hold "\" or ":".
std::string ObjectName(std::string text) {
  for (char& c : text)
    if (c == '\\' || c == ':') c = '.';
  return text;
}

// Object names end at MAX_PATH characters; a longer one (an executable
// deep in the file system) keeps its start and a hash of the whole.
std::string Shortened(const std::string& name) {
  constexpr std::size_t kLimit = 160;  // with "Local\", the SID and ".lock"
  if (name.size() <= kLimit) return name;
  std::uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : name) hash = (hash ^ c) * 1099511628211ull;
  // Through support/format.h: a printf of the C++ library would bring
  // MinGW's own formatter into the stub.
  const std::string suffix = FormatText(".%016llx", static_cast<unsigned long long>(hash));
  return name.substr(0, kLimit - suffix.size()) + suffix;
}

// The user of this process and the security its named objects are made
// with: a DACL granting that user everything and nobody else anything.
class OwnSecurity {
 public:
  OwnSecurity() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return;
    DWORD size = 0;
    const bool user = ::GetTokenInformation(token, TokenUser, user_, sizeof user_, &size);
    const bool owner = ::GetTokenInformation(token, TokenOwner, owner_, sizeof owner_, &size);
    ::CloseHandle(token);
    if (!user || !owner) return;
    PSID sid = UserSid();
    char* text = nullptr;
    if (!::ConvertSidToStringSidA(sid, &text)) return;
    sid_text_ = text;
    ::LocalFree(text);
    auto* acl = reinterpret_cast<PACL>(acl_);
    if (!::InitializeAcl(acl, sizeof acl_, ACL_REVISION) ||
        !::AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, sid) ||
        !::InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
        !::SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE))
      return;
    attributes_ = {sizeof attributes_, &descriptor_, FALSE};
    ready_ = true;
  }

  bool Ready() const { return ready_; }
  SECURITY_ATTRIBUTES* Attributes() { return &attributes_; }

  // "Local\<SID>.<name>": the session's namespace, apart from other users
  // who share the session.
  std::string NameFor(const std::string& name) const {
    return "Local\\" + sid_text_ + "." + Shortened(ObjectName(name));
  }

  // Whether |object| (found already made) is this user's: owned by the user
  // or by the owner the user's token gives new objects.
  bool Owns(HANDLE object) {
    PSID found = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetSecurityInfo(object, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &found, nullptr,
                          nullptr, nullptr, &descriptor) != ERROR_SUCCESS)
      return false;
    const bool own = found != nullptr && (::EqualSid(found, UserSid()) ||
                                          ::EqualSid(found, reinterpret_cast<TOKEN_OWNER*>(owner_)->Owner));
    ::LocalFree(descriptor);
    return own;
  }

 private:
  PSID UserSid() { return reinterpret_cast<TOKEN_USER*>(user_)->User.Sid; }

  alignas(8) unsigned char user_[256] = {};
  alignas(8) unsigned char owner_[256] = {};
  alignas(8) unsigned char acl_[256] = {};
  SECURITY_DESCRIPTOR descriptor_ = {};
  SECURITY_ATTRIBUTES attributes_ = {};
  std::string sid_text_;
  bool ready_ = false;
};

// Made with |made| (a Create... call that sets the last error): the handle,
// or null when the object is somebody else's (made first under this
// user's name to be trusted) or cannot be made.
template <typename Make>
HANDLE MakeOwnObject(OwnSecurity& security, const std::string& name, Make made) {
  HANDLE object = made(name.c_str());
  if (object == nullptr) {
    NXO_TRAIL("instances", "%s cannot be opened: error %lu, someone else made it", name.c_str(),
              static_cast<unsigned long>(::GetLastError()));
    return nullptr;
  }
  if (::GetLastError() == ERROR_ALREADY_EXISTS && !security.Owns(object)) {
    NXO_TRAIL("instances", "%s refused: not this user's own", name.c_str());
    ::CloseHandle(object);
    return nullptr;
  }
  return object;
}

}  // namespace

ProcessId CurrentProcessId() { return static_cast<ProcessId>(::GetCurrentProcessId()); }

std::uint32_t ProcessLifeStamp(ProcessId id) {
  HANDLE process = ::OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_DUP_HANDLE, FALSE,
                                 static_cast<DWORD>(id));
  if (process == nullptr) return 0;
  DWORD code = 0;
  const bool running = ::GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
  ::CloseHandle(process);
  return running ? 1 : 0;
}

bool ProcessStampsTellReuse() { return false; }

// ---- Shared region -----------------------------------------------------------

SharedRegion::~SharedRegion() { Close(); }

bool SharedRegion::Open(const std::string& plain_name) {
  Close();
  OwnSecurity security;
  if (!security.Ready()) {
    NXO_TRAIL("instances", "the user's identity is unknown: no instance table");
    return false;
  }
  // Without a name: one table per executable file (by its path).
  const std::string name =
      security.NameFor(plain_name.empty() ? ModuleFileName() + ".nxo.mapping" : plain_name);
  HANDLE mapping = MakeOwnObject(security, name, [&](const char* object_name) {
    return ::CreateFileMappingA(INVALID_HANDLE_VALUE, security.Attributes(), PAGE_READWRITE, 0,
                                static_cast<DWORD>(kSize), object_name);
  });
  if (mapping == nullptr) return false;
  HANDLE lock = MakeOwnObject(security, name + ".lock", [&](const char* object_name) {
    return ::CreateMutexA(security.Attributes(), FALSE, object_name);
  });
  void* view = lock != nullptr ? ::MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, kSize) : nullptr;
  if (view == nullptr) {
    if (lock != nullptr) ::CloseHandle(lock);
    ::CloseHandle(mapping);
    return false;
  }
  mapping_ = mapping;
  data_ = static_cast<unsigned char*>(view);
  registration_ = lock;
  return true;
}

void SharedRegion::Close() {
  if (mapping_ != nullptr) {
    ::UnmapViewOfFile(data_);
    ::CloseHandle(AsHandle(mapping_));
  }
  if (registration_ != nullptr) ::CloseHandle(AsHandle(registration_));
  data_ = nullptr;
  mapping_ = nullptr;
  registration_ = nullptr;
}

void SharedRegion::LockRegistration() {
  // An abandoned mutex is acquired too: its holder died.
  if (registration_ != nullptr) ::WaitForSingleObject(AsHandle(registration_), INFINITE);
}

void SharedRegion::UnlockRegistration() {
  if (registration_ != nullptr) ::ReleaseMutex(AsHandle(registration_));
}

// ---- Process watch -------------------------------------------------------------

ProcessWatch::~ProcessWatch() { Close(); }

bool ProcessWatch::Open(ProcessId id) {
  Close();
  handle_ = ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION | PROCESS_DUP_HANDLE, FALSE,
                          static_cast<DWORD>(id));
  return handle_ != nullptr;
}

bool ProcessWatch::IsOpen() const { return handle_ != nullptr; }

bool ProcessWatch::IsRunning() const {
  DWORD code = 0;
  return handle_ != nullptr && ::GetExitCodeProcess(AsHandle(handle_), &code) &&
         code == STILL_ACTIVE;
}

void ProcessWatch::Close() {
  if (handle_ != nullptr) ::CloseHandle(AsHandle(handle_));
  handle_ = nullptr;
}

// ---- Group objects -------------------------------------------------------------

GroupObjects::~GroupObjects() { Close(); }

bool GroupObjects::Create(unsigned char*) {
  HANDLE mutex = ::CreateMutexA(nullptr, FALSE, nullptr);
  HANDLE event = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (mutex == nullptr || event == nullptr) {
    if (mutex != nullptr) ::CloseHandle(mutex);
    if (event != nullptr) ::CloseHandle(event);
    return false;
  }
  Close();
  mutex_ = mutex;
  event_ = event;
  return true;
}

namespace {

void* DuplicateFromOwner(const void* owner_process, std::int32_t value) {
  if (owner_process == nullptr || value == 0) return nullptr;
  HANDLE copy = nullptr;
  if (!::DuplicateHandle(static_cast<HANDLE>(const_cast<void*>(owner_process)),
                         AsHandle(NumberHandle(value)), ::GetCurrentProcess(), &copy, 0, FALSE,
                         DUPLICATE_SAME_ACCESS))
    return nullptr;
  return copy;
}

}  // namespace

void GroupObjects::Reach(const ProcessWatch& owner, const Address& address, unsigned char*) {
  if (mutex_ == nullptr) mutex_ = DuplicateFromOwner(owner.handle_, address.mutex);
  if (event_ == nullptr) event_ = DuplicateFromOwner(owner.handle_, address.event);
}

GroupObjects::Address GroupObjects::Published() const {
  return Address{HandleNumber(mutex_), HandleNumber(event_)};
}

void GroupObjects::Lock() {
  // WAIT_ABANDONED also hands the mutex over: its holder died.
  if (mutex_ != nullptr) ::WaitForSingleObject(AsHandle(mutex_), INFINITE);
}

void GroupObjects::Unlock() {
  if (mutex_ != nullptr) ::ReleaseMutex(AsHandle(mutex_));
}

void GroupObjects::Pulse(std::int32_t* pulse_count) {
  // The count first: a thread that looks at it after this need not wait.
  *static_cast<volatile std::int32_t*>(pulse_count) =
      *static_cast<volatile std::int32_t*>(pulse_count) + 1;
  if (event_ != nullptr) ::PulseEvent(AsHandle(event_));
}

void GroupObjects::WaitForPulse(std::int32_t* pulse_count, std::int32_t last_seen,
                                ProcessWatch* owner) {
  if (*static_cast<volatile std::int32_t*>(pulse_count) != last_seen) return;
  HANDLE objects[2];
  DWORD count = 0;
  if (event_ != nullptr) objects[count++] = AsHandle(event_);
  if (owner != nullptr && owner->handle_ != nullptr) objects[count++] = AsHandle(owner->handle_);
  if (count == 0) {
    // Without group objects nothing can wake this thread; look again later.
    ::Sleep(100);
    return;
  }
  // PulseEvent releases only the threads already waiting: a pulse between
  // the look at the count and the wait is lost. The wait is therefore
  // capped, so that such a loss costs at most this long.
  ::WaitForMultipleObjects(count, objects, FALSE, kLostPulseLimitMs);
}

void GroupObjects::Close() {
  if (mutex_ != nullptr) ::CloseHandle(AsHandle(mutex_));
  if (event_ != nullptr) ::CloseHandle(AsHandle(event_));
  mutex_ = nullptr;
  event_ = nullptr;
}

// ---- Single-instance lock ----------------------------------------------------

SingleInstanceResult AcquireSingleInstanceLock(const std::string& plain_name, int& error) {
  OwnSecurity security;
  if (!security.Ready()) {
    error = static_cast<int>(::GetLastError());
    return SingleInstanceResult::kFailed;
  }
  const std::string name = security.NameFor(plain_name);
  HANDLE mutex = ::CreateMutexA(security.Attributes(), FALSE, name.c_str());
  if (mutex == nullptr || (::GetLastError() == ERROR_ALREADY_EXISTS && !security.Owns(mutex))) {
    // Somebody else made the name first, to keep this user's copies from
    // starting: they start, without the lock.
    NXO_TRAIL("instances", "single-instance lock %s is somebody else's: running without it",
              name.c_str());
    if (mutex != nullptr) ::CloseHandle(mutex);
    return SingleInstanceResult::kAcquired;
  }
  // The handle stays open and the mutex owned until the process ends.
  if (::WaitForSingleObject(mutex, 100) == WAIT_TIMEOUT) {
    ::CloseHandle(mutex);
    return SingleInstanceResult::kHeldElsewhere;
  }
  return SingleInstanceResult::kAcquired;
}

}  // namespace nxo::platform
