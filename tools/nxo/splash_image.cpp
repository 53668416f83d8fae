/*
 * Loads a --splash picture and, for PNG and JPEG, turns it into a 24-bit BMP file for the
 * launcher. LoadSplashImage refuses a file whose size on disk is already over the decoded limit,
 * reads its bytes, and checks the width and height its header states before any decoder allocates.
 * It then chooses by the leading signature. PNG and JPEG are decoded through libpng or libjpeg
 * into an RgbPicture and written out again by BitmapFile. A GIF is only checked, and a BMP is
 * checked and then kept as it is.
 */
#include "tools/nxo/splash_image.h"

#include <jpeglib.h>
#include <png.h>

#include <sys/stat.h>

#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "support/bitmap_file.h"
#include "support/bytes.h"

namespace nxo::tool {

namespace {

// Pixels in rows from the top, three bytes each: red, green, blue.
struct RgbPicture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<unsigned char> rgb;
};

// Checking the size first keeps memcmp inside the string; the length is passed explicitly rather
// than taken from the prefix.
bool StartsWith(const std::string& bytes, const char* prefix, std::size_t length) {
  return bytes.size() >= length && std::memcmp(bytes.data(), prefix, length) == 0;
}

// libpng's simplified API is asked for RGBA; a row stride of 0 means rows packed at width times
// four bytes, which the loop below relies on.
bool DecodePng(const std::string& file, RgbPicture& picture) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) return false;
  image.format = PNG_FORMAT_RGBA;
  std::vector<unsigned char> rgba(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) {
    png_image_free(&image);
    return false;
  }
  picture.width = image.width;
  picture.height = image.height;
  picture.rgb.resize(static_cast<std::size_t>(image.width) * image.height * 3);
  for (std::size_t i = 0, o = 0; i < rgba.size(); i += 4, o += 3) {
    // Transparent parts go on white, as a splash usually sits on a light desktop.
    const unsigned alpha = rgba[i + 3];
    for (int c = 0; c < 3; ++c)
      picture.rgb[o + c] = static_cast<unsigned char>((rgba[i + c] * alpha + 255 * (255 - alpha) + 127) / 255);
  }
  return true;
}

// manager is the first member, so the err pointer libjpeg hands back, which points at it, can be
// cast to the whole JpegFailure.
struct JpegFailure {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

// libjpeg's error_exit must not return; this jumps back to the setjmp in DecodeJpeg instead of
// ending the process, and JpegQuiet drops warning messages.
void JpegErrorExit(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegFailure*>(info->err)->jump, 1); }
void JpegQuiet(j_common_ptr, int) {}

bool DecodeJpeg(const std::string& file, RgbPicture& picture) {
  jpeg_decompress_struct info;
  JpegFailure failure;
  info.err = jpeg_std_error(&failure.manager);
  failure.manager.error_exit = JpegErrorExit;
  failure.manager.emit_message = JpegQuiet;
  std::vector<unsigned char>& rgb = picture.rgb;
  // Any libjpeg error from here on lands in this branch, which frees the decoder; picture may then
  // be partly filled.
  if (setjmp(failure.jump) != 0) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(file.data()), static_cast<unsigned long>(file.size()));
  jpeg_read_header(&info, TRUE);
  // Asking for RGB makes libjpeg convert greyscale and YCbCr alike, so every row holds three bytes
  // a pixel.
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  picture.width = info.output_width;
  picture.height = info.output_height;
  rgb.assign(static_cast<std::size_t>(info.output_width) * info.output_height * 3, 0);
  while (info.output_scanline < info.output_height) {
    // Each scanline is decoded straight into its own row of rgb.
    JSAMPROW row = &rgb[static_cast<std::size_t>(info.output_scanline) * info.output_width * 3];
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return true;
}

std::string BitmapFile(const RgbPicture& picture) {
  // Rows are padded to a multiple of four bytes: a width of 5 needs 15 bytes, and (15 + 3) & ~3
  // gives 16.
  const std::uint32_t stride = (picture.width * 3 + 3) & ~3u;
  const std::uint32_t pixel_bytes = stride * picture.height;
  std::string out;
  out += "BM";
  // The 14-byte file header and 40-byte info header put the pixels at offset 54.
  AppendLe(out, 14 + 40 + pixel_bytes, 4);
  AppendLe(out, 0, 4);
  AppendLe(out, 14 + 40, 4);
  AppendLe(out, 40, 4);  // BITMAPINFOHEADER
  AppendLe(out, picture.width, 4);
  AppendLe(out, picture.height, 4);  // positive: rows bottom-up
  AppendLe(out, 1, 2);
  AppendLe(out, 24, 2);
  AppendLe(out, 0, 4);  // BI_RGB
  AppendLe(out, pixel_bytes, 4);
  AppendLe(out, 2835, 4);  // 72 dpi
  AppendLe(out, 2835, 4);
  AppendLe(out, 0, 4);
  AppendLe(out, 0, 4);
  // Rows go out from the last to the first, each pixel as blue, green, red, followed by the
  // padding.
  for (std::uint32_t row = picture.height; row-- > 0;) {
    const unsigned char* source = &picture.rgb[static_cast<std::size_t>(row) * picture.width * 3];
    for (std::uint32_t x = 0; x < picture.width; ++x) {
      out.push_back(static_cast<char>(source[x * 3 + 2]));
      out.push_back(static_cast<char>(source[x * 3 + 1]));
      out.push_back(static_cast<char>(source[x * 3]));
    }
    out.append(stride - picture.width * 3, '\0');
  }
  return out;
}

// The width and height a JPEG's frame header gives, found by walking the
// marker segments up to it.
bool JpegSize(const std::string& bytes, std::uint64_t& width, std::uint64_t& height) {
  // Starts after the FF D8 start marker; each segment is FF, a marker byte and a big-endian length
  // that counts its own two bytes, so the next one lies 2 + length further on.
  std::size_t at = 2;
  while (at + 4 <= bytes.size()) {
    if (static_cast<unsigned char>(bytes[at]) != 0xFF) return false;
    const unsigned marker = static_cast<unsigned char>(bytes[at + 1]);
    if (marker == 0xFF) {
      ++at;  // fill byte
      continue;
    }
    const std::size_t length =
        static_cast<std::size_t>(static_cast<unsigned char>(bytes[at + 2]) << 8 | static_cast<unsigned char>(bytes[at + 3]));
    // C0 to CF are frame headers except C4, C8 and CC; the frame gives precision at +4, height at
    // +5 and width at +7.
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      if (at + 9 > bytes.size()) return false;
      height = static_cast<unsigned char>(bytes[at + 5]) << 8 | static_cast<unsigned char>(bytes[at + 6]);
      width = static_cast<unsigned char>(bytes[at + 7]) << 8 | static_cast<unsigned char>(bytes[at + 8]);
      return true;
    }
    // A length below 2 would never move forward, so it ends the walk.
    if (length < 2) return false;
    at += 2 + length;
  }
  return false;
}

// The picture's size as its header states it, read before any decoding; false
// when the header is too short to say (the decoder then refuses the file).
bool StatedSize(const std::string& bytes, std::uint64_t& width, std::uint64_t& height) {
  // A PNG's IHDR width and height follow the 8-byte signature, the chunk length and the chunk
  // type.
  if (StartsWith(bytes, "\x89PNG\r\n\x1a\n", 8) && bytes.size() >= 24) {
    width = ReadBe32(bytes, 16);
    height = ReadBe32(bytes, 20);
    return true;
  }
  if (StartsWith(bytes, "\xff\xd8\xff", 3)) return JpegSize(bytes, width, height);
  if ((StartsWith(bytes, "GIF87a", 6) || StartsWith(bytes, "GIF89a", 6)) && bytes.size() >= 10) {
    // A GIF's logical screen width and height follow the 6-byte signature, little-endian.
    width = ReadLe16(bytes, 6);
    height = ReadLe16(bytes, 8);
    return true;
  }
  if (StartsWith(bytes, "BM", 2) && bytes.size() >= 26) {
    // The header size at offset 14 tells which layout holds the sizes.
    if (ReadLe32(bytes, 14) == 12) {  // the old core header: 16-bit sizes
      width = ReadLe16(bytes, 18);
      height = ReadLe16(bytes, 20);
      return true;
    }
    const auto stated_width = static_cast<std::int32_t>(ReadLe32(bytes, 18));
    // Widened to 64 bits before negating, so the most negative height still has a magnitude; a
    // negative width counts as 0.
    const auto stated_height = static_cast<std::int64_t>(static_cast<std::int32_t>(ReadLe32(bytes, 22)));
    width = stated_width < 0 ? 0 : static_cast<std::uint64_t>(stated_width);
    height = static_cast<std::uint64_t>(stated_height < 0 ? -stated_height : stated_height);  // negative: top-down rows
    return true;
  }
  return false;
}

// The file itself larger than any picture within the limits needs to be.
Status CheckFileSize(const std::string& path) {
  // A failed stat or a file that is not regular passes here and is left to the read below.
  struct stat info;
  if (stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
      static_cast<std::uint64_t>(info.st_size) > kMaxSplashDecodedBytes)
    return Status::Error("--splash " + Quoted(path) + " is " + std::to_string(info.st_size) +
                         " bytes; a splash picture may be at most " + std::to_string(kMaxSplashDecodedBytes >> 20) +
                         " MiB: scale it down");
  return Status::Ok();
}

Status CheckStatedSize(const std::string& path, const std::string& bytes) {
  std::uint64_t width = 0, height = 0;
  if (!StatedSize(bytes, width, height)) return Status::Ok();
  // The sides are compared first, so the product is only formed once both are at most
  // kMaxSplashSide.
  if (width <= kMaxSplashSide && height <= kMaxSplashSide && width * height * 4 <= kMaxSplashDecodedBytes)
    return Status::Ok();
  return Status::Error("--splash " + Quoted(path) + " is " + std::to_string(width) + "x" + std::to_string(height) +
                       " pixels; a splash picture may be at most " + std::to_string(kMaxSplashSide) + "x" +
                       std::to_string(kMaxSplashSide) + " pixels and " + std::to_string(kMaxSplashDecodedBytes >> 20) +
                       " MiB decoded (4 bytes a pixel): scale it down");
}

}  // namespace

Status LoadSplashImage(const std::string& path, SplashImage& image) {
  // Done before reading, so an oversized file never gets into memory.
  NXO_RETURN_IF_ERROR(CheckFileSize(path));
  std::ifstream input(path, std::ios::binary);
  if (!input) return Status::Error("cannot read --splash " + Quoted(path));
  image.file.assign(std::istreambuf_iterator<char>(input), std::istreambuf_iterator<char>());
  if (input.bad()) return Status::Error("cannot read --splash " + Quoted(path));
  const std::string& bytes = image.file;
  // Done before decoding, so no decoder allocates for a picture over the limits.
  NXO_RETURN_IF_ERROR(CheckStatedSize(path, bytes));
  RgbPicture picture;
  if (StartsWith(bytes, "\x89PNG\r\n\x1a\n", 8)) {
    if (!DecodePng(bytes, picture)) return Status::Error("--splash " + Quoted(path) + " is a damaged PNG image");
    image.bitmap_file = BitmapFile(picture);
  } else if (StartsWith(bytes, "\xff\xd8\xff", 3)) {
    if (!DecodeJpeg(bytes, picture)) return Status::Error("--splash " + Quoted(path) + " is a damaged JPEG image");
    image.bitmap_file = BitmapFile(picture);
  } else if (StartsWith(bytes, "GIF87a", 6) || StartsWith(bytes, "GIF89a", 6)) {
    // The logical screen descriptor must be there, with a size.
    if (bytes.size() < 13 || (bytes[6] == 0 && bytes[7] == 0) || (bytes[8] == 0 && bytes[9] == 0))
      return Status::Error("--splash " + Quoted(path) + " is a damaged GIF image");
    // A GIF carries no converted bitmap.
    image.bitmap_file.clear();
  } else if (StartsWith(bytes, "BM", 2)) {
    DecodedPicture decoded;
    // Decoded only to check it; the file's own bytes are what is kept.
    if (!DecodeBitmapFile(bytes, decoded))
      return Status::Error("--splash " + Quoted(path) + " is not a BMP image the launcher can show");
    image.bitmap_file = bytes;
  } else {
    return Status::Error("--splash " + Quoted(path) + " is not a PNG, JPEG, GIF or BMP image");
  }
  return Status::Ok();
}

}  // namespace nxo::tool
