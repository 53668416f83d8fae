#!/usr/bin/env python3
"""What nxo pack learns from the jars themselves, checked against the JDK:
the jars that manifests name in Class-Path (packed in the order `java -cp`
opens them, so that the packed application loads what `java -cp` loads),
the main class of the first jar whose manifest names one, the candidates
when none does, and the hint for code that looks at the JVM's class path or
system class loader.

Packs with dist/nxo (scripts/build.sh fills dist/) and runs on the JDK."""
import os
import shutil
import subprocess
import tempfile
import unittest
import urllib.parse
import zipfile

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
NXO = os.environ.get("NXO", os.path.join(ROOT, "dist", "nxo"))
JDK = os.environ.get("NXO_TEST_JDK", "/usr/lib/jvm/java-17-openjdk-amd64")
HINT_ADVICE = ("If the application looks for its classes or jars there, pack with --jars-as-files: the JVM then "
               "gets the jars as files on its class path, as with java -cp")


def tool(name):
    return os.path.join(JDK, "bin", name)


def run(cmd, **kwargs):
    return subprocess.run([str(c) for c in cmd], capture_output=True, text=True, timeout=300, **kwargs)


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


class Work:
    """A directory of sources compiled into jars with chosen manifests."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="nxo manifest cp ")

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def classes(self, name, sources, class_path=()):
        """Compiles {relative path: source} into a classes directory of its own."""
        out = self.path("classes", name)
        files = []
        for rel, text in sources.items():
            files.append(self.path("src", name, rel))
            write(files[-1], text)
        cp = ["-cp", os.pathsep.join(class_path)] if class_path else []
        subprocess.run([tool("javac"), "-d", out, *cp, *files], check=True)
        return out

    def jar(self, rel, classes, manifest=None):
        path = self.path(rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if manifest is None:
            subprocess.run([tool("jar"), "cf", path, "-C", classes, "."], check=True)
        else:
            mf = path + ".mf"
            write(mf, manifest)
            subprocess.run([tool("jar"), "cfm", path, mf, "-C", classes, "."], check=True)
            os.remove(mf)
        return path


def pack(work, name, *args):
    exe = work.path(name)
    result = run([NXO, "pack", "--target", "linux", "--set", "jre_order=e", "-o", exe, *args])
    return exe, result


def packed_jars(exe):
    with zipfile.ZipFile(exe) as archive:
        return [n[len("BOOT-INF/lib/"):] for n in archive.namelist()
                if n.startswith("BOOT-INF/lib/") and n != "BOOT-INF/lib/"]


def packed_bytes(exe):
    with open(exe, "rb") as f:
        return f.read()


def environment():
    env = dict(os.environ)
    env["JAVA_HOME"] = JDK
    for name in ("JRE_HOME", "JAVA_TOOL_OPTIONS", "CLASSPATH"):
        env.pop(name, None)
    return env


class ManifestClassPath(unittest.TestCase):
    """lib/main.jar names, in its Class-Path: a jar with a blank in its name
    (percent-escaped), one in a subdirectory, one that is missing, a remote
    URL, a directory, and an absolute file: URL (the work directory's name
    has blanks, escaped). "dep one.jar" names ../shared/c.jar, and sub/b.jar
    names "dep one.jar" again. Class dup.Which lies in c.jar and in b.jar:
    which one loads shows the order."""

    @classmethod
    def setUpClass(cls):
        if not os.path.isfile(NXO):
            raise unittest.SkipTest(f"{NXO} is missing: run scripts/build.sh first")
        cls.work = w = Work()
        cls.addClassCleanup(shutil.rmtree, w.root, ignore_errors=True)
        c = w.classes("c", {"c/C.java": 'package c; public class C { public String toString() { return "C"; } }',
                            "dup/Which.java": 'package dup; public class Which { public static String name() '
                                              '{ return "c.jar"; } }'})
        d = w.classes("d", {"d/D.java": 'package d; public class D { public String toString() { return "D"; } }'})
        b = w.classes("b", {"b/B.java": 'package b; public class B { public String toString() { return "B"; } }',
                            "dup/Which.java": 'package dup; public class Which { public static String name() '
                                              '{ return "b.jar"; } }'})
        app = w.classes("app", {"app/Main.java": """package app;
public class Main {
  public static void main(String[] args) {
    System.out.println("main " + new c.C() + " " + new b.B() + " " + new d.D() + " Which from " + dup.Which.name());
    System.exit(args.length);
  }
}"""}, class_path=[c, b, d])
        os.makedirs(w.path("lib", "dirent"))
        d_url = "file:" + urllib.parse.quote(w.path("far", "d.jar"))
        cls.main_jar = w.jar("lib/main.jar", app, "Main-Class: app.Main\nClass-Path: dep%20one.jar sub/b.jar "
                                                  "missing.jar http://example.invalid/r.jar dirent/ " + d_url + "\n")
        w.jar("lib/dep one.jar", w.classes("empty", {"e/E.java": "package e; class E {}"}),
              "Class-Path: ../shared/c.jar\n")
        w.jar("lib/sub/b.jar", b, "Class-Path: ../dep%20one.jar\n")
        w.jar("shared/c.jar", c)
        w.jar("far/d.jar", d)

    def test_packed_in_java_class_path_order_and_run_as_java_runs_them(self):
        exe, result = pack(self.work, "app", self.main_jar)
        self.assertEqual(result.returncode, 0, result.stderr)
        # Depth first: c.jar (named by "dep one.jar") before sub/b.jar; the
        # jar reached twice is packed once.
        self.assertEqual(packed_jars(exe), ["main.jar", "dep one.jar", "c.jar", "b.jar", "d.jar"])
        self.assertIn("4 jars added from manifest Class-Path entries", result.stdout)
        left_out = [line for line in result.stderr.splitlines() if "left out" in line]
        expected = {"missing.jar": "not found", "http://example.invalid/r.jar": "not a local file",
                    "dirent/": "a directory"}
        self.assertEqual(len(left_out), len(expected), result.stderr)
        for entry, reason in expected.items():
            self.assertTrue([line for line in left_out if f"'{entry}'" in line and reason in line
                             and "'%s'" % self.main_jar in line], (entry, result.stderr))
        for arguments, code in (([], 0), (["x", "y"], 2)):
            with self.subTest(arguments=arguments):
                plain = run([tool("java"), "-cp", self.main_jar, "app.Main", *arguments], env=environment())
                packed = run([exe, *arguments], env=environment(), cwd=self.work.root)
                self.assertEqual(plain.stdout, "main C B D Which from c.jar\n", plain.stderr)
                self.assertEqual((packed.returncode, packed.stdout, packed.stderr),
                                 (plain.returncode, plain.stdout, plain.stderr))
                self.assertEqual(packed.returncode, code)

    def test_without_manifest_class_path_only_the_inputs_are_packed(self):
        exe, result = pack(self.work, "bare", "--no-manifest-class-path", self.main_jar)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(packed_jars(exe), ["main.jar"])
        self.assertNotIn("left out", result.stderr)
        # Which is what java -cp would not run either.
        packed = run([exe], env=environment(), cwd=self.work.root)
        self.assertNotEqual(packed.returncode, 0)
        self.assertIn("NoClassDefFoundError: c/C", packed.stderr)

    def test_inputs_and_their_class_path_in_order_each_once(self):
        # sub/b.jar first: it brings "dep one.jar" and with it c.jar, so
        # the later inputs c.jar and "dep one.jar" are already there.
        exe, result = pack(self.work, "inputs", "--main-class", "b.B", "--no-check",
                           self.work.path("lib", "sub", "b.jar"), self.work.path("shared", "c.jar"),
                           self.work.path("lib", "dep one.jar"))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(packed_jars(exe), ["b.jar", "dep one.jar", "c.jar"])


MAIN = 'public static void main(String[] args) {}'


class MainClassAndHints(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not os.path.isfile(NXO):
            raise unittest.SkipTest(f"{NXO} is missing: run scripts/build.sh first")
        cls.work = w = Work()
        cls.addClassCleanup(shutil.rmtree, w.root, ignore_errors=True)
        cls.plain = w.jar("plain.jar", w.classes("plain", {
            "p/Good.java": "package p; public class Good { %s }" % MAIN,
            "p/NotStatic.java": "package p; public class NotStatic { public void main(String[] a) {} }",
            "p/NotPublic.java": "package p; public class NotPublic { static void main(String[] a) {} }",
            "p/OtherArgs.java": "package p; public class OtherArgs { public static void main(String a) {} }",
            "p/ReturnsInt.java": "package p; public class ReturnsInt { public static int main(String[] a) "
                                 "{ return 0; } }",
            # Near misses for the hints.
            "p/Near.java": 'package p; public class Near { String s = "java.class.path.x"; '
                           'static Object getSystemClassLoaderName() { return null; } '
                           'Object o = getSystemClassLoaderName(); }',
        }))
        cls.second = w.jar("second.jar", w.classes("second", {
            "q/Also.java": "package q; public interface Also { %s }" % MAIN}))
        cls.runnable = w.jar("runnable.jar", w.classes("runnable", {
            "r/Run.java": "package r; public class Run { %s }" % MAIN}), "Main-Class: r.Run\n")
        cls.other_runnable = w.jar("other.jar", w.classes("other", {
            "o/Other.java": "package o; public class Other { %s }" % MAIN}), "Main-Class: o.Other\n")
        # Names runnable.jar only in its manifest.
        cls.pointer = w.jar("pointer.jar", w.classes("pointer", {"n/N.java": "package n; class N {}"}),
                            "Class-Path: runnable.jar\n")
        cls.triggers = {}
        for name, body in (("reads-path", 'String p() { return System.getProperty("java.class.path"); }'),
                           ("handlers", 'String p() { return System.getProperty("java.protocol.handler.pkgs"); }'),
                           ("system-loader", "Object p() { return ClassLoader.getSystemClassLoader(); }")):
            cls.triggers[name] = w.jar(name + ".jar", w.classes(name, {
                "t/T.java": "package t; public class T { %s }" % body}))

    def test_main_class_of_the_first_jar_in_class_path_order(self):
        # pointer.jar has no Main-Class; runnable.jar, which its Class-Path
        # names, comes right after it and before other.jar.
        for inputs, main, source in (([self.plain, self.other_runnable], "o.Other", self.other_runnable),
                                     ([self.pointer, self.other_runnable], "r.Run", self.runnable)):
            with self.subTest(inputs=[os.path.basename(i) for i in inputs]):
                exe, result = pack(self.work, "main", *inputs)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn(b"mainclass %s\r\n" % main.encode(), packed_bytes(exe))
                self.assertIn(f"main class {main} (from the manifest of '{source}')", result.stdout)

    def test_without_any_main_class_the_candidates_are_listed(self):
        exe, result = pack(self.work, "none", self.plain, self.second)
        self.assertNotEqual(result.returncode, 0)
        self.assertFalse(os.path.exists(exe))
        lines = result.stderr.splitlines()
        self.assertEqual(len(lines), 1, result.stderr)
        self.assertIn("no main class", lines[0])
        listed = lines[0].split("public static void main(String[]): ", 1)[1].split(", ")
        self.assertEqual(listed, [f"p.Good in '{self.plain}'", f"q.Also in '{self.second}'"])
        # No candidate at all says so.
        _, result = pack(self.work, "none", self.pointer, "--no-manifest-class-path")
        self.assertIn("no class of the jars declares public static void main", result.stderr)

    def test_one_hint_for_every_use_of_the_class_path_or_system_loader(self):
        jars = list(self.triggers.values())
        _, result = pack(self.work, "hinted", "--main-class", "p.Good", self.plain, *jars)
        self.assertEqual(result.returncode, 0, result.stderr)
        hints = [line for line in result.stderr.splitlines() if line.startswith("nxo pack: hint: ")]
        expected = {"reads-path": 'reads "java.class.path" in t/T.class',
                    "handlers": 'reads "java.protocol.handler.pkgs" in t/T.class',
                    "system-loader": "calls getSystemClassLoader in t/T.class"}
        named = "; ".join(f"'{self.triggers[name]}' {what}" for name, what in expected.items())
        self.assertEqual(hints, [f"nxo pack: hint: {named}. {HINT_ADVICE}"])
        # Once the configuration decides, nothing more is said.
        for setting in ("assystemclassloader=true", "assystemclassloader=false", "classpathfiles=true"):
            with self.subTest(setting=setting):
                _, result = pack(self.work, "decided", "--main-class", "p.Good", "--set", setting, self.plain, *jars)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertNotIn("hint", result.stderr)


if __name__ == "__main__":
    unittest.main()
