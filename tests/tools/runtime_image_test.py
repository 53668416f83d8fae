#!/usr/bin/env python3
"""A Java runtime carried beside a packed executable: nxo pack --runtime and
--jlink, checked from the outside.

The runtimes here are small trees whose JVM library is a real program image
of the platform it claims: the project's own x86-64 Windows stub, a 32-bit
library compiled from tests/runtime/jvm_double/x86_library.c with MinGW, and
the installed JDK's libjvm.so. No Windows JDK exists on this machine, so the
Windows jlink path is tested as far as its checks go: the refusals, and a
JDK whose jmods hold nothing, which jlink itself then refuses.

Environment (set by CTest): NXO, NXO_LINUX_STUB, NXO_WIN64_STUB, NXO_SOURCE_DIR.
"""
import hashlib
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from nxo_tool_test import NXO, SOURCE_DIR, STUBS, compile_jar, run, write  # noqa: E402

JDK17 = "/usr/lib/jvm/java-17-openjdk-amd64"
JDK25 = "/usr/lib/jvm/temurin-25-jdk-amd64"
LIBJVM = os.path.join(JDK17, "lib", "server", "libjvm.so")
MINGW32 = shutil.which("i686-w64-mingw32-gcc")


def tree_digest(home):
    """The canonical walk, written down independently of the packager:
    files (links followed) sorted by their "/"-separated relative path, each
    as path NUL mode NUL size NUL contents."""
    files = []
    for directory, _, names in os.walk(home, followlinks=True):
        for name in names:
            path = os.path.join(directory, name)
            if not os.path.isfile(path):
                continue
            files.append((os.path.relpath(path, home).replace(os.sep, "/").encode(), path))
    digest = hashlib.sha256()
    for relative, path in sorted(files):
        info = os.stat(path)
        with open(path, "rb") as f:
            data = f.read()
        digest.update(relative + b"\0" + b"%04o" % stat.S_IMODE(info.st_mode) + b"\0" + str(len(data)).encode() + b"\0")
        digest.update(data)
    return digest.hexdigest()


def elf_header(elf_class, machine):
    """The first 64 bytes of an ELF shared object of |elf_class| (1 or 2) for |machine|."""
    header = bytearray(64)
    header[0:4] = b"\x7fELF"
    header[4], header[5], header[6] = elf_class, 1, 1
    header[16:18] = (3).to_bytes(2, "little")  # ET_DYN
    header[18:20] = machine.to_bytes(2, "little")
    return bytes(header)


class CarriedRuntime(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not NXO or not os.path.isfile(NXO):
            raise unittest.SkipTest("NXO does not name the built packager")
        cls.work = tempfile.mkdtemp(prefix="nxo-runtime-test-")
        cls.addClassCleanup(shutil.rmtree, cls.work, ignore_errors=True)
        cls.support_jar, _ = compile_jar(cls.work, "support", {
            "com/tarnwick/nxo/KestrelLauncher.java":
                "package com.tarnwick.nxo; public class KestrelLauncher { public static String startClass; }"})
        cls.app_jar, _ = compile_jar(cls.work, "app", {
            "app/Main.java": "package app; public class Main { public static void main(String[] a) {} }"})
        # The real libjvm.so where it is refused or placed once; elsewhere
        # its first 4 KiB, which hold all the check reads, save hashing
        # tens of megabytes per pack.
        with open(LIBJVM, "rb") as f:
            head = f.read(4096)
        write(os.path.join(cls.work, "libjvm-head.so"), head)
        cls.libraries = {"linux": LIBJVM, "linux-head": os.path.join(cls.work, "libjvm-head.so"),
                         "elf-aarch64": os.path.join(cls.work, "aarch64.so"),
                         "elf32-i386": os.path.join(cls.work, "i386.so")}
        write(cls.libraries["elf-aarch64"], elf_header(2, 183))
        write(cls.libraries["elf32-i386"], elf_header(1, 3))
        if STUBS["win64"]:
            cls.libraries["win64"] = STUBS["win64"]
        if MINGW32:
            dll = os.path.join(cls.work, "x86.dll")
            source = os.path.join(SOURCE_DIR, "tests", "runtime", "jvm_double", "x86_library.c")
            result = run(MINGW32, "-shared", "-o", dll, source)
            assert result.returncode == 0, result.stderr
            cls.libraries["win32"] = dll

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="case-", dir=self.work)

    def library(self, kind):
        if kind not in self.libraries:
            self.skipTest({"win64": "no win64 stub was built (NXO_WIN64_STUB)",
                           "win32": "no i686-w64-mingw32-gcc for the 32-bit library"}[kind])
        return self.libraries[kind]

    def runtime(self, kind, name=None, release=None):
        """A runtime tree whose JVM library is the |kind| image, with a
        launcher, a data file and a release file."""
        home = os.path.join(self.tmp, name or "runtime-" + kind)
        windows = kind.startswith("win")
        place = os.path.join("bin", "server", "jvm.dll") if windows else os.path.join("lib", "server", "libjvm.so")
        os.makedirs(os.path.dirname(os.path.join(home, place)))
        shutil.copy(self.library(kind), os.path.join(home, place))
        java = os.path.join(home, "bin", "java.exe" if windows else "java")
        write(java, b"#!/bin/sh\n")
        os.chmod(java, 0o755)
        write(os.path.join(home, "lib", "modules"), b"modules of " + kind.encode())
        os.chmod(os.path.join(home, "lib", "modules"), 0o644)
        write(os.path.join(home, "release"),
              release if release is not None else 'JAVA_VERSION="17.0.2"\nMODULES="java.base java.sql"\n')
        return home

    def pack(self, target, *args, out_dir=None):
        out_dir = out_dir or os.path.join(self.tmp, "out")
        os.makedirs(out_dir, exist_ok=True)
        output = os.path.join(out_dir, "app.exe" if target != "linux" else "app")
        stub = STUBS[target]
        if stub is None:
            self.skipTest(f"no {target} stub was built")
        result = run(NXO, "pack", "--target", target, "--stub", stub, "--support", self.support_jar,
                     "--main-class", "app.Main", "-o", output, *args, self.app_jar)
        return output, result

    def assert_refused(self, result, out_dir, *culprits):
        self.assertNotEqual(result.returncode, 0, result.stdout)
        lines = result.stderr.splitlines()
        self.assertEqual(len(lines), 1, result.stderr)
        for culprit in culprits:
            self.assertIn(culprit, lines[0])
        return lines[0]

    # ---- The processor check ------------------------------------------------------------

    def test_a_runtime_for_another_platform_is_refused_in_one_line(self):
        cases = [  # (library, target, what the refusal says the library is for)
            ("linux", "win64", "lib/server/libjvm.so is for Linux x86-64 (ELF64, machine 62)"),
            ("win64", "linux", "bin/server/jvm.dll is for Windows x86-64 (PE machine 0x8664)"),
            ("elf-aarch64", "linux", "lib/server/libjvm.so is for ELF64, machine 183"),
            ("elf32-i386", "linux", "lib/server/libjvm.so is for ELF32, machine 3"),
            ("win32", "win64", "bin/server/jvm.dll is for Windows i686 (PE machine 0x14c)"),
            ("win64", "win32", "bin/server/jvm.dll is for Windows x86-64 (PE machine 0x8664)"),
        ]
        needs = {"linux": "Linux x86-64", "win64": "Windows x86-64", "win32": "Windows i686"}
        for kind, target, said in cases:
            with self.subTest(library=kind, target=target):
                home = self.runtime(kind, name=f"{kind}-for-{target}")
                out_dir = os.path.join(self.tmp, f"out-{kind}-{target}")
                _, result = self.pack(target, "--runtime", home, out_dir=out_dir)
                self.assert_refused(result, out_dir, said, f"the target {target} needs one for {needs[target]}")
                self.assertEqual(os.listdir(out_dir), [], "an executable, a jre or a scratch folder was left")

    def test_a_runtime_of_the_targets_platform_is_placed_beside_it_as_it_is(self):
        for kind in ("linux", "win64", "win32"):
            with self.subTest(target=kind):
                home = self.runtime(kind)
                # A link inside the runtime is carried as what it leads to;
                # one that leads nowhere carries nothing.
                os.symlink("modules", os.path.join(home, "lib", "modules-link"))
                os.symlink("no-such-file", os.path.join(home, "lib", "src.zip"))
                out_dir = os.path.join(self.tmp, "out-" + kind)
                output, result = self.pack(kind, "--runtime", home, out_dir=out_dir)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(sorted(os.listdir(out_dir)), sorted([os.path.basename(output), "jre"]))
                jre = os.path.join(out_dir, "jre")
                java = os.path.join(jre, "bin", "java.exe" if kind != "linux" else "java")
                self.assertEqual(stat.S_IMODE(os.stat(java).st_mode), 0o755)
                self.assertEqual(stat.S_IMODE(os.stat(os.path.join(jre, "lib", "modules")).st_mode), 0o644)
                link = os.path.join(jre, "lib", "modules-link")
                self.assertFalse(os.path.islink(link))
                with open(link, "rb") as f:
                    self.assertEqual(f.read(), b"modules of " + kind.encode())
                self.assertFalse(os.path.lexists(os.path.join(jre, "lib", "src.zip")))
                self.assertEqual(tree_digest(jre), tree_digest(home))
                self.assertIn(tree_digest(jre), result.stdout)

                shown = run(NXO, "inspect", output)
                self.assertEqual(shown.returncode, 0, shown.stderr)
                text = shown.stdout
                self.assertIn("runtime:   beside, " + jre, text)
                self.assertIn("  version  17.0.2\n", text)
                self.assertIn("  modules  java.base java.sql\n", text)
                size = sum(os.path.getsize(os.path.join(d, n)) for d, _, ns in os.walk(jre) for n in ns)
                self.assertIn(f"  size     {size} bytes", text)
                self.assertIn(f"in {sum(len(ns) for _, _, ns in os.walk(jre))} files\n", text)
                self.assertIn(f"  digest   sha256 {tree_digest(jre)}\n", text)

    def test_a_runtime_inside_is_carried_in_the_archive_with_its_modes_and_digest(self):
        prefix = "META-INF/nxo/runtime/"
        for kind in ("linux", "win64"):
            with self.subTest(target=kind):
                home = self.runtime(kind)
                os.symlink("modules", os.path.join(home, "lib", "modules-link"))
                os.symlink("no-such-file", os.path.join(home, "lib", "src.zip"))
                out_dir = os.path.join(self.tmp, "inside-" + kind)
                output, result = self.pack(kind, "--runtime", home, "--runtime-layout", "inside", out_dir=out_dir)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(os.listdir(out_dir), [os.path.basename(output)])
                with zipfile.ZipFile(output) as archive:
                    infos = archive.infolist()
                    names = [info.filename for info in infos]
                    # Last, after the application's entries; the record first.
                    first = names.index("META-INF/nxo/runtime.digest")
                    self.assertGreater(first, names.index("BOOT-INF/lib/app.jar"))
                    carried = infos[first + 1:]
                    self.assertEqual([info.filename for info in carried],
                                     sorted(prefix + relative for relative in self.files_of(home)))
                    digest = hashlib.md5()
                    for info in carried:
                        relative = info.filename[len(prefix):]
                        path = os.path.join(home, relative)
                        mode = stat.S_IMODE(os.stat(path).st_mode)
                        self.assertEqual(info.compress_type, zipfile.ZIP_DEFLATED, relative)
                        self.assertEqual(info.create_system, 3, relative)
                        self.assertEqual(info.external_attr >> 16, 0o100000 | mode, relative)
                        data = archive.read(info)
                        with open(path, "rb") as f:
                            self.assertEqual(data, f.read(), relative)
                        digest.update(relative.encode() + b"\0" + b"%04o" % mode + b"\0" + str(len(data)).encode()
                                      + b"\0" + data)
                    record = archive.read("META-INF/nxo/runtime.digest").decode()
                    self.assertEqual(archive.getinfo("META-INF/nxo/runtime.digest").compress_type,
                                     zipfile.ZIP_STORED)
                size = sum(os.path.getsize(os.path.join(home, r)) for r in self.files_of(home))
                self.assertEqual(record, f"nxo-runtime 1\ndigest {digest.hexdigest()}\nfiles {len(carried)}\n"
                                         f"bytes {size}\n")
                self.assertIn(f"packed inside: ", result.stdout)
                self.assertIn(digest.hexdigest(), result.stdout)

                shown = run(NXO, "inspect", output)
                self.assertEqual(shown.returncode, 0, shown.stderr)
                self.assertIn("runtime:   inside the payload\n", shown.stdout)
                self.assertIn("  version  17.0.2\n", shown.stdout)
                self.assertIn("  modules  java.base java.sql\n", shown.stdout)
                self.assertIn(f"  size     {size} bytes", shown.stdout)
                self.assertIn(f"  digest   md5 {digest.hexdigest()} ", shown.stdout)

    def test_a_runtime_holding_the_support_classes_is_carried_inside_only_from_this_build(self):
        """A runtime an earlier pack linked holds the support classes as a
        module, named in its release file and marked with the MD5 of the
        support jar they came from. It would stand in for the executable's
        own support classes, so it is taken only inside the executable and
        only from this very support jar; the record then says so."""
        with open(self.support_jar, "rb") as f:
            this_build = hashlib.md5(f.read()).hexdigest()
        release = 'JAVA_VERSION="17.0.2"\nMODULES="java.base com.tarnwick.nxo"\n'
        cases = [
            # (mark file, layout, refusal or None, support line in the record)
            (this_build, "inside", None, True),
            ("0" * 32, "inside", "holds the support classes of another build of nxo", False),
            (None, "inside", "holds the support classes of another build of nxo", False),
            (this_build, "beside", "which only a runtime inside the executable may carry", False),
        ]
        for mark, layout, refusal, support in cases:
            with self.subTest(mark=mark, layout=layout):
                home = self.runtime("linux-head", name=f"runtime-{len(os.listdir(self.tmp))}", release=release)
                if mark is not None:
                    write(os.path.join(home, "lib", "nxo-support.md5"), (mark + "\n").encode())
                out_dir = os.path.join(self.tmp, "out-" + str(len(os.listdir(self.tmp))))
                output, result = self.pack("linux", "--runtime", home, "--runtime-layout", layout, out_dir=out_dir)
                if refusal:
                    self.assert_refused(result, out_dir, refusal, home)
                    self.assertEqual(os.listdir(out_dir), [])
                    continue
                self.assertEqual(result.returncode, 0, result.stderr)
                with zipfile.ZipFile(output) as archive:
                    record = archive.read("META-INF/nxo/runtime.digest").decode()
                self.assertEqual(record.endswith("\nsupport com.tarnwick.nxo\n"), support, record)

    def files_of(self, home):
        """The relative paths of the files a runtime carries: links followed,
        those that lead nowhere left out."""
        found = []
        for directory, _, names in os.walk(home, followlinks=True):
            for name in names:
                path = os.path.join(directory, name)
                if os.path.isfile(path):
                    found.append(os.path.relpath(path, home).replace(os.sep, "/"))
        return found

    def test_the_digest_follows_paths_modes_and_contents_not_place_or_time(self):
        home = self.runtime("linux-head", release='JAVA_VERSION="17.0.2"\n')
        first, result = self.pack("linux", "--runtime", home, out_dir=os.path.join(self.tmp, "a"))
        self.assertEqual(result.returncode, 0, result.stderr)

        def digest_of(executable):
            text = run(NXO, "inspect", executable).stdout
            return [line.split()[-1] for line in text.splitlines() if line.startswith("  digest")][0]

        original = digest_of(first)
        self.assertEqual(original, tree_digest(home))
        # The same tree elsewhere, written later, with other times.
        copy = os.path.join(self.tmp, "elsewhere", "jre")
        shutil.copytree(home, copy, symlinks=False)
        shutil.copy(first, os.path.join(self.tmp, "elsewhere", "app"))
        os.utime(os.path.join(copy, "release"), (1, 1))
        self.assertEqual(digest_of(os.path.join(self.tmp, "elsewhere", "app")), original)
        changes = {
            "mode": lambda jre: os.chmod(os.path.join(jre, "lib", "modules"), 0o755),
            "contents": lambda jre: write(os.path.join(jre, "lib", "modules"), b"modules of linuX"),
            "path": lambda jre: os.rename(os.path.join(jre, "lib", "modules"), os.path.join(jre, "lib", "modulez")),
            "a file more": lambda jre: write(os.path.join(jre, "lib", "extra"), b""),
        }
        for change, apply in changes.items():
            with self.subTest(change=change):
                where = os.path.join(self.tmp, "changed-" + change.replace(" ", "-"))
                shutil.copytree(home, os.path.join(where, "jre"))
                shutil.copy(first, os.path.join(where, "app"))
                apply(os.path.join(where, "jre"))
                changed = digest_of(os.path.join(where, "app"))
                self.assertNotEqual(changed, original)
                self.assertEqual(changed, tree_digest(os.path.join(where, "jre")))

    def test_a_second_pack_replaces_its_runtime_but_nothing_else_named_jre(self):
        out_dir = os.path.join(self.tmp, "out")
        first = self.runtime("linux-head", name="first")
        second = self.runtime("linux-head", name="second", release='JAVA_VERSION="21.0.1"\nMODULES="java.base"\n')
        _, result = self.pack("linux", "--runtime", first, out_dir=out_dir)
        self.assertEqual(result.returncode, 0, result.stderr)
        _, result = self.pack("linux", "--runtime", second, out_dir=out_dir)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(tree_digest(os.path.join(out_dir, "jre")), tree_digest(second))
        self.assertEqual(sorted(os.listdir(out_dir)), ["app", "jre"], "a scratch folder was left")

        # A folder of the user's own under that name stays as it was.
        users = os.path.join(self.tmp, "users")
        write(os.path.join(users, "jre", "notes.txt"), "mine")
        _, result = self.pack("linux", "--runtime", first, out_dir=users)
        self.assert_refused(result, users, "users/jre' exists and is no Java runtime")
        self.assertEqual(sorted(os.listdir(users)), ["jre"])
        self.assertEqual(os.listdir(os.path.join(users, "jre")), ["notes.txt"])

    # ---- Options ------------------------------------------------------------------------------

    def test_option_refusals(self):
        home = self.runtime("linux-head")
        empty = os.path.join(self.tmp, "empty")
        os.makedirs(empty)
        cases = [
            (["--runtime", home, "--jlink", JDK17], "give --runtime or --jlink, not both"),
            (["--runtime", home, "--add-modules", "java.sql"], "--add-modules and --host-jdk go with --jlink"),
            (["--add-modules", "java.sql"], "go with --runtime or --jlink"),
            (["--runtime-layout", "beside"], "go with --runtime or --jlink"),
            (["--runtime", home, "--runtime-layout", "sideways"], "unknown runtime layout 'sideways'"),
            (["--jlink", JDK17, "--add-modules", "java.sql,bad name"], "'bad name' is not a module name"),
            (["--jlink", JDK17, "--add-modules", ","], "--add-modules needs module names"),
            (["--runtime", empty], "holds no JVM library"),
            (["--runtime", os.path.join(self.tmp, "missing")], "holds no JVM library"),
        ]
        for args, culprit in cases:
            with self.subTest(args=args):
                out_dir = os.path.join(self.tmp, "out-" + str(len(os.listdir(self.tmp))))
                _, result = self.pack("linux", *args, out_dir=out_dir)
                self.assert_refused(result, out_dir, culprit)
                self.assertEqual(os.listdir(out_dir), [])

    def test_the_windows_jlink_path_up_to_what_can_be_checked_here(self):
        """A stand-in Windows JDK: release file, x86-64 jvm.dll and a
        java.base.jmod that is no module (no Windows JDK exists here)."""
        win_jdk = self.runtime("win64", name="windows jdk", release='JAVA_VERSION="17.0.9"\n')
        write(os.path.join(win_jdk, "jmods", "java.base.jmod"), b"not a jmod")
        # Without java.base in its jmods, jlink would take the host's own.
        no_base = self.runtime("win64", name="no java.base", release='JAVA_VERSION="17.0.9"\n')
        os.makedirs(os.path.join(no_base, "jmods"))
        cases = [
            ("win64", [win_jdk], "has no jlink that runs here: give --host-jdk"),
            ("win64", [win_jdk, "--host-jdk", JDK25], "is Java 17 but --host-jdk"),
            ("win64", [no_base, "--host-jdk", JDK17], "has no jmods/java.base.jmod"),
            ("win32", [win_jdk, "--host-jdk", JDK17], "is for Windows x86-64 (PE machine 0x8664)"),
            # Every check passed: jlink runs on the Windows JDK's jmods, and
            # refuses what it finds there.
            ("win64", [win_jdk, "--host-jdk", JDK17], "jlink failed (exit 1): Error:"),
        ]
        for target, args, culprit in cases:
            with self.subTest(target=target, args=args[1:]):
                out_dir = os.path.join(self.tmp, "out-" + str(len(os.listdir(self.tmp))))
                _, result = self.pack(target, "--jlink", *args, out_dir=out_dir)
                self.assert_refused(result, out_dir, culprit)
                self.assertEqual(os.listdir(out_dir), [])

    def test_jlink_links_the_modules_jdeps_finds_and_those_added(self):
        """JDK 17 for the linux target; the application reaches java.sql
        in its code, and java.naming only by name (as reflection would)."""
        jar, _ = compile_jar(self.tmp, "sqlapp", {
            "app/Main.java": "package app; public class Main { public static void main(String[] a) throws Exception {"
                             " System.out.println(java.sql.DriverManager.getLoginTimeout());"
                             " System.out.println(Class.forName(\"javax.naming.InitialContext\")); } }"})
        out_dir = os.path.join(self.tmp, "out")
        os.makedirs(out_dir)
        output = os.path.join(out_dir, "app")
        result = run(NXO, "pack", "--target", "linux", "--stub", STUBS["linux"] or self.skipTest("no linux stub"),
                     "--support", self.support_jar, "--main-class", "app.Main", "-o", output,
                     "--jlink", JDK17, "--add-modules", "java.naming", jar)
        self.assertEqual(result.returncode, 0, result.stderr)
        jre = os.path.join(out_dir, "jre")
        with open(os.path.join(jre, "release")) as f:
            release = f.read()
        modules = [line for line in release.splitlines() if line.startswith("MODULES=")][0]
        linked = set(modules[len('MODULES="'):-1].split())
        # What java.sql and java.naming require comes along; nothing else.
        self.assertLessEqual({"java.base", "java.sql", "java.naming", "java.xml"}, linked)
        self.assertNotIn("java.desktop", linked)
        self.assertLess(len(linked), 10, linked)
        self.assertFalse(os.path.exists(os.path.join(jre, "include")), "header files were linked")
        self.assertFalse(os.path.exists(os.path.join(jre, "man")), "man pages were linked")
        self.assertTrue(os.access(os.path.join(jre, "bin", "java"), os.X_OK))
        check = subprocess.run([os.path.join(jre, "bin", "java"), "--list-modules"], capture_output=True, text=True)
        self.assertIn("java.sql@17", check.stdout)
        # Its own class-data archive, which the runtime maps (-Xshare:on
        # fails when it cannot).
        self.assertTrue(os.path.isfile(os.path.join(jre, "lib", "server", "classes.jsa")))
        mapped = subprocess.run([os.path.join(jre, "bin", "java"), "-Xshare:on", "-version"], capture_output=True,
                                text=True)
        self.assertEqual(mapped.returncode, 0, mapped.stderr)
        self.assertEqual(sorted(os.listdir(out_dir)), ["app", "jre"])


if __name__ == "__main__":
    unittest.main()
