#!/usr/bin/env python3
"""The example application packed by dist/nxo with a runtime linked from the
installed JDK (nxo pack --jlink) starts where no other Java runtime can be
reached: in a mount namespace whose /usr/lib/jvm is an empty tmpfs, with
PATH, JAVA_HOME and JRE_HOME cleared. The same start without the jre folder
must fail with message 1, which shows that nothing else was within reach.

Needs root and unshare (a private mount namespace); skipped otherwise."""
import os
import shutil
import subprocess
import tempfile
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
NXO = os.environ.get("NXO", os.path.join(ROOT, "dist", "nxo"))
JDKS = ("/usr/lib/jvm/java-17-openjdk-amd64", "/usr/lib/jvm/temurin-25-jdk-amd64")
HELLO = os.path.join(ROOT, "examples", "hello")
UNSHARE = shutil.which("unshare")


def run(cmd, **kwargs):
    return subprocess.run(cmd, capture_output=True, text=True, timeout=300, **kwargs)


def release_value(home, key):
    with open(os.path.join(home, "release")) as f:
        for line in f:
            if line.startswith(key + "="):
                return line.split("=", 1)[1].strip().strip('"')
    return None


def without_installed_runtimes(command):
    """|command| in a private mount namespace in which /usr/lib/jvm is
    empty, with an environment that names no runtime."""
    script = '/bin/mount -t tmpfs nxo-empty /usr/lib/jvm && exec /usr/bin/env PATH=/nonexistent "$@"'
    env = {"PATH": "/usr/bin:/bin", "HOME": "/nonexistent", "LANG": "C.UTF-8"}
    return run([UNSHARE, "--mount", "--propagation", "private", "/bin/sh", "-c", script, "sh", *command],
               env=env)


class RuntimeBeside(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if os.geteuid() != 0:
            raise unittest.SkipTest("a private mount namespace needs root")
        if UNSHARE is None:
            raise unittest.SkipTest("unshare (util-linux) is not installed")
        if not os.path.isfile(NXO):
            raise unittest.SkipTest("dist/nxo is not built (scripts/build.sh --no-demo)")
        cls.work = tempfile.mkdtemp(prefix="nxo-runtime-beside-")
        cls.addClassCleanup(shutil.rmtree, cls.work, ignore_errors=True)
        classes = os.path.join(cls.work, "classes")
        javac = os.path.join(JDKS[0], "bin", "javac")
        result = run([javac, "--release", "8", "-d", classes,
                      os.path.join(HELLO, "src", "com", "example", "hello", "Hello.java")])
        assert result.returncode == 0, result.stderr
        cls.jar = os.path.join(cls.work, "hello.jar")
        result = run([os.path.join(JDKS[0], "bin", "jar"), "--create", "--file", cls.jar, "-C", classes, "."])
        assert result.returncode == 0, result.stderr

    def test_hello_starts_on_its_linked_runtime_alone(self):
        for jdk in JDKS:
            with self.subTest(jdk=jdk):
                if not os.path.isdir(jdk):
                    self.skipTest(f"{jdk} is not installed")
                version = release_value(jdk, "JAVA_VERSION")
                out_dir = os.path.join(self.work, os.path.basename(jdk))
                os.makedirs(out_dir)
                exe = os.path.join(out_dir, "hello")
                packed = run([NXO, "pack", "--target", "linux", "--main-class", "com.example.hello.Hello",
                              "--config", os.path.join(HELLO, "hello.cfg"), "--jlink", jdk,
                              "-o", exe, self.jar])
                self.assertEqual(packed.returncode, 0, packed.stderr)
                jre = os.path.join(out_dir, "jre")
                self.assertEqual(release_value(jre, "JAVA_VERSION"), version)
                # Hello needs java.base alone, and so do the support classes.
                self.assertEqual(release_value(jre, "MODULES"), "java.base")

                started = without_installed_runtimes([exe, "a b"])
                self.assertEqual(started.returncode, 0, started.stderr)
                self.assertEqual(started.stdout.splitlines()[:2],
                                 [f"Hello from nxo on Java {version}", "arguments: --from-config | two words | a b"])

                # Without the folder the same start finds nothing.
                os.rename(jre, jre + ".away")
                try:
                    missing = without_installed_runtimes([exe])
                finally:
                    os.rename(jre + ".away", jre)
                self.assertEqual(missing.returncode, 1, missing.stdout + missing.stderr)
                self.assertIn("Java Runtime Environment not found.", missing.stderr)

                shown = run([NXO, "inspect", exe])
                self.assertEqual(shown.returncode, 0, shown.stderr)
                self.assertIn(f"  version  {version}\n", shown.stdout)
                self.assertIn("lib/server/libjvm.so, Linux x86-64", shown.stdout)


if __name__ == "__main__":
    unittest.main()
