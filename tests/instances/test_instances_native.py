#!/usr/bin/env python3
"""The instance table and the slot protocol between real processes, with raw
byte messages: processes of tests/instances/instances_peer.cpp share a region,
follow and take over the owner, survive an owner killed while it holds the
group mutex, and stress the slot with random traffic.

The same cases run natively on Linux and, with NXO_PEER_RUNNER naming
scripts/wine-run, on the Windows build under Wine."""
import os
import queue
import random
import shlex
import sys
import shutil
import subprocess
import tempfile
import threading
import time
import unittest

import second_user

PEER = os.environ["NXO_INSTANCES_PEER"]
RUNNER = shlex.split(os.environ.get("NXO_PEER_RUNNER", ""))
UNDER_WINE = bool(RUNNER)
STRESS_SECONDS = int(os.environ.get("NXO_STRESS_SECONDS", "6"))


class Peer:
    def __init__(self, region=None, program=PEER, max_pending=None, prefix=()):
        args = [] if region is None else [region]
        if max_pending is not None:
            args = [region or "", str(max_pending)]
        self.process = subprocess.Popen([*prefix, *RUNNER, program, *args], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True)
        self.lines = queue.Queue()
        self.pump = threading.Thread(target=self._pump, daemon=True)
        self.pump.start()
        self.id = int(self.ask("id", "id="))

    def _pump(self):
        for line in self.process.stdout:
            self.lines.put(line.strip())

    def expect(self, prefix, timeout=30):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                line = self.lines.get(timeout=max(0.01, deadline - time.monotonic()))
            except queue.Empty:
                continue
            self.other.append(line)
            if line.startswith(prefix):
                return line[len(prefix):]
        raise AssertionError(f"peer {self.id}: no {prefix!r} line")

    other = None

    def ask(self, command, prefix, timeout=30):
        if self.other is None:
            self.other = []
        self.process.stdin.write(command + "\n")
        self.process.stdin.flush()
        return self.expect(prefix, timeout)

    def tell(self, command):
        self.process.stdin.write(command + "\n")
        self.process.stdin.flush()

    def received(self):
        """Every "got" line so far, as (sender, length, intact)."""
        while not self.lines.empty():
            self.other.append(self.lines.get())
        got = []
        for line in self.other:
            if line.startswith("got "):
                fields = dict(w.split("=") for w in line.split()[1:])
                got.append((int(fields["from"]), int(fields["length"]), fields["intact"] == "true"))
        return got

    def kill(self):
        self.process.kill()
        self.process.wait()

    def quit(self):
        if self.process.poll() is None:
            try:
                self.tell("quit")
                self.process.stdin.close()
            except OSError:
                pass
            try:
                self.process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.pump.join(timeout=10)
        self.process.stdout.close()
        if not self.process.stdin.closed:
            try:
                self.process.stdin.close()
            except OSError:
                pass
        return self.process.returncode


class BetweenProcesses(unittest.TestCase):
    counter = 0

    def setUp(self):
        self.peers = []
        type(self).counter += 1
        self.region = f"nxo-peer-test-{os.getpid()}-{type(self).counter}"

    def tearDown(self):
        for peer in self.peers:
            peer.quit()
        if not UNDER_WINE:
            try:
                os.remove(f"/dev/shm/u{os.geteuid()}.{self.region}")
            except FileNotFoundError:
                pass

    def peer(self, region="named", program=PEER, max_pending=None):
        peer = Peer(self.region if region == "named" else region, program, max_pending)
        self.peers.append(peer)
        return peer

    def eventually(self, peer, command, prefix, expected, timeout=10):
        deadline = time.monotonic() + timeout
        got = peer.ask(command, prefix)
        while got != expected and time.monotonic() < deadline:
            time.sleep(0.05)
            got = peer.ask(command, prefix)
        return got

    def test_processes_of_one_file_share_its_own_region(self):
        a, b = self.peer(None), self.peer(None)
        self.assertEqual(b.ask("first", "first="), str(a.ask("first", "first=")))
        self.assertIn(str(b.id), a.ask("list", "list=").split(","))
        self.assertIn(str(a.id), b.ask("list", "list=").split(","))

    def test_two_executables_share_a_named_region_but_not_their_own(self):
        work = tempfile.mkdtemp(prefix="nxo-peer-")
        self.addCleanup(shutil.rmtree, work, ignore_errors=True)
        other = os.path.join(work, "other_peer" + os.path.splitext(PEER)[1])
        shutil.copy(PEER, other)
        a, b = self.peer(), self.peer(program=other)
        b.ask("start", "started")
        self.assertEqual(b.ask("first", "first="), str(a.id))
        a.ask("start", "started")
        a.ask(f"send {b.id} 1500", "sent")
        b.expect("got ", timeout=20)
        self.assertEqual(b.received(), [(a.id, 1500, True)])
        # Their own regions are apart: each file has its own.
        c, d = self.peer(None), self.peer(None, program=other)
        self.assertNotIn(str(d.id), c.ask("list", "list=").split(","))
        self.assertNotIn(str(c.id), d.ask("list", "list=").split(","))

    def test_a_named_region_lists_owner_first_then_the_others(self):
        a, b, c = self.peer(), self.peer(), self.peer()
        self.assertEqual(a.ask("first", "first="), str(a.id))
        self.assertEqual(c.ask("list", "list="), f"{a.id},{b.id},{c.id}")

    def test_the_owners_end_wakes_a_survivor_that_takes_over(self):
        a, b = self.peer(), self.peer()
        b.ask("start", "started")
        self.assertEqual(b.ask("first", "first="), str(a.id))
        a.kill()
        # No message is sent: only the owner's end can wake b to take over.
        self.assertEqual(self.eventually(b, "first", "first=", str(b.id)), str(b.id))
        self.assertEqual(b.ask("list", "list="), str(b.id))

    def test_owner_killed_holding_the_group_mutex(self):
        owner, b, c = self.peer(), self.peer(), self.peer()
        for peer in (owner, b, c):
            peer.ask("start", "started")
        owner.ask("lockhold", "locked")
        b.ask(f"send {c.id} 5000", "sent")
        time.sleep(0.3)
        self.assertEqual(c.received(), [])  # b waits for the mutex
        owner.kill()
        c.expect("got ", timeout=20)
        self.assertEqual(c.received(), [(b.id, 5000, True)])
        c.ask(f"send {b.id} 3000", "sent")
        b.expect("got ", timeout=20)
        self.assertEqual(b.received(), [(c.id, 3000, True)])

    def test_a_recipient_killed_mid_message_costs_the_survivors_nothing(self):
        a, b, victim = self.peer(), self.peer(), self.peer()
        for peer in (a, b, victim):
            peer.ask("start", "started")
        a.ask(f"send {victim.id} {4 * 1024 * 1024}", "sent")
        time.sleep(0.05)
        victim.kill()
        b.ask(f"send {a.id} 70000", "sent")
        a.expect("got ", timeout=30)
        self.assertIn((b.id, 70000, True), a.received())
        a.ask(f"send {b.id} 1025", "sent")
        b.expect("got ", timeout=30)
        self.assertEqual(b.received(), [(a.id, 1025, True)])

    def wait_pending(self, peer, predicate, timeout=20):
        deadline = time.monotonic() + timeout
        pending = int(peer.ask("pending", "pending="))
        while not predicate(pending) and time.monotonic() < deadline:
            time.sleep(0.01)
            pending = int(peer.ask("pending", "pending="))
        return pending

    def test_what_dead_senders_began_is_dropped_and_pending_bytes_are_capped(self):
        # Chunks move far slower under Wine; a sender there still dies mid-message.
        cap = (4 if UNDER_WINE else 64) << 20
        size = (3 if UNDER_WINE else 40) << 20
        receiver = self.peer(max_pending=cap)
        receiver.ask("start", "started")
        # Each sender dies mid-message; a kept part would leave no room for
        # the next one under the cap.
        for _ in range(3):
            sender = self.peer()
            sender.ask("start", "started")
            sender.ask(f"send {receiver.id} {size}", "sent")
            self.assertEqual(self.wait_pending(receiver, lambda n: n > 0), size)
            sender.kill()
        live = self.peer()
        live.ask("start", "started")
        live.ask(f"send {receiver.id} 1500", "sent")
        receiver.expect("got ", timeout=30)
        self.assertEqual(receiver.received(), [(live.id, 1500, True)])
        self.assertEqual(int(receiver.ask("pending", "pending=")), 0)
        # A message longer than the cap is refused whole; the next one comes.
        live.ask(f"send {receiver.id} {cap + 1}", "sent")
        live.ask(f"send {receiver.id} 2500", "sent")
        receiver.expect("got ", timeout=60)
        self.assertEqual(receiver.received()[1:], [(live.id, 2500, True)])
        self.assertEqual(int(receiver.ask("pending", "pending=")), 0)

    def test_stress_random_traffic_arrives_whole_and_nothing_hangs(self):
        peers = [self.peer() for _ in range(4)]
        for peer in peers:
            peer.ask("start", "started")
        for peer in peers:
            peer.tell(f"stress {STRESS_SECONDS} 6000")
        sent = sum(int(peer.expect("stressed sent=", timeout=STRESS_SECONDS + 60))
                   for peer in peers)
        time.sleep(0.5)
        got = [g for peer in peers for g in peer.received()]
        self.assertGreater(sent, 0)
        self.assertGreater(len(got), sent // 2, f"{len(got)} of {sent} arrived")
        self.assertTrue(all(intact for _, _, intact in got), "a message arrived damaged")
        # Afterwards every pair still gets through.
        before = [len(peer.received()) for peer in peers]
        for i, peer in enumerate(peers):
            peer.ask(f"send {peers[(i + 1) % len(peers)].id} 2500", "sent")
        for i, peer in enumerate(peers):
            deadline = time.monotonic() + 20
            while len(peer.received()) == before[i] and time.monotonic() < deadline:
                time.sleep(0.05)
            self.assertEqual(peer.received()[before[i]:],
                             [(peers[i - 1].id, 2500, True)])


MAKE_OPEN_OBJECT = """
import os, sys
fd = os.open(sys.argv[1], os.O_RDWR | os.O_CREAT | os.O_EXCL, 0o666)
os.fchmod(fd, 0o666)
os.ftruncate(fd, 4096)
"""


@unittest.skipIf(UNDER_WINE, "Linux users and /dev/shm")
class AnotherUser(unittest.TestCase):
    """A second local user tries to join this user's group."""

    @classmethod
    def setUpClass(cls):
        reason = second_user.unavailable()
        if reason:
            raise unittest.SkipTest(reason)
        cls.neighbour = second_user.ensure()
        cls.work = tempfile.mkdtemp(prefix="nxo-neighbour-")
        cls.program = os.path.join(cls.work, "instances_peer")
        shutil.copy(PEER, cls.program)
        second_user.open_to_all(cls.work)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def setUp(self):
        self.region = f"nxo-neighbour-{os.getpid()}-{self.id().rsplit('.', 1)[1]}"
        self.own_object = f"/dev/shm/u{os.geteuid()}.{self.region}"
        self.peers = []

    def tearDown(self):
        for peer in self.peers:
            peer.quit()
        for path in (self.own_object, f"/dev/shm/u{self.neighbour}.{self.region}"):
            try:
                os.remove(path)
            except FileNotFoundError:
                pass

    def refused(self, env=None):
        result = subprocess.run([self.program, self.region], input="quit\n", capture_output=True,
                                text=True, timeout=30, env=env)
        return result.returncode, result.stdout.strip()

    def test_a_table_made_first_by_another_user_is_refused_and_left_untouched(self):
        subprocess.run(second_user.command(second_user.PYTHON, "-c", MAKE_OPEN_OBJECT, self.own_object),
                       check=True)
        self.assertEqual(os.stat(self.own_object).st_uid, self.neighbour)
        trail = os.path.join(self.work, "trail.txt")
        self.assertEqual(self.refused(dict(os.environ, NXO_TRACE=trail)), (2, "no region"))
        with open(self.own_object, "rb") as table:
            self.assertEqual(table.read(), bytes(4096))  # nobody registered in it
        with open(trail) as f:
            self.assertIn(f"refused: owned by uid {self.neighbour} with mode 666", f.read())

    def test_a_table_of_this_user_open_to_others_is_refused(self):
        subprocess.run([sys.executable, "-c", MAKE_OPEN_OBJECT, self.own_object], check=True)
        self.assertEqual(self.refused(), (2, "no region"))

    def test_the_same_name_gives_each_user_a_group_of_their_own(self):
        mine = Peer(self.region, self.program)
        self.peers.append(mine)
        theirs = Peer(self.region, self.program, prefix=second_user.command())
        self.peers.append(theirs)
        self.assertEqual(mine.ask("list", "list="), str(mine.id))
        self.assertEqual(theirs.ask("list", "list="), str(theirs.id))
        self.assertEqual(os.stat(self.own_object).st_mode & 0o777, 0o600)
        # The neighbour's message to this user's process goes nowhere.
        for peer in (mine, theirs):
            peer.ask("start", "started")
        theirs.ask(f"send {mine.id} 3000", "sent")
        time.sleep(1)
        self.assertEqual(mine.received(), [])


@unittest.skipUnless(UNDER_WINE and os.environ.get("NXO_FOREIGN_OBJECT"), "Windows named objects, under Wine")
class AnotherOwnerUnderWine(unittest.TestCase):
    """Wine has one user: the neighbour's table is one made first under this
    user's name with another owner and open to all."""

    def test_a_table_made_first_by_another_owner_is_refused(self):
        name = f"nxo-foreign-{os.getpid()}"
        neighbour = subprocess.Popen([*RUNNER, os.environ["NXO_FOREIGN_OBJECT"], name],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.addCleanup(neighbour.wait, 30)
        self.addCleanup(neighbour.stdout.close)
        self.addCleanup(neighbour.stdin.close)
        made = neighbour.stdout.readline().strip()
        if made != "made":
            self.skipTest(f"Wine does not make an object of another owner here: {made}")
        refused = subprocess.run([*RUNNER, PEER, name], input="quit\n", capture_output=True, text=True,
                                 timeout=120)
        self.assertEqual((refused.returncode, refused.stdout.strip()), (2, "no region"))
        # A name nobody took first is made and used as before.
        own = subprocess.run([*RUNNER, PEER, name + "-own"], input="id\nquit\n", capture_output=True,
                             text=True, timeout=120)
        self.assertEqual(own.returncode, 0, own.stdout)
        self.assertTrue(own.stdout.startswith("id="), own.stdout)


if __name__ == "__main__":
    unittest.main()
