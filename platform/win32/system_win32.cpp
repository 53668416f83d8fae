// Win32 implementation of the rest of the seam: environment, registry,
// libraries, command line, resources, threads, processes and the clock.
#include <windows.h>
#include <io.h>
#include <stdlib.h>

#include <cctype>
#include <cstring>
#include <new>

#include "platform/environment.h"
#include "platform/errors.h"
#include "platform/executable.h"
#include "platform/libraries.h"
#include "platform/message_box.h"
#include "platform/processes.h"
#include "platform/registry.h"
#include "platform/threads.h"
#include "platform/wildcard.h"
#include "support/text.h"

namespace nxo::platform {

// ---- Environment ----------------------------------------------------------

std::optional<std::string> GetEnvironment(const std::string& name) {
  // An unset variable gives nullopt, while one set to an empty value gives an empty string, so
  // callers can tell the two apart.
  const char* value = ::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// The C runtime's _putenv returns 0 on success; an assignment such as "NAME=" with nothing after
// the equals sign removes the variable.
bool PutEnvironment(const std::string& assignment) { return ::_putenv(assignment.c_str()) == 0; }

bool PutEnvironmentUtf8(const std::string& assignment) {
  // Each UTF-16 unit is copied into a wide string, since wchar_t holds 16 bits on Windows, so
  // _wputenv sets the value without passing it through the ANSI code page.
  const std::u16string wide = DecodeUtf8(assignment);
  const std::wstring units(wide.begin(), wide.end());
  return ::_wputenv(units.c_str()) == 0;
}

// ---- Registry -----------------------------------------------------------

namespace {

// Value types not listed here, such as multi-strings or 64-bit numbers, all become kOther.
RegistryType TypeOf(DWORD type) {
  switch (type) {
    case REG_SZ: return RegistryType::kString;
    case REG_EXPAND_SZ: return RegistryType::kExpandString;
    case REG_BINARY: return RegistryType::kBinary;
    case REG_DWORD: return RegistryType::kDword;
    case REG_DWORD_BIG_ENDIAN: return RegistryType::kDwordBigEndian;
    default: return RegistryType::kOther;
  }
}

HKEY RootKey(RegistryRoot root) {
  switch (root) {
    case RegistryRoot::kClassesRoot: return HKEY_CLASSES_ROOT;
    case RegistryRoot::kCurrentUser: return HKEY_CURRENT_USER;
    case RegistryRoot::kLocalMachine: return HKEY_LOCAL_MACHINE;
    case RegistryRoot::kUsers: return HKEY_USERS;
    case RegistryRoot::kCurrentConfig: return HKEY_CURRENT_CONFIG;
  }
  // A root outside the switch falls back to the local machine hive.
  return HKEY_LOCAL_MACHINE;
}

}  // namespace

bool ReadRegistryValue(RegistryRoot root, const std::string& subkey, const std::string& value_name,
                       RegistryValue& value) {
  HKEY key;
  if (::RegOpenKeyExA(RootKey(root), subkey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
    return false;
  // An empty value name is passed as null, which selects the key's default value.
  const char* name = value_name.empty() ? nullptr : value_name.c_str();
  DWORD type = 0, size = 0;
  // The first query passes no buffer and only learns the type and the size in bytes.
  bool ok = ::RegQueryValueExA(key, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS;
  if (ok) {
    value.type = TypeOf(type);
    value.data.assign(size, 0);
    ok = ::RegQueryValueExA(key, name, nullptr, &type, value.data.data(), &size) == ERROR_SUCCESS;
    // The second call reports the bytes it actually wrote, so the buffer is cut to that; if the
    // value grew between the two calls, the query fails and the result is false.
    if (ok) value.data.resize(size);
  }
  ::RegCloseKey(key);
  // On failure the value may already hold a new type and partly filled data.
  return ok;
}

bool ListRegistrySubkeys(RegistryRoot root, const std::string& subkey,
                         std::vector<std::string>& names) {
  HKEY key;
  if (::RegOpenKeyExA(RootKey(root), subkey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
    return false;
  // Key names are at most 255 characters.
  char name[256];
  for (DWORD index = 0;; ++index) {
    // The length is in characters and goes in as the buffer size; it comes back as the name's
    // length without its terminating null.
    DWORD length = sizeof name;
    LONG status = ::RegEnumKeyExA(key, index, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_NO_MORE_ITEMS) break;
    // Entries that fail with another status are skipped; the index still advances, so the loop
    // only ends at ERROR_NO_MORE_ITEMS. Names are appended to whatever the vector already holds.
    if (status == ERROR_SUCCESS) names.emplace_back(name, length);
  }
  ::RegCloseKey(key);
  return true;
}

// ---- Libraries ----------------------------------------------------------

LibraryHandle LoadSharedLibrary(const std::string& path) { return ::LoadLibraryA(path.c_str()); }

void* FindSymbol(LibraryHandle library, const char* name) {
  return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(library), name));
}

void FreeSharedLibrary(LibraryHandle library) {
  if (library != nullptr) ::FreeLibrary(static_cast<HMODULE>(library));
}

std::string LastSystemErrorText() {
  DWORD code = ::GetLastError();
  char* message = nullptr;
  DWORD length = ::FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0x400, reinterpret_cast<LPSTR>(&message), 0, nullptr);
  std::string text = length > 0 && message != nullptr ? std::string(message, length) : "";
  if (message != nullptr) ::LocalFree(message);
  return text;
}

std::string LastOperationErrorText() {
  // The code is saved first because formatting the message and freeing its buffer may overwrite
  // the thread's last error; it is restored afterwards so callers can still read it.
  const DWORD code = ::GetLastError();
  std::string text = LastSystemErrorText();
  ::SetLastError(code);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  // For example, code 5 with no system text becomes "error 5".
  if (text.empty()) text = "error " + std::to_string(static_cast<unsigned long>(code));
  return text;
}

void SuppressErrorDialogs() {
  // SetErrorMode returns the previous mode, so setting 0 and then OR-ing the flags keeps every
  // flag already in force.
  UINT mode = ::SetErrorMode(0);
  ::SetErrorMode(mode | SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
}

// ---- Command line ---------------------------------------------------------

std::string ProcessCommandLine() {
  const char* line = ::GetCommandLineA();
  // The whole unparsed line is returned, including the program name as it was quoted at launch.
  return line != nullptr ? std::string(line) : std::string();
}

}  // namespace nxo::platform

// ---- Resources, messages, threads and processes ------------------------

#include <process.h>

namespace nxo::platform {

bool LoadStringResource(unsigned id, std::u16string& text) {
  // Strings live in blocks of 16; each is a 16-bit length and its units.
  HRSRC block = ::FindResourceExA(nullptr, MAKEINTRESOURCEA(6), MAKEINTRESOURCEA(id / 16 + 1),
                                  MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
  if (block == nullptr) return false;
  HGLOBAL loaded = ::LoadResource(nullptr, block);
  if (loaded == nullptr) return false;
  const WORD* units = static_cast<const WORD*>(::LockResource(loaded));
  DWORD size = ::SizeofResource(nullptr, block) / sizeof(WORD);
  if (units == nullptr) return false;
  DWORD at = 0;
  // For example, id 35 is in block 3 (35 / 16 + 1) and skips 3 entries (35 % 16); each skip moves
  // past one length word and that many units.
  for (unsigned skip = id % 16; skip > 0 && at < size; --skip) at += 1 + units[at];
  if (at >= size) return false;
  DWORD length = units[at];
  // These checks stop a malformed block from being read past its end; a zero-length entry yields
  // empty text and true.
  if (at + 1 + length > size) return false;
  // Resource strings are not null-terminated, so the stored length alone bounds the copy.
  text.assign(reinterpret_cast<const char16_t*>(units + at + 1), length);
  return true;
}

void ShowWarningBox(const std::string& text, const std::string& caption, void* owner) {
  ::MessageBoxA(static_cast<HWND>(owner), text.c_str(), caption.c_str(),
                MB_TOPMOST | MB_SETFOREGROUND | MB_ICONWARNING);
}

bool IsConsoleSubsystemImage() {
  // The loader maps the headers with the image, so the field is read in place.
  const auto* base = reinterpret_cast<const unsigned char*>(::GetModuleHandleA(nullptr));
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  return nt->OptionalHeader.Subsystem == IMAGE_SUBSYSTEM_WINDOWS_CUI;
}

namespace {

// Lives on RunOnNewThread's stack, which stays valid because that function waits for the thread to
// end before it returns.
struct ThreadStart {
  ThreadProcedure procedure;
  void* argument;
};

// _beginthreadex wants a stdcall procedure; ours is an ordinary function.
unsigned __stdcall ThreadTrampoline(void* raw) {
  ThreadStart* start = static_cast<ThreadStart*>(raw);
  // The procedure's return value becomes the thread's exit code.
  return start->procedure(start->argument);
}

}  // namespace

unsigned RunOnNewThread(ThreadProcedure procedure, void* argument) {
  ThreadStart start{procedure, argument};
  // Stack size 0 with the reservation flag: the executable's default reserve,
  // so the thread that creates the JVM has the stack the first thread has.
  uintptr_t thread = ::_beginthreadex(nullptr, 0, ThreadTrampoline, &start,
                                      STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  // If the reservation flag is refused, a thread with the default stack is tried instead.
  if (thread == 0) thread = ::_beginthreadex(nullptr, 0, ThreadTrampoline, &start, 0, nullptr);
  // When no thread can be created at all, the procedure runs on the calling thread.
  if (thread == 0) return procedure(argument);
  HANDLE handle = reinterpret_cast<HANDLE>(thread);
  ::WaitForSingleObject(handle, INFINITE);
  DWORD code = 0;
  ::GetExitCodeThread(handle, &code);
  ::CloseHandle(handle);
  // If GetExitCodeThread fails, the code stays 0.
  return code;
}

}  // namespace nxo::platform

// ---- Launch support -------------------------------------------------------

#include <commctrl.h>

namespace nxo::platform {

std::optional<bool> ProcessIsElevated() {
  OSVERSIONINFOA version;
  ZeroMemory(&version, sizeof version);
  version.dwOSVersionInfoSize = sizeof version;  // the 148-byte structure
  const bool nt6 = ::GetVersionExA(&version) && version.dwPlatformId == VER_PLATFORM_WIN32_NT &&
                   version.dwMajorVersion >= 6;
  // A non-NT system or a version before 6 counts as elevated.
  if (!nt6) return true;  // before Vista every process had full rights
  HANDLE token;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return std::nullopt;
  TOKEN_ELEVATION elevation;
  DWORD size = 0;
  std::optional<bool> result;
  if (::GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size))
    result = elevation.TokenIsElevated != 0;
  ::CloseHandle(token);
  // The result stays nullopt when the token cannot be queried.
  return result;
}

void PrepareWindowControls() {
  INITCOMMONCONTROLSEX controls;
  // The value 8 is the size of the structure's two DWORD fields; dwICC 0 names no control classes.
  controls.dwSize = 8;
  controls.dwICC = 0;
  ::InitCommonControlsEx(&controls);
}

// ---- Signals and clock ------------------------------------------------------

// A signal is a manual-reset event: once raised it stays raised.
SignalRef CreateSignal() {
  // Manual reset, initially not raised and unnamed; the result is null when creation fails.
  return reinterpret_cast<SignalRef>(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
}

void RaiseSignal(SignalRef signal) { ::SetEvent(reinterpret_cast<HANDLE>(signal)); }

void ResetSignal(SignalRef signal) { ::ResetEvent(reinterpret_cast<HANDLE>(signal)); }

bool WaitForSignal(SignalRef signal, unsigned milliseconds) {
  // A timeout or a failed wait returns false.
  return ::WaitForSingleObject(reinterpret_cast<HANDLE>(signal), milliseconds) == WAIT_OBJECT_0;
}

void DestroySignal(SignalRef signal) {
  if (signal != nullptr) ::CloseHandle(reinterpret_cast<HANDLE>(signal));
}

// A slim reader/writer lock, taken exclusively: one pointer, no handle and
// nothing to release.
static_assert(sizeof(SRWLOCK) <= 48 && alignof(SRWLOCK) <= 8);

namespace {
SRWLOCK* NativeLock(unsigned char* storage) {
  // std::launder is needed because the lock object was placement-constructed inside raw storage.
  return std::launder(reinterpret_cast<SRWLOCK*>(storage));
}
}  // namespace

// An SRWLOCK needs no teardown, so the destructor does nothing. Exclusive SRW acquisition is not
// recursive: a thread that locks twice deadlocks.
Mutex::Mutex() { ::InitializeSRWLock(new (storage_) SRWLOCK); }
Mutex::~Mutex() = default;
void Mutex::lock() { ::AcquireSRWLockExclusive(NativeLock(storage_)); }
void Mutex::unlock() { ::ReleaseSRWLockExclusive(NativeLock(storage_)); }

namespace {

long long PerformanceCounter() {
  LARGE_INTEGER now;
  ::QueryPerformanceCounter(&now);
  return now.QuadPart;
}

// This is taken during static initialization of this file, so "start" means that moment, not
// process creation.
const long long counter_at_start = PerformanceCounter();

}  // namespace

unsigned long long MicrosecondsSinceStart() {
  LARGE_INTEGER frequency;
  ::QueryPerformanceFrequency(&frequency);
  // For example, with a frequency of 10,000,000 and 25,000,003 ticks: 2 whole seconds give
  // 2,000,000 µs, and the remainder 5,000,003 × 1,000,000 / 10,000,000 gives 500,000, so the total
  // is 2,500,000 µs.
  const long long ticks = PerformanceCounter() - counter_at_start;
  // Seconds and the remainder apart, so that the product cannot overflow.
  return static_cast<unsigned long long>(ticks / frequency.QuadPart) * 1000000ULL +
         static_cast<unsigned long long>(ticks % frequency.QuadPart) * 1000000ULL /
             static_cast<unsigned long long>(frequency.QuadPart);
}

}  // namespace nxo::platform
