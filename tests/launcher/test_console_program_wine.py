#!/usr/bin/env python3
"""`nxo pack --console` under Wine, on the JVM double: the executable is the
launcher of this build with its PE subsystem set to console (and its checksum
rewritten), what the application writes to its standard handles arrives in
the caller's pipes, exit codes come through, and every message the launcher
gives is one line on standard error while no box appears (msgbox_watch
watches each start, as in test_launch_wine.py), and the console's Ctrl+C
reaches the launcher's handler. The same application packed without
--console still shows its messages in boxes and gets no Ctrl+C.

Wine hands a program started from a Unix shell the shell's descriptors as
its standard handles whatever its subsystem, so the pipe test shows that
the console program's streams work, not what sets it apart from a GUI
program there; the messages and Ctrl+C do."""
import os
import signal
import struct
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_launch_wine import (DOUBLE, NXO, STUB, TARGET, WINE_RUN, Outcome, WineSession,  # noqa: E402
                              run, watched, windows_path)

SUBSYSTEM_GUI, SUBSYSTEM_CONSOLE = 2, 3


def pe_fields(image):
    """The offsets of the image checksum and the subsystem field."""
    (pe,) = struct.unpack_from("<I", image, 0x3C)
    return pe + 24 + 64, pe + 24 + 68


def pe_checksum(data, field):
    padded = data + b"\0" if len(data) % 2 else data
    total = 0
    for at in range(0, len(padded), 2):
        if at in (field, field + 2):
            continue
        total += padded[at] | padded[at + 1] << 8
        total = (total & 0xFFFF) + (total >> 16)
    return ((total & 0xFFFF) + (total >> 16)) + len(data)


class App:
    """An application packed as tool.exe in a directory of its own, so that
    two packs differ in nothing but their options."""

    def __init__(self, work, directory, config_lines, extra):
        os.makedirs(os.path.join(work, directory))
        self.exe = os.path.join(work, directory, "tool.exe")
        config = os.path.join(work, directory + ".packed.cfg")
        with open(config, "w", encoding="utf-8") as f:
            f.write("\n".join(config_lines) + "\n")
        result = run([NXO, "pack", "--target", TARGET, "--stub", STUB, "--support", WineSession.jar,
                      "--no-check", "--main-class", "app.Tool", "--config", config, *extra, "-o", self.exe,
                      WineSession.jar])
        assert result.returncode == 0, result.stderr
        with open(self.exe, "rb") as f:
            self.image = f.read()


class ConsoleProgram(WineSession):
    @classmethod
    def setUpClass(cls):
        cls.start_session("nxo console ", keep_session=True)
        config = ["jre_order c", "jvmdll " + windows_path(DOUBLE["full"])]
        cls.console = App(cls.work, "console", config, ["--console"])
        cls.gui = App(cls.work, "gui", config, [])

    def start(self, app, external=(), env=None):
        with open(app.exe + ".cfg", "w", encoding="utf-8-sig") as f:
            f.write("\n".join(external) + "\n")
        log_path = os.path.join(self.work, "double.log")
        if os.path.exists(log_path):
            os.remove(log_path)
        extra = {"NXO_JVM_DOUBLE_LOG": windows_path(log_path)}
        extra.update(env or {})
        started, boxes, _ = watched([WINE_RUN, app.exe], app.exe, self.environment(extra))
        lines = []
        if os.path.exists(log_path):
            with open(log_path, encoding="utf-8", errors="replace") as f:
                lines = f.read().splitlines()
        outcome = Outcome(started.returncode, boxes, lines, started.stderr)
        outcome.stdout = started.stdout
        return outcome

    def test_the_same_stub_marked_console(self):
        console, gui = self.console.image, self.gui.image
        checksum_at, subsystem_at = pe_fields(console)
        self.assertEqual(struct.unpack_from("<H", gui, subsystem_at)[0], SUBSYSTEM_GUI)
        self.assertEqual(struct.unpack_from("<H", console, subsystem_at)[0], SUBSYSTEM_CONSOLE)
        # One stub, one payload: only the subsystem and the checksum differ.
        self.assertEqual(len(console), len(gui))
        differing = {at for at in range(len(console)) if console[at] != gui[at]}
        self.assertTrue(differing <= {subsystem_at, *range(checksum_at, checksum_at + 4)}, sorted(differing))
        self.assertEqual(struct.unpack_from("<I", console, checksum_at)[0], pe_checksum(console, checksum_at))
        self.assertIn("subsystem: console\n", run([NXO, "inspect", self.console.exe]).stdout)
        self.assertIn("subsystem: GUI\n", run([NXO, "inspect", self.gui.exe]).stdout)
        # A Linux executable has no subsystem to choose.
        refused = run([NXO, "pack", "--target", "linux", "--console", "--main-class", "app.Tool", "--no-check",
                       "-o", os.path.join(self.work, "linux-tool"), WineSession.jar])
        self.assertNotEqual(refused.returncode, 0)
        self.assertIn("--console is for the Windows targets", refused.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.work, "linux-tool")))

    def test_standard_streams_reach_the_callers_pipes(self):
        outcome = self.start(self.console, env={"NXO_JVM_DOUBLE_PRINT": "1"})
        self.assertEqual(outcome.code, 0, outcome)
        self.assertEqual(outcome.boxes, [], outcome)
        self.assertEqual(outcome.stdout.splitlines(), ["double stdout", "at unload"], outcome)
        self.assertIn("double stderr", outcome.stderr.splitlines(), outcome)
        self.assertIn("main", outcome.log)

    def test_messages_are_one_line_on_standard_error_with_the_exit_code(self):
        cases = [
            ("runtime refuses", [], {"NXO_JVM_DOUBLE_REFUSE": "1"}, 4, "Error: Java Virtual Machine starts failed."),
            ("no main", [], {"NXO_JVM_DOUBLE_NO_MAIN": "1"}, 8,
             "Error: The main startup class is not valid, main method missing."),
            ("override of two lines", ["message 4=Line one\\nLine two\\r\\n", "message 10=Oops"],
             {"NXO_JVM_DOUBLE_REFUSE": "1"}, 4, "Oops: Line one Line two"),
        ]
        for name, lines, env, code, text in cases:
            with self.subTest(name):
                outcome = self.start(self.console, external=lines, env=env)
                self.assertEqual(outcome.code, code, outcome)
                self.assertEqual(outcome.boxes, [], outcome)
                self.assertEqual([line for line in outcome.stderr.splitlines() if line.startswith(text[:5])],
                                 [text], outcome)
                self.assertEqual(outcome.stdout, "")

    def interrupted(self, app, sleep_ms):
        """Starts app with main sleeping, sends SIGINT to the Wine process
        once main runs (Wine turns it into the console's Ctrl+C event), and
        returns the exit code and the double's log."""
        log_path = os.path.join(self.work, "interrupt.log")
        if os.path.exists(log_path):
            os.remove(log_path)
        env = self.environment({"NXO_JVM_DOUBLE_LOG": windows_path(log_path),
                                "NXO_JVM_DOUBLE_MAIN_SLEEP": str(sleep_ms)})
        # wine-run execs Wine, so the process started is the program's.
        process = subprocess.Popen([WINE_RUN, app.exe], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, env=env)
        try:
            deadline = time.monotonic() + 60
            while time.monotonic() < deadline and not self.log_has(log_path, "main"):
                time.sleep(0.1)
            process.send_signal(signal.SIGINT)
            _, err = process.communicate(timeout=90)
        except subprocess.TimeoutExpired:
            process.kill()
            _, err = process.communicate()
            err = b"(still running after 90 s; killed) " + err
        with open(log_path, encoding="utf-8", errors="replace") as f:
            log = f.read().splitlines()
        return process.returncode, log + ["stderr: " + err.decode("utf-8", "replace")]

    @staticmethod
    def log_has(path, line):
        try:
            with open(path, encoding="utf-8", errors="replace") as f:
                return line in f.read().splitlines()
        except FileNotFoundError:
            return False

    def test_ctrl_c_reaches_the_console_program(self):
        code, log = self.interrupted(self.console, 60000)
        # The launcher's handler asked the runtime for System.exit, whose
        # code is the process's.
        exits = [line for line in log if line.startswith("system_exit ")]
        self.assertEqual(len(exits), 1, log)
        self.assertEqual(code, int(exits[0].split()[1]), log)
        self.assertNotIn("detach", log)
        # A GUI program has no console, so the same signal finds no handler
        # there and main runs to its end.
        code, log = self.interrupted(self.gui, 3000)
        self.assertEqual(code, 0, log)
        self.assertEqual([line for line in log if line.startswith("system_exit")], [], log)
        self.assertEqual(log[-5:-1], ["detach", "destroy", "live_local_refs 0", "unload"], log)

    def test_the_gui_program_still_shows_a_box(self):
        outcome = self.start(self.gui, env={"NXO_JVM_DOUBLE_REFUSE": "1"})
        self.assertEqual(outcome.code, 4, outcome)
        self.assertEqual([(box["caption"], box["text"]) for box in outcome.boxes],
                         [("Error", "Java Virtual Machine starts failed.")], outcome)
        self.assertNotIn("Java Virtual Machine starts failed.", outcome.stderr)


if __name__ == "__main__":
    unittest.main()
