// SHA-256 (FIPS 180-4) for the packager: the digest that names a carried
// runtime. Small and self-contained, like the launcher's MD5.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace nxo::tool {

class Sha256 {
 public:
  static constexpr std::size_t kDigestSize = 32;

  Sha256();
  void Update(const void* data, std::size_t size);
  void Update(const std::string& text) { Update(text.data(), text.size()); }
  // The digest as 64 lower-case hex digits; the object must not be updated
  // afterwards.
  std::string FinalHex();

 private:
  void Transform(const unsigned char block[64]);

  std::uint32_t state_[8];
  std::uint64_t length_ = 0;  // bytes fed so far
  unsigned char buffer_[64];
};

}  // namespace nxo::tool
