#!/usr/bin/env python3
"""With Java 17 and Java 25 both installed, a packed application starts on
the runtime that fits "minjre"/"maxjre", from the default search and from
JRE_HOME/JAVA_HOME, without first creating a JVM that does not fit; and the
launcher's messages say what to do when none does."""
import os
import shutil
import sys
import tempfile
import textwrap
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_launch_linux import Packed, run  # noqa: E402

JDK17 = "/usr/lib/jvm/java-17-openjdk-amd64"
JDK25 = "/usr/lib/jvm/temurin-25-jdk-amd64"

APP = """
    package app;
    public class Version {
        public static void main(String[] args) {
            System.out.println("java.version=" + System.getProperty("java.version"));
        }
    }"""


class RuntimeChoice(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        for jdk in (JDK17, JDK25):
            if not os.path.exists(os.path.join(jdk, "release")):
                raise unittest.SkipTest(f"{jdk} is not installed")
        cls.work = tempfile.mkdtemp(prefix="nxo-runtime-choice-")
        cls.addClassCleanup(shutil.rmtree, cls.work, ignore_errors=True)
        src = os.path.join(cls.work, "src", "app", "Version.java")
        os.makedirs(os.path.dirname(src))
        with open(src, "w") as f:
            f.write(textwrap.dedent(APP))
        classes = os.path.join(cls.work, "classes")
        assert run(["javac", "--release", "8", "-d", classes, src]).returncode == 0
        run(["jar", "--create", "--file", os.path.join(cls.work, "app.jar"), "-C", classes, "."])
        cls.app = Packed(cls.work, "version", "app.Version")

    def start(self, lines, env):
        environment = {"JRE_HOME": "", "JAVA_HOME": "", "PATH": "/usr/bin:/bin"}
        environment.update(env)
        return self.app.start(external=lines, env=environment)

    def test_the_runtime_that_fits_is_the_one_created(self):
        trail = os.path.join(self.work, "choice.trail")
        cases = [
            # configuration lines, environment, version the JVM runs
            (["minjre 21"], {}, "25."),
            (["maxjre 17"], {}, "17."),
            (["minjre 21"], {"JAVA_HOME": JDK17}, "25."),  # the default order reaches /usr/lib/jvm first
            (["jre_order e", "minjre 21"], {"JRE_HOME": JDK17, "JAVA_HOME": JDK25}, "25."),
            (["jre_order e", "maxjre 17"], {"JRE_HOME": JDK25, "JAVA_HOME": JDK17}, "17."),
            (["jre_order e", "minjre 1.8", "maxjre 21"], {"JRE_HOME": JDK25, "JAVA_HOME": JDK17}, "17."),
        ]
        for lines, env, version in cases:
            with self.subTest(lines=lines, env=env):
                if os.path.exists(trail):
                    os.remove(trail)
                result = self.start(lines, dict(env, NXO_TRACE=trail))
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertTrue(result.stdout.startswith("java.version=" + version), result.stdout)
                with open(trail) as f:
                    text = f.read()
                # One JVM was created, the fitting one; the other was passed over.
                self.assertEqual(text.count("jvm: creation result"), 1, text)
                self.assertIn("skipped ", text)
                self.assertNotIn("is too", result.stderr)

    def test_inspect_check_runtime_agrees(self):
        with open(self.app.exe + ".cfg", "w") as f:
            f.write("jre_order e\nminjre 21\n")
        env = dict(os.environ, JRE_HOME=JDK17, JAVA_HOME=JDK25)
        found = run([os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                                  "dist", "nxo"), "inspect", "--check-runtime", self.app.exe], env=env)
        self.assertEqual(found.returncode, 0, found.stderr)
        self.assertIn(f"skipped {JDK17}/lib/server/libjvm.so: version 17.0", found.stdout)
        self.assertEqual(found.stdout.splitlines()[-1], f"runtime:   {JDK25}/lib/server/libjvm.so")

        env = dict(os.environ, JRE_HOME=JDK17, JAVA_HOME="")
        missing = run([os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                                    "dist", "nxo"), "inspect", "--check-runtime", self.app.exe], env=env)
        self.assertEqual(missing.returncode, 1)
        self.assertEqual(missing.stdout.splitlines()[-1],
                         "runtime:   none found that fits minjre/maxjre (1 passed over, see above)")

    def test_not_found_says_where_it_looked_and_what_to_do(self):
        cases = [
            (["jre_order e"], "Searched, in this order: JRE_HOME and JAVA_HOME.", None),
            (["jre_order cbsviep", "minjre 26"],
             "Searched, in this order: the jvmdll key, the runtime beside the application, "
             "the installed runtimes (/usr/lib/jvm), JRE_HOME and JAVA_HOME, then the java launcher on PATH.",
             "Only a runtime of version 26 or higher (minjre/maxjre) was taken."),
        ]
        for lines, searched, bounds in cases:
            with self.subTest(lines=lines):
                result = self.start(lines, {"JAVA_HOME": os.path.join(self.work, "nowhere")})
                self.assertEqual(result.returncode, 1)
                expected = ["Error: Java Runtime Environment not found.", searched]
                if bounds:
                    expected.append(bounds)
                expected.append("Set NXO_TRACE=<file> for the details.")
                self.assertEqual(result.stderr.splitlines(), expected)

    def test_the_linux_trail_has_no_registry_lines(self):
        result = self.start(["jre_order cbsviep", "minjre 26"], {"NXO_TRACE": "-"})
        self.assertIn("search: letter s: the installed runtimes (/usr/lib/jvm)", result.stderr)
        self.assertIn("search: letter v: nothing here (a registry source)", result.stderr)
        for registry_word in ("SOFTWARE\\", "CurrentVersion", "JavaSoft", "registry keys"):
            self.assertNotIn(registry_word, result.stderr)

    def test_nxo_trace_as_a_switch_writes_to_standard_error(self):
        for value in ("1", "true", "-"):
            with self.subTest(value=value):
                result = self.start(["maxjre 17"], {"NXO_TRACE": value})
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn(" search: chosen ", result.stderr)
                self.assertFalse(os.path.exists(os.path.join(self.app.dir, value)))

    def test_a_runtime_of_unknown_version_is_checked_after_creation(self):
        # A runtime home without a release file, whose library is the real
        # JDK 17's: its version shows only once the JVM runs.
        home = os.path.join(self.work, "no-release")
        os.makedirs(os.path.join(home, "lib", "server"), exist_ok=True)
        library = os.path.join(home, "lib", "server", "libjvm.so")
        if not os.path.exists(library):
            os.symlink(os.path.join(JDK17, "lib", "server", "libjvm.so"), library)
        result = self.start(["jre_order e", "maxjre 11"], {"JAVA_HOME": home})
        self.assertEqual(result.returncode, 12, result.stderr)
        self.assertRegex(result.stderr.strip(), r"^Error: Java virtual machine version 17\.[0-9.]+ is too high, "
                                                r"version 11 or lower is required\.$")
        self.assertNotIn("  ", result.stderr)

    def test_a_redirection_that_fails_gives_the_systems_reason(self):
        trail = os.path.join(self.work, "redirect.trail")
        result = self.start(["maxjre 17", f"stdout {self.work}"], {"NXO_TRACE": trail})
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(trail) as f:
            self.assertIn(f'file "{self.work}" could not be opened for appending: Is a directory', f.read())


if __name__ == "__main__":
    unittest.main()
