// The picture given with "nxo pack --splash": checked, and made ready for
// the two ways the launcher shows it.
#pragma once

#include <cstdint>
#include <string>

#include "tools/nxo/status.h"

namespace nxo::tool {

struct SplashImage {
  // The file as given (PNG, JPEG, GIF or BMP), for the Java runtime's splash
  // library.
  std::string file;
  // The picture as a BMP file (24 bits a pixel, rows bottom-up), for the
  // launcher's own splash window: the file itself when it is a BMP, else the
  // decoded PNG or JPEG (transparent parts on white). Empty for a GIF, which
  // only the runtime's library shows.
  std::string bitmap_file;
};

// The largest picture taken: a side of 8192 pixels and 64 MiB once decoded
// at 4 bytes a pixel (4096x4096), far above any splash screen, and far
// below what would make the packer and the executable swell to gigabytes.
inline constexpr std::uint64_t kMaxSplashSide = 8192;
inline constexpr std::uint64_t kMaxSplashDecodedBytes = 64ull << 20;

// Reads |path|; an error (one line) when it is not a PNG, JPEG, GIF or BMP
// image that can be read, or when its header states a size past the limits
// above (checked before anything is decoded).
Status LoadSplashImage(const std::string& path, SplashImage& image);

}  // namespace nxo::tool
