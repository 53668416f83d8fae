// The portable part of the platform: bookkeeping that reads the same on every
// operating system, written once over what each platform file provides.
#include "platform/errors.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/system_text.h"

namespace nxo::platform {

// Close does the unmapping, so a MappedFile that was never opened or was moved from ends with
// nothing to release.
MappedFile::~MappedFile() { Close(); }

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(other.data_), size_(other.size_), mapping_(other.mapping_) {
  // The source is left empty, so its destructor's Close sees a null mapping and does not release
  // the mapping now owned here.
  other.data_ = nullptr;
  other.size_ = 0;
  other.mapping_ = nullptr;
}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  // Without this test a self-move would unmap first and then copy back the pointers it had just
  // cleared.
  if (this != &other) {
    Close();
    data_ = other.data_;
    size_ = other.size_;
    mapping_ = other.mapping_;
    other.data_ = nullptr;
    other.size_ = 0;
    other.mapping_ = nullptr;
  }
  return *this;
}

void MappedFile::Close() {
  // Only a held mapping is released; resetting every field lets the same object Open again
  // afterwards.
  if (mapping_ != nullptr) ReleaseMapping(mapping_, size_);
  data_ = nullptr;
  size_ = 0;
  mapping_ = nullptr;
}

std::string LastErrorText(const std::string& insert) {
  std::string text = LastSystemErrorText();
  // The search resumes after the inserted text, so an insert that itself holds "%1" is not
  // replaced again.
  for (std::string::size_type at = text.find("%1"); at != std::string::npos;
       at = text.find("%1", at + insert.size()))
    text.replace(at, 2, insert);
  return text;
}

std::string RegistryValueText(const RegistryValue& value) {
  std::string text(value.data.begin(), value.data.end());
  const std::string::size_type zero = text.find('\0');
  // The text ends at the first zero byte, which drops a string value's terminator and anything
  // after it.
  if (zero != std::string::npos) text.resize(zero);
  return text;
}

std::optional<std::string> ReadRegistryText(RegistryRoot root, const std::string& subkey,
                                            const std::string& value_name, std::size_t max_bytes,
                                            RegistryType* type) {
  RegistryValue value;
  // A value larger than |max_bytes| is refused whole, and |type| is only written when text is
  // returned.
  if (!ReadRegistryValue(root, subkey, value_name, value) || value.data.size() > max_bytes)
    return std::nullopt;
  if (type != nullptr) *type = value.type;
  return RegistryValueText(value);
}

bool AppendToSearchPath(const std::string& directory) {
  // With no PATH set, the new value starts with the separator followed by |directory|.
  const std::string path = GetEnvironment("PATH").value_or("");
  return PutEnvironment("PATH=" + path + PathListSeparator() + directory);
}

}  // namespace nxo::platform
