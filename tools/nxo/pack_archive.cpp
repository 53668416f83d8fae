/*
 * Gathers the inputs of a pack and writes them into one jar-form archive through a ZipWriter.
 * OpenJars opens each application jar and reads its directory: command-line jars first, then those
 * found under each --lib directory. ListClasses walks the --classes directory into a sorted
 * ClassesTree. CheckMainClass and CheckUnpackPatterns test those inputs, so they need OpenJars and
 * ListClasses to have run first, and the binary search over the tree's files relies on that sort.
 * WriteArchive then writes entries in a fixed order: splash, support classes, jars, classes tree,
 * the caller's last entries, and finally zip.Finish().
 */
#include "tools/nxo/pack_archive.h"

#include <fnmatch.h>

#include <algorithm>
#include <string_view>

#include "config/payload.h"
#include "support/bytes.h"
#include "support/md5.h"
#include "support/text.h"

namespace nxo::tool {

Status OpenJar(const std::string& path, Jar& jar) {
  jar.path = path;
  jar.name = std::filesystem::path(path).filename().string();
  NXO_RETURN_IF_ERROR(jar.file.Open(path));
  Status read = zip::ReadDirectory(jar.file.data(), jar.file.size(), jar.directory);
  // A failure from reading the directory is rewrapped so that the message names the file; failures
  // from Open pass through unchanged.
  if (!read.ok()) return Status::Error(Quoted(path) + " is not a jar: " + read.message());
  return Status::Ok();
}

namespace {

bool HasJarExtension(const std::filesystem::path& path) {
  const std::string extension = path.extension().string();
  return EqualsIgnoreCase(extension, ".jar");
}

Status ListLibDirectory(const std::string& directory, std::vector<std::string>& jars) {
  std::error_code error;
  if (!std::filesystem::is_directory(directory, error))
    return Status::Error("cannot read --lib directory " + Quoted(directory) + ": not a directory");
  std::vector<std::string> found;
  std::filesystem::recursive_directory_iterator walk(directory, error), end;
  // The walk stops at the first error, which is reported after the loop instead of being skipped
  // over; is_regular_file also sets |error| on failure, and that ends the loop too.
  for (; !error && walk != end; walk.increment(error)) {
    if (walk->is_regular_file(error) && HasJarExtension(walk->path())) found.push_back(walk->path().string());
  }
  if (error) return Status::Error("cannot read --lib directory " + Quoted(directory) + ": " + error.message());
  // Each directory's jars are sorted and then appended after what |jars| already holds, so
  // command-line jars keep their place ahead of them.
  std::sort(found.begin(), found.end());
  jars.insert(jars.end(), found.begin(), found.end());
  return Status::Ok();
}

bool DirectoryHolds(const zip::Directory& directory, const std::string& name) {
  return std::any_of(directory.entries.begin(), directory.entries.end(),
                     [&](const zip::Entry& entry) { return entry.name == name; });
}

bool IsMetaInf(const std::string& name) { return name.rfind("META-INF/", 0) == 0 || name == "META-INF"; }

// Directory entries for every parent of |name| that has none yet.
Status AddParentDirectories(ZipWriter& zip, const std::string& name) {
  // Stops at each '/' except a final one: "a/b/C.class" adds "a/" and "a/b/", while the directory
  // name "a/b/" adds only "a/" and leaves the entry itself to the caller.
  for (std::string::size_type slash = name.find('/'); slash != std::string::npos && slash + 1 < name.size();
       slash = name.find('/', slash + 1)) {
    const std::string parent = name.substr(0, slash + 1);
    if (!zip.Contains(parent)) NXO_RETURN_IF_ERROR(zip.AddDirectory(parent));
  }
  return Status::Ok();
}

Status AddSupportClasses(ZipWriter& zip, const std::string& path, const MappedFile& file,
                         const zip::Directory& directory) {
  for (const zip::Entry& entry : directory.entries) {
    // The module descriptor serves a runtime that carries the support
    // classes; on the class path it would be a stray resource.
    if (IsMetaInf(entry.name) || entry.name == "module-info.class") continue;
    // Parents are added before the entry, so every directory entry precedes what lies below it,
    // even when the support jar omits those directories.
    NXO_RETURN_IF_ERROR(AddParentDirectories(zip, entry.name));
    if (entry.IsDirectory()) {
      if (!zip.Contains(entry.name)) NXO_RETURN_IF_ERROR(zip.AddDirectory(entry.name));
      continue;
    }
    // Bit 0 of the general-purpose flags is the ZIP format's encryption bit.
    if (entry.flags & 1) return Status::Error("support jar " + Quoted(path) + ": entry " + Quoted(entry.name) + " is encrypted");
    if (entry.method == zip::kDeflated) {
      // Deflated data goes to AddCopied together with the entry and the mapped bytes, without
      // being inflated, while stored data is deflated afresh from its bytes at data_position.
      NXO_RETURN_IF_ERROR(zip.AddCopied(entry.name, entry, file.data()));
    } else if (entry.method == zip::kStored) {
      std::string_view bytes(reinterpret_cast<const char*>(file.data() + entry.data_position), entry.size);
      NXO_RETURN_IF_ERROR(zip.AddDeflated(entry.name, bytes));
    } else {
      return Status::Error("support jar " + Quoted(path) + ": entry " + Quoted(entry.name) +
                           " uses compression method " + std::to_string(entry.method));
    }
  }
  return Status::Ok();
}

Status AddClassesTree(ZipWriter& zip, const ClassesTree& tree) {
  const std::string prefix = "BOOT-INF/classes/";
  // The dummy leaf "x" makes AddParentDirectories add "BOOT-INF/" and "BOOT-INF/classes/" without
  // writing any entry for "x" itself.
  NXO_RETURN_IF_ERROR(AddParentDirectories(zip, prefix + "x"));
  for (const std::string& directory : tree.directories) NXO_RETURN_IF_ERROR(zip.AddDirectory(prefix + directory));
  for (const std::string& file : tree.files) {
    std::string bytes;
    // Each file is read whole into memory before it is deflated.
    NXO_RETURN_IF_ERROR(ReadWholeFile((tree.root / file).string(), bytes));
    NXO_RETURN_IF_ERROR(zip.AddDeflated(prefix + file, bytes));
  }
  return Status::Ok();
}

}  // namespace

Status OpenJars(const PackOptions& options, std::vector<Jar>& jars) {
  // Command-line jars come first, followed by each --lib directory's jars in the order the
  // directories were given.
  std::vector<std::string> paths = options.jars;
  for (const std::string& directory : options.lib_directories) NXO_RETURN_IF_ERROR(ListLibDirectory(directory, paths));
  jars.resize(paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    NXO_RETURN_IF_ERROR(OpenJar(paths[i], jars[i]));
    // Each jar is compared by file name with every jar before it, because all of them land flat
    // under BOOT-INF/lib/<name>: "x/a.jar" and "y/a.jar" would collide.
    for (std::size_t j = 0; j < i; ++j)
      if (jars[j].name == jars[i].name)
        return Status::Error("two jars named " + Quoted(jars[i].name) + ": " + Quoted(jars[j].path) + " and " +
                             Quoted(jars[i].path));
  }
  return Status::Ok();
}

Status ListClasses(const std::string& directory, ClassesTree& tree) {
  std::error_code error;
  if (!std::filesystem::is_directory(directory, error))
    return Status::Error("cannot read --classes directory " + Quoted(directory) + ": not a directory");
  tree.root = directory;
  std::filesystem::recursive_directory_iterator walk(directory, error), end;
  for (; !error && walk != end; walk.increment(error)) {
    // generic_string uses '/' separators on every system, which is the form that entry names and
    // the binary search in CheckMainClass expect.
    const std::string relative = std::filesystem::relative(walk->path(), tree.root, error).generic_string();
    if (error) break;
    // Entry names are stored as UTF-8 and flagged so; other bytes would make
    // the JVM refuse the whole archive.
    if (!IsWellFormedUtf8(relative))
      return Status::Error("cannot add " + Quoted(walk->path().string()) +
                           " from --classes: its name is not valid UTF-8");
    if (walk->is_directory(error)) {
      tree.directories.push_back(relative + "/");
    } else if (walk->is_regular_file(error)) {
      tree.files.push_back(relative);
      // total_size counts regular files only; directories and other kinds of entry add nothing.
      tree.total_size += walk->file_size(error);
    }
  }
  if (error) return Status::Error("cannot read --classes directory " + Quoted(directory) + ": " + error.message());
  // Sorting puts "a/" before "a/b/" for AddClassesTree and allows CheckMainClass to binary_search
  // the files.
  std::sort(tree.directories.begin(), tree.directories.end());
  std::sort(tree.files.begin(), tree.files.end());
  return Status::Ok();
}

Status CheckMainClass(const std::string& main_class, const zip::Directory& support, const std::vector<Jar>& jars,
                      const ClassesTree* classes) {
  // The dotted name becomes an entry path: "a.b.Main" turns into "a/b/Main.class".
  std::string file = main_class;
  std::replace(file.begin(), file.end(), '.', '/');
  file += ".class";
  if (DirectoryHolds(support, file)) return Status::Ok();
  for (const Jar& jar : jars)
    if (DirectoryHolds(jar.directory, file)) return Status::Ok();
  if (classes && std::binary_search(classes->files.begin(), classes->files.end(), file)) return Status::Ok();
  return Status::Error("main class " + Quoted(main_class) + " (" + file +
                       ") is in none of the inputs (--no-check skips this test)");
}

namespace {

bool MatchesAny(const std::vector<std::string>& patterns, const std::string& name) {
  // fnmatch returns 0 on a match; with flags 0, '*' and '?' also match '/' and a leading '.'.
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const std::string& pattern) { return fnmatch(pattern.c_str(), name.c_str(), 0) == 0; });
}

// The mark of a jar that the loader unpacks, or, with |jars_as_files|, that
// the launcher copies for the JVM's class path: the extra field that carries
// the MD5 of its bytes, which keys its place in the user's cache. Empty for a
// jar that is neither.
std::string UnpackMark(const Jar& jar, const std::vector<std::string>& patterns, bool jars_as_files) {
  const bool unpacked = MatchesAny(patterns, jar.name);
  if (!unpacked && !jars_as_files) return std::string();
  // The MD5 covers the whole mapped jar file, so any change to the jar's bytes gives it a
  // different cache key.
  Md5 md5;
  md5.Update(jar.file.data(), jar.file.size());
  unsigned char digest[Md5::kDigestSize];
  md5.Final(digest);
  std::string mark;
  // The mark is a single extra-field record of 20 bytes: a little-endian 16-bit tag, a 16-bit
  // length of 16, and the digest. A matching jar gets the unpack tag even when |jars_as_files| is
  // set.
  AppendLe16(mark, unpacked ? zip::kUnpackExtraTag : zip::kClassPathFileExtraTag);
  AppendLe16(mark, static_cast<std::uint16_t>(Md5::kDigestSize));
  mark.append(reinterpret_cast<const char*>(digest), sizeof digest);
  return mark;
}

// The jars' file names, which the patterns match, for the error that lists
// what a pattern could have meant.
std::string JarNames(const std::vector<Jar>& jars) {
  if (jars.empty()) return "there are none";
  constexpr std::size_t kListed = 12;
  std::string names;
  // At most twelve names are listed; with 15 jars the text is the first twelve names followed by "
  // and 3 more".
  for (std::size_t i = 0; i < jars.size() && i < kListed; ++i) names += (i ? ", " : "") + jars[i].name;
  if (jars.size() > kListed) names += " and " + std::to_string(jars.size() - kListed) + " more";
  return names;
}

}  // namespace

Status CheckUnpackPatterns(const std::vector<std::string>& patterns, const std::vector<Jar>& jars) {
  for (const std::string& pattern : patterns) {
    const bool matched = std::any_of(jars.begin(), jars.end(), [&](const Jar& jar) {
      // Each pattern is tested on its own, so one pattern that matches nothing fails the check
      // even when the others match.
      return MatchesAny({pattern}, jar.name);
    });
    if (!matched) return Status::Error("--unpack " + Quoted(pattern) + " matches none of the jars: " + JarNames(jars));
  }
  return Status::Ok();
}

Status WriteArchive(ZipWriter& zip, const std::string& support_path, const MappedFile& support,
                    const zip::Directory& support_directory, const std::vector<Jar>& jars, const ClassesTree* classes,
                    const std::vector<std::string>& unpack_patterns, bool jars_as_files, const SplashImage* splash,
                    const std::function<Status(ZipWriter&)>& last_entries) {
  if (splash) {
    NXO_RETURN_IF_ERROR(zip.AddStored(config::kSplashImageEntry, splash->file));
    if (!splash->bitmap_file.empty())
      NXO_RETURN_IF_ERROR(zip.AddStored(config::kSplashBitmapEntry, splash->bitmap_file));
  }
  NXO_RETURN_IF_ERROR(AddSupportClasses(zip, support_path, support, support_directory));
  // "BOOT-INF/" and "BOOT-INF/lib/" are added only when there is at least one jar, using the same
  // dummy-leaf step as AddClassesTree.
  if (!jars.empty()) NXO_RETURN_IF_ERROR(AddParentDirectories(zip, "BOOT-INF/lib/x"));
  for (const Jar& jar : jars)
    NXO_RETURN_IF_ERROR(zip.AddStoredFile("BOOT-INF/lib/" + jar.name, jar.path, UnpackMark(jar, unpack_patterns, jars_as_files)));
  if (classes) NXO_RETURN_IF_ERROR(AddClassesTree(zip, *classes));
  // The caller's entries come after the classes tree, and Finish runs only when every earlier step
  // has succeeded.
  if (last_entries) NXO_RETURN_IF_ERROR(last_entries(zip));
  return zip.Finish();
}

}  // namespace nxo::tool
