// What the packager learns from the application's class files: which
// classes declare a main method, and which look at the JVM's class path or
// its system class loader (and so may not find their jars nested inside the
// executable).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tools/nxo/pack_archive.h"
#include "tools/nxo/status.h"

namespace nxo::tool {

struct ClassFacts {
  bool declares_main = false;           // public static void main(String[])
  bool reads_class_path = false;        // the string "java.class.path"
  bool reads_handler_packages = false;  // the string "java.protocol.handler.pkgs"
  bool calls_system_class_loader = false;  // a method reference to getSystemClassLoader
};

// Reads |bytes| as a class file. False when it is not one (bad magic, a
// constant pool or member table cut short, an unknown constant tag).
bool ReadClassFacts(std::string_view bytes, ClassFacts& facts);

// One jar's findings: its main-method classes, and the first class that
// gives each hint (empty when none does).
struct JarScan {
  const Jar* jar = nullptr;
  std::vector<std::string> main_classes;  // "a.b.Main"
  std::string class_path_reader;          // "a/b/C.class"
  std::string handler_packages_reader;
  std::string system_loader_caller;
};

// Scans every class file of every jar (those under META-INF/ and
// module-info aside); entries that cannot be read are passed over.
std::vector<JarScan> ScanJars(const std::vector<Jar>& jars);

// The one line nxo pack prints when any jar gives a hint, naming each such
// jar with what it does; empty when none does.
std::string ClassPathHint(const std::vector<JarScan>& scans);

// The error for a pack without a main class, listing the classes with a
// main method (the first twenty), on one line.
std::string NoMainClassMessage(const std::vector<JarScan>& scans);

}  // namespace nxo::tool
