/*
 * Reads just enough of each class file to learn whether it declares public static void
 * main(String[]) and whether its constant pool holds the strings "java.class.path" or
 * "java.protocol.handler.pkgs" or a method reference named getSystemClassLoader. ClassReader walks
 * the bytes with a failure flag that stays set once raised. ReadClassFacts reads the constant
 * pool, notes its constants, passes over interfaces and fields and checks each method. ScanJars
 * runs this on each scanned class entry of each jar, and ClassPathHint and NoMainClassMessage turn
 * the results into one line of text.
 */
#include "tools/nxo/class_scan.h"

#include <cstdint>

#include "tools/nxo/jar_manifest.h"

namespace nxo::tool {

namespace {

constexpr std::uint32_t kClassMagic = 0xCAFEBABE;
constexpr std::uint16_t kAccPublic = 0x0001;
constexpr std::uint16_t kAccStatic = 0x0008;
constexpr std::uint32_t kClassSizeLimit = 64 << 20;
constexpr std::size_t kListedCandidates = 20;

// Any tag not listed here, such as 2, makes ReadConstantPool fail.
enum ConstantTag : std::uint8_t {
  kUtf8 = 1, kInteger = 3, kFloat = 4, kLong = 5, kDouble = 6, kClass = 7, kString = 8, kFieldref = 9,
  kMethodref = 10, kInterfaceMethodref = 11, kNameAndType = 12, kMethodHandle = 15, kMethodType = 16,
  kDynamic = 17, kInvokeDynamic = 18, kModule = 19, kPackage = 20,
};

// Big-endian reads that turn into zeros, and clear ok(), past the end.
class ClassReader {
 public:
  explicit ClassReader(std::string_view bytes) : bytes_(bytes) {}
  bool ok() const { return ok_; }
  // Up to four bytes, most significant first: CA FE BA BE read with width 4 gives 0xCAFEBABE.
  std::uint32_t Read(std::size_t width) {
    if (!Skip(width)) return 0;
    std::uint32_t value = 0;
    for (std::size_t i = at_ - width; i < at_; ++i) value = value << 8 | static_cast<unsigned char>(bytes_[i]);
    return value;
  }
  std::uint16_t U2() { return static_cast<std::uint16_t>(Read(2)); }
  std::string_view Take(std::size_t size) {
    if (!Skip(size)) return {};
    return bytes_.substr(at_ - size, size);
  }
  bool Skip(std::size_t size) {
    // Comparing against what remains keeps at_ + size from overflowing. After one failure ok_
    // stays false and every later read gives zeros or an empty view, so callers check ok() once
    // after a run of reads.
    if (!ok_ || size > bytes_.size() - at_) return ok_ = false;
    at_ += size;
    return true;
  }

 private:
  std::string_view bytes_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

struct Constant {
  std::uint8_t tag = 0;
  std::uint16_t first = 0;   // a Class's, String's name; a ref's NameAndType; a NameAndType's name
  std::string_view text;     // a Utf8's bytes
};

bool ReadConstantPool(ClassReader& in, std::vector<Constant>& pool) {
  // The count is one more than the entries, as slot 0 is unused; 0 or 1 gives none. Utf8 texts are
  // views into the class bytes, which must outlive the pool.
  pool.assign(in.U2(), Constant{});
  for (std::size_t i = 1; in.ok() && i < pool.size(); ++i) {
    Constant& constant = pool[i];
    constant.tag = static_cast<std::uint8_t>(in.Read(1));
    switch (constant.tag) {
      case kUtf8: constant.text = in.Take(in.U2()); break;
      case kInteger: case kFloat: in.Skip(4); break;
      case kLong: case kDouble: in.Skip(8); ++i; break;  // takes two slots
      case kClass: case kString: case kMethodType: case kModule: case kPackage: constant.first = in.U2(); break;
      case kFieldref: case kMethodref: case kInterfaceMethodref:
        // The class index is read past and only the NameAndType index kept, so the method name is
        // matched whatever class it belongs to.
        in.U2();
        constant.first = in.U2();
        break;
      case kNameAndType: case kDynamic: case kInvokeDynamic:
        constant.first = in.U2();
        in.U2();
        break;
      case kMethodHandle: in.Skip(3); break;
      default: return false;
    }
  }
  return in.ok();
}

std::string_view Utf8At(const std::vector<Constant>& pool, std::size_t index) {
  // An index out of range or not naming a Utf8 gives an empty view, so a malformed index just
  // fails to match.
  return index < pool.size() && pool[index].tag == kUtf8 ? pool[index].text : std::string_view();
}

// Flags accumulate over the whole pool: a String constant "java.class.path" anywhere in the class
// sets reads_class_path.
void NoteConstants(const std::vector<Constant>& pool, ClassFacts& facts) {
  for (const Constant& constant : pool) {
    if (constant.tag == kString) {
      const std::string_view text = Utf8At(pool, constant.first);
      facts.reads_class_path |= text == "java.class.path";
      facts.reads_handler_packages |= text == "java.protocol.handler.pkgs";
    } else if (constant.tag == kMethodref || constant.tag == kInterfaceMethodref) {
      const std::size_t name_and_type = constant.first;
      if (name_and_type < pool.size() && pool[name_and_type].tag == kNameAndType)
        facts.calls_system_class_loader |= Utf8At(pool, pool[name_and_type].first) == "getSystemClassLoader";
    }
  }
}

// Fields and methods share one layout; |on_member| sees each one's access
// flags, name and descriptor.
template <typename OnMember>
bool ReadMembers(ClassReader& in, OnMember on_member) {
  // Each member is three u2s, then its attributes, each a u2 name and a u4 length whose bytes are
  // skipped unread.
  for (std::uint16_t count = in.U2(); in.ok() && count > 0; --count) {
    const std::uint16_t access = in.U2(), name = in.U2(), descriptor = in.U2();
    on_member(access, name, descriptor);
    for (std::uint16_t attributes = in.U2(); in.ok() && attributes > 0; --attributes) {
      in.U2();
      in.Skip(in.Read(4));
    }
  }
  return in.ok();
}

bool IsScannedClass(const std::string& name) {
  // Anything under META-INF/ is left out, versioned classes included, while module-info.class is
  // left out only at the jar's root.
  return name.size() > 6 && name.compare(name.size() - 6, 6, ".class") == 0 && name.rfind("META-INF/", 0) != 0 &&
         name != "module-info.class";
}

std::string ClassNameOf(const std::string& entry_name) {
  // "a/b/Main.class" gives "a.b.Main"; a nested class keeps its '$', as in "a.B$C".
  std::string name = entry_name.substr(0, entry_name.size() - 6);
  for (char& c : name)
    if (c == '/') c = '.';
  return name;
}

void Remember(std::string& first, bool found, const std::string& entry_name) {
  if (found && first.empty()) first = entry_name;
}

}  // namespace

bool ReadClassFacts(std::string_view bytes, ClassFacts& facts) {
  facts = ClassFacts{};
  ClassReader in(bytes);
  if (in.Read(4) != kClassMagic) return false;
  in.Skip(4);  // minor and major version
  std::vector<Constant> pool;
  if (!ReadConstantPool(in, pool)) return false;
  NoteConstants(pool, facts);
  in.Skip(6);  // access flags, this class, super class
  // Interfaces are a u2 count of u2 indexes: a count of 3 skips 6 bytes.
  in.Skip(2 * std::size_t{in.U2()});
  // Fields are only passed over to reach the methods; class attributes after the methods are never
  // read.
  if (!ReadMembers(in, [](std::uint16_t, std::uint16_t, std::uint16_t) {})) return false;
  return ReadMembers(in, [&](std::uint16_t access, std::uint16_t name, std::uint16_t descriptor) {
    // Both ACC_PUBLIC and ACC_STATIC must be set and name and descriptor must match exactly; the
    // class's own access flags are not checked.
    if ((access & (kAccPublic | kAccStatic)) == (kAccPublic | kAccStatic) && Utf8At(pool, name) == "main" &&
        Utf8At(pool, descriptor) == "([Ljava/lang/String;)V")
      facts.declares_main = true;
  });
}

std::vector<JarScan> ScanJars(const std::vector<Jar>& jars) {
  std::vector<JarScan> scans;
  std::string bytes;
  for (const Jar& jar : jars) {
    // One scan per jar, in the jars' order; scan.jar points into jars, which must stay in place
    // while the scans are used.
    JarScan& scan = scans.emplace_back();
    scan.jar = &jar;
    for (const zip::Entry& entry : jar.directory.entries) {
      if (entry.IsDirectory() || !IsScannedClass(entry.name)) continue;
      ClassFacts facts;
      // bytes is one buffer reused for every entry; an entry that fails to read or parse adds
      // nothing.
      if (!ReadEntryBytes(jar.file.data(), jar.file.size(), entry, kClassSizeLimit, bytes).ok() ||
          !ReadClassFacts(bytes, facts))
        continue;
      if (facts.declares_main) scan.main_classes.push_back(ClassNameOf(entry.name));
      Remember(scan.class_path_reader, facts.reads_class_path, entry.name);
      Remember(scan.handler_packages_reader, facts.reads_handler_packages, entry.name);
      Remember(scan.system_loader_caller, facts.calls_system_class_loader, entry.name);
    }
  }
  return scans;
}

std::string ClassPathHint(const std::vector<JarScan>& scans) {
  std::string jars;
  for (const JarScan& scan : scans) {
    std::string found;
    auto add = [&](const std::string& where, const char* what) {
      if (where.empty()) return;
      // One jar's findings join with ", " and jars join with "; ", each jar's findings following
      // its quoted path.
      found += (found.empty() ? "" : ", ") + std::string(what) + " in " + where;
    };
    add(scan.class_path_reader, "reads \"java.class.path\"");
    add(scan.handler_packages_reader, "reads \"java.protocol.handler.pkgs\"");
    add(scan.system_loader_caller, "calls getSystemClassLoader");
    if (found.empty()) continue;
    jars += (jars.empty() ? "" : "; ") + Quoted(scan.jar->path) + " " + found;
  }
  if (jars.empty()) return std::string();
  return "nxo pack: hint: " + jars +
         ". If the application looks for its classes or jars there, pack with --jars-as-files: the JVM then "
         "gets the jars as files on its class path, as with java -cp";
}

std::string NoMainClassMessage(const std::vector<JarScan>& scans) {
  std::vector<std::string> candidates;
  for (const JarScan& scan : scans)
    for (const std::string& name : scan.main_classes) candidates.push_back(name + " in " + Quoted(scan.jar->path));
  std::string message = "no main class: no jar's manifest names a Main-Class; give --main-class NAME";
  if (candidates.empty()) return message + " (no class of the jars declares public static void main(String[]))";
  message += "; classes with public static void main(String[]): ";
  // With 23 candidates, the first 20 are listed and " and 3 more" follows.
  for (std::size_t i = 0; i < candidates.size() && i < kListedCandidates; ++i)
    message += (i == 0 ? "" : ", ") + candidates[i];
  if (candidates.size() > kListedCandidates)
    message += " and " + std::to_string(candidates.size() - kListedCandidates) + " more";
  return message;
}

}  // namespace nxo::tool
