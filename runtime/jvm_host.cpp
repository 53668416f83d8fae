/*
 * Loads a JVM shared library, finds its creation entry, starts a JVM with the options collected in
 * a JvmHost, and tears both down. The JvmHost carries the library handle, VM, env and options
 * across these calls. CreateJavaVm loads the library itself when LoadJvmLibrary has not already
 * done so. UnloadJvm destroys the VM before it frees the library that holds the VM's code.
 */
#include "runtime/jvm_host.h"

#include <cstdio>
#include <optional>
#include <vector>

#include "platform/environment.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/libraries.h"
#include "runtime/java_layout.h"
#include "support/path.h"

namespace nxo::runtime {

namespace {

using CreateJavaVmFunction = jint(JNICALL*)(JavaVM**, void**, void*);

// The directory that holds the library's flavour directory: its own
// directory followed by "..". A runtime's DLLs sit there, beside bin\<flavour>.
std::string ParentOfLibraryDirectory(const std::string& library_path) {
  return DirectoryPart(library_path) + "..";
}

CreateJavaVmFunction FindCreationEntry(platform::LibraryHandle library) {
  void* entry = platform::FindSymbol(library, kCreateJavaVmEntry);
  // If neither entry is found, the cast yields a null pointer, which CreateJavaVm turns into
  // kJvmLibraryInvalid.
  if (entry == nullptr) entry = platform::FindSymbol(library, kCreateJavaVmImplEntry);
  return reinterpret_cast<CreateJavaVmFunction>(entry);
}

}  // namespace

JvmStatus LoadJvmLibrary(JvmHost& host, const std::string& library_path) {
  platform::SuppressErrorDialogs();
  host.library = platform::LoadSharedLibrary(library_path);
  if (host.library != nullptr) return kJvmOk;
  if (RetryLibraryLoadWithPath()) {
    // The retry lets the library's dependent DLLs, kept beside the flavour directory, be found. On
    // failure host.library stays null.
    platform::AppendToSearchPath(ParentOfLibraryDirectory(library_path));
    host.library = platform::LoadSharedLibrary(library_path);
    if (host.library != nullptr) return kJvmOk;
  }
  ReportLoadError(library_path);
  return kJvmLibraryInvalid;
}

JvmStatus CreateJavaVm(JvmHost& host, const std::string& library_path) {
  if (host.library == nullptr) {
    JvmStatus code = LoadJvmLibrary(host, library_path);
    if (host.library == nullptr) return code;
  }
  CreateJavaVmFunction create = FindCreationEntry(host.library);
  if (create == nullptr) return kJvmLibraryInvalid;

  std::vector<JavaVMOption> options(host.options.Size());
  for (std::size_t i = 0; i < options.size(); ++i) {
    // The JNI option field is non-const char*. The strings are borrowed from host.options, which
    // must stay intact until create returns.
    options[i].optionString = const_cast<char*>(host.options.At(i));
    options[i].extraInfo = nullptr;
  }
  JavaVMInitArgs arguments{};
  arguments.version = JNI_VERSION_1_2;
  arguments.nOptions = static_cast<jint>(options.size());
  arguments.options = options.data();
  // Per JNI, this makes the VM ignore unknown -X and _ options rather than fail.
  arguments.ignoreUnrecognized = JNI_TRUE;

  jint result = create(&host.vm, reinterpret_cast<void**>(&host.env), &arguments);
  // The runtime has taken what it needs; options added later start anew.
  options.clear();
  host.options.Clear();
  if (result == JNI_OK) return kJvmOk;
  // The library stays loaded, and a null vm keeps UnloadJvm from destroying a VM that was never
  // made.
  host.vm = nullptr;
  return kJvmCreationFailed;
}

void UnloadJvm(JvmHost& host) {
  if (host.vm != nullptr) {
    // Pointers are cleared after use, so repeated calls are harmless.
    host.vm->DetachCurrentThread();
    host.vm->DestroyJavaVM();
    host.vm = nullptr;
    host.env = nullptr;
  }
  if (host.library != nullptr) {
    platform::FreeSharedLibrary(host.library);
    host.library = nullptr;
  }
}

void ReportLoadError(const std::string& library_path) {
  const std::string line = platform::LastErrorText(library_path) + "\n";
  std::fputs(line.c_str(), stderr);
}

}  // namespace nxo::runtime
