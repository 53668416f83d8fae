#!/usr/bin/env python3
"""Under Wine: a Windows executable packed with "nxo pack --runtime DIR
--runtime-layout inside" unpacks the runtime it carries into the user's
cache (%LOCALAPPDATA%\\nxo\\runtimes\\<digest>) at its first start and starts
on it, with the packer's default search order and no other runtime
reachable; later starts use the copy as it is, a damaged copy is unpacked
anew, ten first starts at once leave one whole copy, and with "embeddedruntime never" the same start shows message 1, which
shows that nothing else was within reach. The runtime is the JVM double (no
Windows JDK exists here), with a release file as a real runtime has."""
import os
import shutil
import subprocess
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

    def stand_in_runtime(self, name, extra_file=None):
        """A runtime folder around the JVM double, and its app packed inside."""
        runtime = os.path.join(self.work, name)
        os.makedirs(os.path.join(runtime, "bin", "server"))
        shutil.copy(wine.DOUBLE["full"], os.path.join(runtime, "bin", "server", "jvm.dll"))
        with open(os.path.join(runtime, "release"), "w") as f:
            f.write(f'JAVA_VERSION="{wine.DOUBLE_VERSION}"\nMODULES="java.base"\n')
        if extra_file:
            # Another file makes another digest, so another copy in the cache.
            with open(os.path.join(runtime, extra_file), "wb") as f:
                f.write(os.urandom(256 * 1024))
        # No jre_order line: the packer's order, every source of the machine.
        app = wine.Packed(self.work, name.replace(" ", "-"), "app.Carried", [],
                          extra=["--runtime", runtime, "--runtime-layout", "inside"])
        with zipfile.ZipFile(app.exe) as archive:
            record = archive.read("META-INF/nxo/runtime.digest").decode()
        digest = dict(line.split(" ", 1) for line in record.splitlines()[1:])["digest"]
        return app, record, digest

    def local_app_data(self):
        shown = wine.run([wine.WINE_RUN, "cmd", "/c", "echo", "%LOCALAPPDATA%"], env=self.environment())
        local = self.unix_path(shown.stdout.strip())
        self.assertTrue(os.path.isdir(local), shown.stdout + shown.stderr)
        return local

    def test_the_carried_runtime_is_unpacked_once_and_started(self):
        app, record, digest = self.stand_in_runtime("stand-in runtime")
        self.assertEqual(os.listdir(app.dir), [os.path.basename(app.exe)])
        # The prefix lasts: a copy an earlier run left would be used as it is.
        local = self.local_app_data()
        shutil.rmtree(os.path.join(local, "nxo", "runtimes", digest), ignore_errors=True)
        # The search joins a home's parts with either separator.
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


    def test_ten_first_starts_at_once_leave_one_whole_copy(self):
        app, record, digest = self.stand_in_runtime("runtime of ten", extra_file="lib-ten.bin")
        runtimes = os.path.join(self.local_app_data(), "nxo", "runtimes")
        shutil.rmtree(os.path.join(runtimes, digest), ignore_errors=True)
        before = set(os.listdir(runtimes)) if os.path.isdir(runtimes) else set()
        with open(app.exe + ".cfg", "w") as f:
            f.write("\n")
        # No box is expected; each start has its own log and trail, and a
        # start that hangs is ended and counted as failed.
        starts = []
        for i in range(10):
            log = os.path.join(self.work, f"ten-{i}.log")
            trail = os.path.join(self.work, f"ten-{i}.trail")
            env = self.environment({"NXO_JVM_DOUBLE_LOG": wine.windows_path(log),
                                    "NXO_TRACE": wine.windows_path(trail)})
            process = subprocess.Popen([wine.WINE_RUN, app.exe, str(i)], env=env,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
            starts.append((process, log, trail))
        unpacked = 0
        for i, (process, log, trail) in enumerate(starts):
            try:
                _, stderr = process.communicate(timeout=240)
            except subprocess.TimeoutExpired:
                process.kill()
                _, stderr = process.communicate()
            self.assertEqual(process.returncode, 0, stderr[-2000:])
            with open(log, encoding="utf-8", errors="replace") as f:
                lines = f.read().splitlines()
            outcome = wine.Outcome(process.returncode, [], lines, stderr)
            self.assert_clean_run(outcome)
            self.assertEqual(outcome.main_args, [str(i)])
            with open(trail, encoding="latin-1") as f:
                text = f.read()
            self.assertRegex(text, f"search: chosen .*nxo/runtimes/{digest}/bin")
            unpacked += "runtime: unpacked\n" in text
        self.assertEqual(unpacked, 1, "exactly one start unpacks")
        # One whole copy, its record as packed, and nothing half-written beside it.
        self.assertEqual(set(os.listdir(runtimes)) - before, {digest, digest + ".lock"})
        copy = os.path.join(runtimes, digest)
        with open(os.path.join(copy, ".nxo-unpacked")) as f:
            self.assertEqual(f.read(), record)
        self.assertEqual(os.path.getsize(os.path.join(copy, "lib-ten.bin")), 256 * 1024)


if __name__ == "__main__":
    unittest.main()
