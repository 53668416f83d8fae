#!/usr/bin/env python3
"""Under Wine: a Windows executable packed with "nxo pack --runtime DIR
--runtime-layout inside" unpacks the runtime it carries into the user's
cache (%LOCALAPPDATA%\\nxo\\runtimes\\<digest>) at its first start and starts
on it, with the packer's default search order and no other runtime
reachable; later starts use the copy as it is, a damaged copy is unpacked
anew, and with "embeddedruntime never" the same start shows message 1, which
shows that nothing else was within reach. The runtime is the JVM double (no
Windows JDK exists here), with a release file as a real runtime has."""
import os
import shutil
import sys
import unittest
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_launch_wine as wine  # noqa: E402


class RuntimeInsideUnderWine(wine.WineSession):
    @classmethod
    def setUpClass(cls):
        cls.start_session("nxo wine inside ", keep_session=True)
        cls.reference_box = wine.Launch.system_box.__func__(cls)

    @classmethod
    def environment(cls, extra=None):
        env = super().environment(extra)
        for name in ("JAVA_HOME", "JRE_HOME"):
            env.pop(name, None)
        return env

    start = wine.Launch.start
    assert_clean_run = wine.Launch.assert_clean_run
    assert_box = wine.Launch.assert_box

    def traced(self, app, *args, external=()):
        trail = os.path.join(self.work, "inside.trail")
        if os.path.exists(trail):
            os.remove(trail)
        outcome = self.start(app, *args, external=external, env={"NXO_TRACE": wine.windows_path(trail)})
        with open(trail, encoding="latin-1") as f:
            return outcome, f.read()

    def unix_path(self, path):
        found = wine.run([wine.WINE_RUN, "winepath", "-u", path], env=self.environment())
        self.assertEqual(found.returncode, 0, found.stderr)
        return found.stdout.strip()

    def test_the_carried_runtime_is_unpacked_once_and_started(self):
        runtime = os.path.join(self.work, "stand-in runtime")
        os.makedirs(os.path.join(runtime, "bin", "server"))
        shutil.copy(wine.DOUBLE["full"], os.path.join(runtime, "bin", "server", "jvm.dll"))
        with open(os.path.join(runtime, "release"), "w") as f:
            f.write(f'JAVA_VERSION="{wine.DOUBLE_VERSION}"\nMODULES="java.base"\n')
        # No jre_order line: the packer's order, every source of the machine.
        app = wine.Packed(self.work, "carried", "app.Carried", [],
                          extra=["--runtime", runtime, "--runtime-layout", "inside"])
        self.assertEqual(os.listdir(app.dir), [os.path.basename(app.exe)])
        with zipfile.ZipFile(app.exe) as archive:
            record = archive.read("META-INF/nxo/runtime.digest").decode()
        digest = dict(line.split(" ", 1) for line in record.splitlines()[1:])["digest"]
        # The search joins a home's parts with either separator.
        # The prefix lasts: a copy an earlier run left would be used as it is.
        shown = wine.run([wine.WINE_RUN, "cmd", "/c", "echo", "%LOCALAPPDATA%"], env=self.environment())
        local = self.unix_path(shown.stdout.strip())
        self.assertTrue(os.path.isdir(local), shown.stdout + shown.stderr)
        shutil.rmtree(os.path.join(local, "nxo", "runtimes", digest), ignore_errors=True)
        library = f"nxo/runtimes/{digest}/bin[\\\\/]server/jvm.dll"

        outcome, trail = self.traced(app, "z")
        self.assert_clean_run(outcome)
        self.assertEqual((outcome.lines("startClass "), outcome.main_args), (["app.Carried"], ["z"]))
        self.assertIn("runtime: unpacked\n", trail)
        self.assertRegex(trail, r"search: chosen .*" + library)

        outcome, trail = self.traced(app)
        self.assert_clean_run(outcome)
        self.assertNotIn("unpacking", trail)
        self.assertRegex(trail, r"search: chosen .*" + library)

        # A copy whose marker no longer holds the record is not used.
        copy = trail.split("runtime: the carried runtime is ", 1)[1].split("\n", 1)[0].strip()
        unix_copy = self.unix_path(copy)
        self.assertEqual(unix_copy.rstrip("/"), os.path.join(local, "nxo", "runtimes", digest))
        with open(os.path.join(unix_copy, ".nxo-unpacked"), "w") as f:
            f.write("nxo-runtime 1\ndigest " + "0" * 32 + "\n")
        outcome, trail = self.traced(app)
        self.assert_clean_run(outcome)
        self.assertIn("is not usable; unpacking it anew", trail)
        with open(os.path.join(unix_copy, ".nxo-unpacked")) as f:
            self.assertEqual(f.read(), record)

        outcome = self.start(app, external=["embeddedruntime never"])
        self.assertEqual(outcome.code, 1, outcome)
        self.assertEqual(len(outcome.boxes), 1, outcome)
        # Message 1, followed by where the search looked.
        self.assertTrue(outcome.boxes[0]["text"].startswith("Java Runtime Environment not found.\n"), outcome)


if __name__ == "__main__":
    unittest.main()
