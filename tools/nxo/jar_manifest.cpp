/*
 * Reads the bytes of entries in a jar held in memory, and parses manifest text. ReadManifest finds
 * META-INF/MANIFEST.MF by a name compared without regard to case and passes it to ReadEntryBytes,
 * which copies stored entries and inflates deflated ones with zlib. ManifestHeader joins the
 * continuation lines of the main section and looks up a header without regard to case.
 * ReadManifestMainClass chains the two to get Main-Class.
 */
#include "tools/nxo/jar_manifest.h"

#include <zlib.h>

#include <vector>

#include "support/text.h"

namespace nxo::tool {

namespace {

constexpr char kManifestName[] = "META-INF/MANIFEST.MF";
// 16 << 20 is 16 MiB of inflated manifest; it is checked against the entry's declared size before
// any buffer is made.
constexpr std::uint32_t kManifestSizeLimit = 16 << 20;

std::string Trim(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return std::string();
  // E.g. "  a b\t": first is 2 and the last non-blank is 4, so substr(2, 3) gives "a b".
  return text.substr(first, text.find_last_not_of(" \t") + 1 - first);
}

}  // namespace

Status ReadEntryBytes(const unsigned char* jar, std::uint64_t size, const zip::Entry& entry,
                      std::uint32_t size_limit, std::string& bytes) {
  // data_position is checked first, so size - data_position cannot underflow, and the comparison
  // is written as a subtraction so the sum cannot wrap.
  if (entry.data_position > size || entry.compressed_size > size - entry.data_position)
    return Status::Error("entry " + Quoted(entry.name) + " lies outside the file");
  if (entry.size > size_limit) return Status::Error("entry " + Quoted(entry.name) + " is too large");
  const unsigned char* data = jar + entry.data_position;
  if (entry.method == zip::kStored) {
    // A stored entry's bytes are its compressed_size bytes, taken as they are.
    bytes.assign(reinterpret_cast<const char*>(data), entry.compressed_size);
    return Status::Ok();
  }
  if (entry.method != zip::kDeflated)
    return Status::Error("entry " + Quoted(entry.name) + " uses compression method " + std::to_string(entry.method));
  z_stream stream{};
  // -MAX_WBITS asks for raw deflate with no zlib header, which is how ZIP stores entries.
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return Status::Error("cannot start inflating");
  bytes.assign(entry.size, '\0');
  stream.next_in = const_cast<Bytef*>(data);
  stream.avail_in = entry.compressed_size;
  stream.next_out = reinterpret_cast<Bytef*>(bytes.data());
  stream.avail_out = entry.size;
  const int result = inflate(&stream, Z_FINISH);
  // The output buffer holds exactly entry.size bytes, so longer data stops without Z_STREAM_END
  // and shorter data ends with total_out below the size; both cases fail.
  const bool whole = result == Z_STREAM_END && stream.total_out == entry.size;
  inflateEnd(&stream);
  if (!whole) return Status::Error("entry " + Quoted(entry.name) + " does not inflate to its size");
  return Status::Ok();
}

std::string ManifestMainClass(const std::string& manifest) { return ManifestHeader(manifest, "Main-Class"); }

std::string ManifestHeader(const std::string& manifest, const char* name) {
  // Lines end in CR LF, LF or CR; a line that begins with one space continues
  // the one before; the main section ends at the first empty line.
  std::vector<std::string> headers;
  std::size_t at = 0;
  while (at < manifest.size()) {
    std::size_t end = manifest.find_first_of("\r\n", at);
    if (end == std::string::npos) end = manifest.size();
    const std::string line = manifest.substr(at, end - at);
    at = end;
    // A CR LF pair is stepped over as one line end, and a lone CR or a lone LF counts as one too.
    if (at < manifest.size() && manifest[at] == '\r') ++at;
    if (at < manifest.size() && manifest[at] == '\n') ++at;
    // The first empty line ends the main section, so the per-entry sections are never searched.
    if (line.empty()) break;
    // A continuation line that comes before any header starts a header of its own.
    if (line[0] == ' ' && !headers.empty()) {
      headers.back() += line.substr(1);
    } else {
      headers.push_back(line);
    }
  }
  // The first header with the name wins; e.g. "main-class:  a.B " gives "a.B".
  for (const std::string& header : headers) {
    const std::size_t colon = header.find(':');
    if (colon != std::string::npos && EqualsIgnoreCase(header.substr(0, colon), name))
      return Trim(header.substr(colon + 1));
  }
  return std::string();
}

Status ReadManifest(const unsigned char* jar, std::uint64_t size, const zip::Directory& directory,
                    std::string& manifest) {
  manifest.clear();
  for (const zip::Entry& entry : directory.entries)
    if (EqualsIgnoreCase(entry.name, kManifestName)) return ReadEntryBytes(jar, size, entry, kManifestSizeLimit, manifest);
  return Status::Ok();
}

Status ReadManifestMainClass(const unsigned char* jar, std::uint64_t size, const zip::Directory& directory,
                             std::string& main_class) {
  std::string manifest;
  NXO_RETURN_IF_ERROR(ReadManifest(jar, size, directory, manifest));
  main_class = ManifestMainClass(manifest);
  return Status::Ok();
}

}  // namespace nxo::tool
