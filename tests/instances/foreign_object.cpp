// Plays a neighbour under Wine, where there is no second user: makes this
// user's named instance table (as the launcher names it, in the session's
// namespace after the user's SID) first, owned by Everyone and open to all,
// then waits until standard input closes.
//
//   foreign_object NAME      -> "made" or "not made ERROR"
#include <windows.h>
#include <sddl.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  HANDLE token = nullptr;
  alignas(8) unsigned char user[256];
  DWORD size = 0;
  char* sid_text = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token) ||
      !::GetTokenInformation(token, TokenUser, user, sizeof user, &size) ||
      !::ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(user)->User.Sid, &sid_text)) {
    std::printf("not made %lu\n", ::GetLastError());
    return 1;
  }
  std::string name = std::string("Local\\") + sid_text + "." + argv[1];
  PSID everyone = nullptr;
  SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
  SECURITY_DESCRIPTOR descriptor;
  ::AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone);
  ::InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION);
  ::SetSecurityDescriptorOwner(&descriptor, everyone, FALSE);
  ::SetSecurityDescriptorDacl(&descriptor, TRUE, nullptr, FALSE);  // open to all
  SECURITY_ATTRIBUTES attributes{sizeof attributes, &descriptor, FALSE};
  HANDLE mapping = ::CreateFileMappingA(INVALID_HANDLE_VALUE, &attributes, PAGE_READWRITE, 0, 4096, name.c_str());
  if (mapping == nullptr) {
    std::printf("not made %lu\n", ::GetLastError());
    return 1;
  }
  std::printf("made\n");
  std::fflush(stdout);
  char buffer[64];
  while (std::fgets(buffer, sizeof buffer, stdin) != nullptr) {
  }
  ::CloseHandle(mapping);
  return 0;
}
