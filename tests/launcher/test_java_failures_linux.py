#!/usr/bin/env python3
"""A packed application fails as `java -cp` fails: a main class that cannot
be found, a class without a fitting main, and an exception out of main give
the same text on standard error and the same exit code as the real java
command of each installed JDK (17 and 25), without any frame of the
launcher's below the application's main."""
import os
import shutil
import sys
import tempfile
import textwrap
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_launch_linux import Packed, run  # noqa: E402

JDKS = [jdk for jdk in ("/usr/lib/jvm/java-17-openjdk-amd64", "/usr/lib/jvm/temurin-25-jdk-amd64")
        if os.path.exists(os.path.join(jdk, "bin", "java"))]

APPS = {
    "app/NoMain.java": """
        package app;
        public class NoMain { public static void other() {} }""",
    "app/NotStatic.java": """
        package app;
        public class NotStatic { public void main(String[] args) { System.out.println("instance main"); } }""",
    # Java 25's java launches these too; Java 17's finds no main in them.
    "app/NoArgs.java": """
        package app;
        public class NoArgs { static void main() { System.out.println("static, no arguments"); } }""",
    "app/Both.java": """
        package app;
        public class Both {
            void main(String[] args) { System.out.println("instance, arguments"); }
            static void main() { System.out.println("static, no arguments"); }
        }""",
    "app/Inherited.java": """
        package app;
        public class Inherited extends NotStatic {}""",
    "app/NoConstructor.java": """
        package app;
        public class NoConstructor {
            NoConstructor(int x) {}
            void main() { System.out.println("not reached"); }
        }""",
    "app/Boom.java": """
        package app;
        public class Boom {
            public static void main(String[] args) { outer(); }
            static void outer() {
                try {
                    inner();
                } catch (IllegalArgumentException e) {
                    IllegalStateException wrapped = new IllegalStateException("outer", e);
                    wrapped.addSuppressed(new RuntimeException("suppressed"));
                    throw wrapped;
                }
            }
            static void inner() { throw new IllegalArgumentException("inner"); }
        }""",
    # Its method declarations need dep.Gone, which is removed after compiling.
    "dep/Gone.java": """
        package dep;
        public class Gone {}""",
    "app/NeedsGone.java": """
        package app;
        public class NeedsGone {
            public static void main(String[] args) { System.out.println("not reached"); }
            public static dep.Gone other(dep.Gone gone) { return gone; }
        }""",
    "app/BadInit.java": """
        package app;
        public class BadInit {
            static final int VALUE = fail();
            static int fail() { throw new IllegalStateException("in the initialiser"); }
            public static void main(String[] args) { System.out.println(VALUE); }
        }""",
}

# Each main class runs on each JDK both ways; the outcomes must be alike.
CASES = ["app.Missing", "app.NoMain", "app.NotStatic", "app.NoArgs", "app.Both", "app.Inherited",
         "app.NoConstructor", "app.Boom", "app.BadInit", "app.NeedsGone"]


class FailuresLikeJava(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="nxo-java-failures-")
        cls.addClassCleanup(shutil.rmtree, cls.work, ignore_errors=True)
        src = os.path.join(cls.work, "src")
        for path, text in APPS.items():
            os.makedirs(os.path.dirname(os.path.join(src, path)), exist_ok=True)
            with open(os.path.join(src, path), "w") as f:
                f.write(textwrap.dedent(text))
        cls.classes = os.path.join(cls.work, "classes")
        result = run(["javac", "--release", "8", "-d", cls.classes, *[os.path.join(src, p) for p in APPS]])
        assert result.returncode == 0, result.stderr
        shutil.rmtree(os.path.join(cls.classes, "dep"))
        run(["jar", "--create", "--file", os.path.join(cls.work, "app.jar"), "-C", cls.classes, "."])

    def test_failures_read_and_end_as_javas(self):
        self.assertEqual(len(JDKS), 2, "both JDKs are expected on this machine")
        for main_class in CASES:
            packed = Packed(self.work, main_class.replace(".", "_"), main_class, no_check=True)
            for jdk in JDKS:
                with self.subTest(main_class=main_class, jdk=os.path.basename(jdk)):
                    java = run([os.path.join(jdk, "bin", "java"), "-cp", self.classes, main_class])
                    ours = packed.start(external=["jre_order e"], env={"JAVA_HOME": jdk})
                    self.assertEqual(ours.returncode, java.returncode, ours.stderr)
                    self.assertEqual(ours.stdout, java.stdout)
                    self.assertEqual(ours.stderr, java.stderr)
                    self.assertNotIn("com.tarnwick", ours.stderr)

    def test_java_25_launches_what_java_17_refuses(self):
        # The comparison above would hold for a launcher that refused all of
        # these on both: the outcomes themselves differ by runtime.
        by_jdk = {}
        for jdk in JDKS:
            packed = Packed(self.work, "both_" + os.path.basename(jdk), "app.Both", no_check=True)
            by_jdk[jdk] = packed.start(external=["jre_order e"], env={"JAVA_HOME": jdk})
        old, new = by_jdk[JDKS[0]], by_jdk[JDKS[1]]
        self.assertEqual((old.returncode, new.returncode), (1, 0), (old.stderr, new.stderr))
        self.assertEqual(new.stdout, "instance, arguments\n")

    def test_the_texts_are_javas_own(self):
        # Independent of the comparison above: the lines a user reads.
        jdk = JDKS[0]
        missing = Packed(self.work, "missing_text", "app.Missing", no_check=True).start(
            external=["jre_order e"], env={"JAVA_HOME": jdk})
        self.assertEqual(missing.stderr.splitlines(), [
            "Error: Could not find or load main class app.Missing",
            "Caused by: java.lang.ClassNotFoundException: app.Missing"])
        no_main = Packed(self.work, "no_main_text", "app.NoMain", no_check=True).start(
            external=["jre_order e"], env={"JAVA_HOME": jdk})
        self.assertEqual(no_main.stderr.splitlines(), [
            "Error: Main method not found in class app.NoMain, please define the main method as:",
            "   public static void main(String[] args)",
            "or a JavaFX application class must extend javafx.application.Application"])
        self.assertEqual((missing.returncode, no_main.returncode), (1, 1))


if __name__ == "__main__":
    unittest.main()
