/*
 * Expands a list of input jars with the jars their manifests' Class-Path headers name.
 * AddManifestClassPath feeds each input to a ClassPathWalk. The walk reads the jar's manifest,
 * appends the jar, resolves each Class-Path word through ResolveClassPathUrl, then opens and
 * visits that jar before the next word, so a jar's entries follow it depth first. One seen set,
 * keyed by IdentityOf, covers inputs and manifest entries alike, so a jar reached by either route
 * keeps only its first place. The ordered result then replaces the inputs and must hold no two
 * jars of one name.
 */
#include "tools/nxo/class_path.h"

#include <cstdio>
#include <filesystem>
#include <set>
#include <utility>

#include "support/text.h"
#include "tools/nxo/jar_manifest.h"

namespace nxo::tool {

namespace {

namespace fs = std::filesystem;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%20" and the like back to their bytes (UTF-8, as the JDK decodes them).
bool DecodePercentEscapes(const std::string& text, std::string& decoded) {
  decoded.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      decoded.push_back(text[i]);
      continue;
    }
    // A '%' needs two hex digits after it: "a%2" fails because i + 2 equals the size, while
    // "a%20b" decodes to "a b". Decoded bytes are kept as they are, with no UTF-8 check.
    if (i + 2 >= text.size() || HexValue(text[i + 1]) < 0 || HexValue(text[i + 2]) < 0) return false;
    decoded.push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
    i += 2;
  }
  return true;
}

// The scheme of |url| ("file", "http"...), or empty for a relative URL. A
// Windows drive letter reads as a one-letter scheme, as it does for the JDK.
std::string SchemeOf(const std::string& url) {
  const std::size_t colon = url.find(':');
  if (colon == std::string::npos || colon == 0) return std::string();
  for (std::size_t i = 0; i < colon; ++i) {
    const char c = url[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    // The first character must be a letter and the rest letters, digits, '+', '-' or '.';
    // otherwise the colon belongs to the path, as in "lib/a:b.jar", which counts as relative.
    // "C:/x.jar" yields "C", which ResolveClassPathUrl refuses as not a local file.
    if (!letter && (i == 0 || !((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')))
      return std::string();
  }
  return url.substr(0, colon);
}

// One line on standard error for a Class-Path entry that is not packed.
void ReportLeftOut(const Jar& jar, const std::string& url, const std::string& reason) {
  std::fprintf(stderr, "nxo pack: %s names %s in its manifest Class-Path: %s; left out\n", Quoted(jar.path).c_str(),
               Quoted(url).c_str(), reason.c_str());
}

// What names a jar for "each jar once": its real path where it exists, so
// that a link and the jar it points to count as one.
std::string IdentityOf(const std::string& path) {
  std::error_code error;
  // weakly_canonical resolves links in the part of the path that exists; if it fails, the
  // absolute, lexically normal path is used, which does not see through links.
  fs::path real = fs::weakly_canonical(path, error);
  if (!error) return real.string();
  return fs::absolute(path, error).lexically_normal().string();
}

class ClassPathWalk {
 public:
  Status AddInput(Jar&& jar) {
    // An input already reached, as an earlier input or through an earlier manifest, is dropped
    // without an error.
    if (!seen_.insert(IdentityOf(jar.path)).second) return Status::Ok();
    return Visit(std::move(jar));
  }
  std::vector<Jar>& ordered() { return ordered_; }
  std::size_t added() const { return added_; }

 private:
  // The jar, then what its manifest names, each followed by its own.
  Status Visit(Jar&& jar) {
    std::string manifest;
    Status read = ReadManifest(jar.file.data(), jar.file.size(), jar.directory, manifest);
    if (!read.ok()) return Status::Error(Quoted(jar.path) + ": " + read.message());
    ordered_.push_back(std::move(jar));
    // An index rather than a reference, because the recursive Visit below appends to ordered_ and
    // may move its elements.
    const std::size_t index = ordered_.size() - 1;
    const std::string directory = fs::path(ordered_[index].path).parent_path().string();
    for (const std::string& url : SplitClassPathValue(ManifestHeader(manifest, "Class-Path"))) {
      std::string reason;
      std::optional<std::string> path = ResolveClassPathUrl(directory, url, reason);
      // A path is marked seen before it is opened, so a later mention of it, even of one that
      // failed to open, is passed over without another line.
      if (path && !seen_.insert(IdentityOf(*path)).second) continue;
      Jar next;
      if (path) reason = Open(*path, next);
      if (!reason.empty()) {
        // A URL that did not resolve is keyed by its text, so one bad URL named in several
        // manifests prints one line.
        if (reported_.insert(path ? IdentityOf(*path) : url).second) ReportLeftOut(ordered_[index], url, reason);
        continue;
      }
      ++added_;
      // Recursing here puts next's own entries before the rest of this jar's: if a names b and c,
      // and b names d, the order is a b d c.
      NXO_RETURN_IF_ERROR(Visit(std::move(next)));
    }
    return Status::Ok();
  }

  // Empty when |jar| is open; else why it cannot be packed.
  static std::string Open(const std::string& path, Jar& jar) {
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (!fs::exists(status)) return "not found (" + Quoted(path) + ")";
    if (fs::is_directory(status)) return "a directory (" + Quoted(path) + "); give its classes with --classes";
    Status opened = OpenJar(path, jar);
    return opened.ok() ? std::string() : opened.message();
  }

  std::vector<Jar> ordered_;
  std::set<std::string> seen_;
  std::set<std::string> reported_;
  std::size_t added_ = 0;
};

}  // namespace

// Runs of space, tab, newline, CR or form feed separate words: " a.jar  lib/b.jar\t" gives "a.jar"
// and "lib/b.jar", and a blank or empty value gives no words.
std::vector<std::string> SplitClassPathValue(const std::string& value) {
  std::vector<std::string> words;
  const char* const blanks = " \t\n\r\f";
  for (std::size_t at = value.find_first_not_of(blanks); at != std::string::npos;
       at = value.find_first_not_of(blanks, at)) {
    const std::size_t end = value.find_first_of(blanks, at);
    words.push_back(value.substr(at, end == std::string::npos ? std::string::npos : end - at));
    at = end;
  }
  return words;
}

std::optional<std::string> ResolveClassPathUrl(const std::string& jar_directory, const std::string& url,
                                               std::string& reason) {
  std::string rest = url.substr(0, url.find_first_of("?#"));
  const std::string scheme = SchemeOf(rest);
  if (!scheme.empty()) {
    if (!EqualsIgnoreCase(scheme, "file")) {
      reason = "not a local file";
      return std::nullopt;
    }
    rest = rest.substr(scheme.size() + 1);
  }
  // An authority part: "//localhost/opt/a.jar" becomes "/opt/a.jar", as does "///opt/a.jar" with
  // its empty host; "//" alone leaves "/".
  if (rest.rfind("//", 0) == 0) {
    const std::size_t path_start = rest.find('/', 2);
    const std::string host = rest.substr(2, path_start == std::string::npos ? std::string::npos : path_start - 2);
    if (!host.empty() && !EqualsIgnoreCase(host, "localhost")) {
      reason = "on another host";
      return std::nullopt;
    }
    rest = path_start == std::string::npos ? std::string("/") : rest.substr(path_start);
  }
  std::string decoded;
  if (!DecodePercentEscapes(rest, decoded)) {
    reason = "a bad %-escape";
    return std::nullopt;
  }
  if (decoded.empty()) {
    reason = "an empty path";
    return std::nullopt;
  }
  // A path starting with '/' stands as given; anything else joins the naming jar's directory, so
  // "lib/../ext/b.jar" under "/app" normalizes to "/app/ext/b.jar".
  const fs::path path = decoded[0] == '/' ? fs::path(decoded) : fs::path(jar_directory) / decoded;
  // A trailing slash names a directory, which the JDK reads as one.
  std::string text = path.lexically_normal().string();
  if (decoded.back() == '/' && text.back() != '/') text.push_back('/');
  return text;
}

Status AddManifestClassPath(std::vector<Jar>& jars) {
  ClassPathWalk walk;
  for (Jar& jar : jars) NXO_RETURN_IF_ERROR(walk.AddInput(std::move(jar)));
  jars = std::move(walk.ordered());
  for (std::size_t i = 0; i < jars.size(); ++i)
    for (std::size_t j = 0; j < i; ++j)
      if (jars[j].name == jars[i].name)
        return Status::Error("two jars named " + Quoted(jars[i].name) + ": " + Quoted(jars[j].path) + " and " +
                             Quoted(jars[i].path));
  if (walk.added() > 0)
    std::printf("nxo pack: %zu jar%s added from manifest Class-Path entries\n", walk.added(),
                walk.added() == 1 ? "" : "s");
  return Status::Ok();
}

}  // namespace nxo::tool
