#!/usr/bin/env python3
"""Under Wine: a Windows executable packed with "nxo pack --runtime DIR"
starts on the runtime it carries in the jre folder beside it, with the
packer's default search order and no other runtime reachable. The runtime is
the JVM double (no Windows JDK exists here), with a release file as a real
runtime has; without the folder the same start shows message 1, which shows
that nothing else was within reach."""
import os
import shutil
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_launch_wine as wine  # noqa: E402


class RuntimeBesideUnderWine(wine.WineSession):
    @classmethod
    def setUpClass(cls):
        cls.start_session("nxo wine runtime ", keep_session=True)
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

    def test_the_carried_runtime_is_found_beside_the_executable(self):
        runtime = os.path.join(self.work, "stand-in runtime")
        os.makedirs(os.path.join(runtime, "bin", "server"))
        shutil.copy(wine.DOUBLE["full"], os.path.join(runtime, "bin", "server", "jvm.dll"))
        with open(os.path.join(runtime, "release"), "w") as f:
            f.write(f'JAVA_VERSION="{wine.DOUBLE_VERSION}"\nMODULES="java.base"\n')
        # No jre_order line: the packer's order, every source of the machine.
        app = wine.Packed(self.work, "carried", "app.Carried", [],
                          extra=["--runtime", runtime, "--runtime-layout", "beside"])
        jre = os.path.join(app.dir, "jre")
        self.assertTrue(os.path.isfile(os.path.join(jre, "bin", "server", "jvm.dll")))

        outcome = self.start(app, "z")
        self.assert_clean_run(outcome)
        self.assertEqual((outcome.lines("startClass "), outcome.main_args), (["app.Carried"], ["z"]))

        os.rename(jre, jre + ".away")
        try:
            outcome = self.start(app)
        finally:
            os.rename(jre + ".away", jre)
        self.assertEqual(outcome.code, 1, outcome)
        self.assertEqual(len(outcome.boxes), 1, outcome)
        text = outcome.boxes[0]["text"]
        self.assertTrue(text.startswith("Java Runtime Environment not found.\nSearched, in this order: "), text)
        self.assertIn("the runtime beside the application", text)


if __name__ == "__main__":
    unittest.main()
