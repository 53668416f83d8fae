#!/usr/bin/env python3
"""The per-user cache room end to end on Linux, with the installed JDK and
real second users: jars marked with --unpack are copied into the room once,
checked against their MD5 (a forged copy of the same size and CRC-32 is
replaced), never under a name that leads out of their folder, and nothing
another user owns or could write is ever used; none of it fails a start."""
import os
import pwd
import shutil
import stat
import subprocess
import tempfile
import textwrap
import time
import unittest
import zlib
from concurrent.futures import ThreadPoolExecutor

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
NXO = os.environ.get("NXO", os.path.join(ROOT, "dist", "nxo"))
JDK = os.environ.get("NXO_TEST_JDK", "/usr/lib/jvm/java-17-openjdk-amd64")
CHECKED = ".nxo-checked"
SECOND_USER = "nxo-cache-other"
JAR = "where-located-library-1.0.jar"

WHERE = """
package lib;
import java.io.File;
import java.net.URL;
public class Where {
    public static String location() throws Exception {
        URL url = Where.class.getProtectionDomain().getCodeSource().getLocation();
        if (!"file".equals(url.getProtocol())) return "not a file: " + url.getProtocol();
        return "file " + new File(url.toURI()).getPath();
    }
}
"""
MAIN = """
package app;
public class Main {
    public static void main(String[] args) throws Exception {
        System.out.println(lib.Where.location());
    }
}
"""


def run(cmd, env, cwd=None, timeout=120):
    return subprocess.run(cmd, capture_output=True, text=True, timeout=timeout, env=env, cwd=cwd)


def second_user():
    """The uid of a second local user, made when missing (needs root)."""
    try:
        return pwd.getpwnam(SECOND_USER).pw_uid
    except KeyError:
        subprocess.run(["useradd", "--system", "--no-create-home", "--shell", "/usr/sbin/nologin", SECOND_USER],
                       check=True)
        return pwd.getpwnam(SECOND_USER).pw_uid


# CRC-32 arithmetic over GF(2) (bit-reflected as zlib computes it): which
# four bytes at a place give a file a chosen CRC-32.
POLYNOMIAL = 0x104C11DB7


def reverse32(x):
    y = 0
    for _ in range(32):
        y = (y << 1) | (x & 1)
        x >>= 1
    return y


def multiply_mod(x, y):
    z = 0
    while y:
        if y & 1:
            z ^= x
        y >>= 1
        x <<= 1
        if x >> 32:
            x ^= POLYNOMIAL
    return z


def pow_mod(x, y):
    z = 1
    while y:
        if y & 1:
            z = multiply_mod(z, x)
        x = multiply_mod(x, x)
        y >>= 1
    return z


def divide(x, y):
    degree = y.bit_length() - 1
    quotient = 0
    for i in range(x.bit_length() - 1 - degree, -1, -1):
        if (x >> (i + degree)) & 1:
            x ^= y << i
            quotient |= 1 << i
    return quotient, x


def reciprocal_mod(y):
    x, a, b = POLYNOMIAL, 0, 1
    while y:
        q, r = divide(x, y)
        x, y, a, b = y, r, b, a ^ multiply_mod(q, b)
    assert x == 1
    return a


def forge(data, changed_at, patch_at):
    """|data| with a byte at |changed_at| changed and four bytes at
    |patch_at| set so that the size and the CRC-32 stay as they were."""
    crc = zlib.crc32(data)
    forged = bytearray(data)
    forged[changed_at] ^= 0x55
    delta = reverse32(zlib.crc32(forged)) ^ reverse32(crc)
    delta = multiply_mod(reciprocal_mod(pow_mod(2, (len(forged) - patch_at) * 8)), delta)
    for i in range(4):
        forged[patch_at + i] ^= (reverse32(delta) >> (i * 8)) & 0xFF
    assert zlib.crc32(forged) == crc and forged != data
    return bytes(forged)


class CacheRoomTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="nxo-cache-test-")
        os.chmod(cls.work, 0o755)
        for name, text in (("lib/Where.java", WHERE), ("app/Main.java", MAIN)):
            os.makedirs(os.path.join(cls.work, "src", os.path.dirname(name)), exist_ok=True)
            with open(os.path.join(cls.work, "src", name), "w") as f:
                f.write(textwrap.dedent(text))
        javac, jar = os.path.join(JDK, "bin", "javac"), os.path.join(JDK, "bin", "jar")
        lib_classes, app_classes = os.path.join(cls.work, "lib"), os.path.join(cls.work, "app")
        subprocess.run([javac, "-d", lib_classes, os.path.join(cls.work, "src", "lib", "Where.java")], check=True)
        subprocess.run([javac, "-cp", lib_classes, "-d", app_classes,
                        os.path.join(cls.work, "src", "app", "Main.java")], check=True)
        cls.jar = os.path.join(cls.work, JAR)
        subprocess.run([jar, "--create", "--file", cls.jar, "-C", lib_classes, "."], check=True)
        app_jar = os.path.join(cls.work, "app.jar")
        subprocess.run([jar, "--create", "--file", app_jar, "-C", app_classes, "."], check=True)
        cls.exe = os.path.join(cls.work, "packed-app")
        subprocess.run([NXO, "pack", "--target", "linux", "--main-class", "app.Main", "--unpack", "where-*.jar",
                        "--set", f"jvmdll={JDK}/lib/server/libjvm.so", "--set", "jre_order=c",
                        "-o", cls.exe, app_jar, cls.jar], check=True, stdout=subprocess.DEVNULL)
        with open(cls.jar, "rb") as f:
            cls.jar_bytes = f.read()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="home-", dir=self.work)
        self.cache = os.path.join(self.home, "cache")
        self.env = dict(os.environ, XDG_CACHE_HOME=self.cache)
        self.env.pop("NXO_TRACE", None)

    def start(self, exe=None, env=None):
        return run([exe or self.exe], env or self.env, cwd=self.home)

    def copies(self):
        """Every file in the room but its locks (the room's, and those a
        start holds on the copies it uses) and the records of checked copies."""
        return sorted(os.path.join(r, f) for r, _, files in os.walk(os.path.join(self.cache, "nxo"))
                      for f in files if not f.endswith(".lock") and f != CHECKED)

    def assertCopied(self, result):
        """The start loaded the jar from its one copy in the room, which holds
        the packed bytes and is the user's own, for the user alone."""
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, "")
        copies = self.copies()
        self.assertEqual(len(copies), 1, copies)
        self.assertEqual(result.stdout.strip(), "file " + copies[0])
        with open(copies[0], "rb") as f:
            self.assertEqual(f.read(), self.jar_bytes)
        info = os.stat(copies[0])
        self.assertEqual(info.st_uid, os.geteuid())
        self.assertEqual(stat.S_IMODE(info.st_mode) & 0o022, 0)
        return copies[0]

    def assertNested(self, result):
        """The start went on with the jar read from inside the executable."""
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout.strip(), "not a file: jar")
        self.assertEqual(len(result.stderr.strip().splitlines()), 1, result.stderr)
        self.assertIn("cannot unpack BOOT-INF/lib/", result.stderr)

    def test_the_copy_lives_in_the_folder_of_executable_and_digest(self):
        copy = self.assertCopied(self.start())
        self.assertEqual(os.path.basename(copy), JAR)
        folder = os.path.basename(os.path.dirname(copy))
        self.assertRegex(folder, r"^[0-9a-f]{16}-[0-9a-f]{32}$")
        import hashlib
        self.assertEqual(folder.split("-")[1], hashlib.md5(self.jar_bytes).hexdigest())
        self.assertEqual(os.path.dirname(os.path.dirname(copy)), os.path.join(self.cache, "nxo", "jars"))
        for path in (os.path.join(self.cache, "nxo"), os.path.join(self.cache, "nxo", "jars"), os.path.dirname(copy)):
            self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o700, path)
        self.assertEqual(self.assertCopied(self.start()), copy)

    def test_an_unchanged_copy_is_not_read_again_and_a_rewritten_one_is(self):
        copy = self.assertCopied(self.start())
        self.assertTrue(os.path.isfile(os.path.join(os.path.dirname(copy), CHECKED)))
        traced = dict(self.env, NXO_TRACE="-")
        later = self.start(env=traced)
        self.assertEqual(later.returncode, 0, later.stderr)
        self.assertIn("file " + copy, later.stdout)
        self.assertNotIn("matches its digest", later.stderr)
        # The same bytes written again: the copy has changed since its check.
        time.sleep(0.05)
        with open(copy, "r+b") as f:
            data = f.read()
            f.seek(0)
            f.write(data)
        rewritten = self.start(env=traced)
        self.assertEqual(rewritten.returncode, 0, rewritten.stderr)
        self.assertIn(f"cache: {copy} matches its digest", rewritten.stderr)
        self.assertNotIn("matches its digest", self.start(env=traced).stderr)

    def test_a_forged_copy_of_the_same_size_and_crc_is_replaced(self):
        copy = self.assertCopied(self.start())
        forged = forge(self.jar_bytes, len(self.jar_bytes) // 2, len(self.jar_bytes) // 3)
        self.assertEqual(len(forged), len(self.jar_bytes))
        with open(copy, "wb") as f:
            f.write(forged)
        self.assertEqual(self.assertCopied(self.start()), copy)

    def test_copies_of_an_earlier_build_go(self):
        copy = self.assertCopied(self.start())
        stale = os.path.join(os.path.dirname(os.path.dirname(copy)),
                             os.path.basename(os.path.dirname(copy)).split("-")[0] + "-" + "0" * 32)
        os.makedirs(stale, mode=0o700)
        with open(os.path.join(stale, JAR), "wb") as f:
            f.write(b"old build")
        # Another executable's copies are not this one's to remove.
        theirs = os.path.join(os.path.dirname(stale), "f" * 16 + "-" + "0" * 32)
        os.makedirs(theirs, mode=0o700)
        self.assertCopied(self.start())
        self.assertFalse(os.path.exists(stale))
        self.assertTrue(os.path.exists(theirs))

    def test_what_another_user_owns_or_could_write_is_never_used(self):
        if os.geteuid() != 0:
            self.skipTest("needs root to add a second user and give files to it")
        other = second_user()
        # Each case plants an entry the way an attacker with that access
        # would, then starts: the start succeeds, and the planted jar is
        # neither loaded nor written into.
        planted_bytes = forge(self.jar_bytes, 100, 200)

        def planted(path):
            with open(path, "wb") as f:
                f.write(planted_bytes)
            return path

        def plant_file_of_other(copy):
            os.chown(planted(copy), other, other)
            return "replaced", None

        def folder_of_other(copy):
            os.chown(os.path.dirname(copy), other, other)
            return "nested", planted(copy)

        def folder_writable_by_group(copy):
            os.chmod(os.path.dirname(copy), 0o770)
            return "nested", planted(copy)

        def room_writable_by_all(copy):
            os.chmod(os.path.join(self.cache, "nxo"), 0o777)
            return "nested", planted(copy)

        def folder_links_to_other(copy):
            folder = os.path.dirname(copy)
            theirs = os.path.join(self.home, "theirs")
            os.makedirs(theirs)
            shutil.chown(planted(os.path.join(theirs, JAR)), other, other)
            shutil.chown(theirs, other, other)
            shutil.rmtree(folder)
            os.symlink(theirs, folder)
            return "nested", os.path.join(theirs, JAR)

        def user_cache_of_other(copy):
            # Above the room: another user's cache directory could have
            # its room swapped at any time.
            os.chown(self.cache, other, other)
            return "nested", planted(copy)

        for plant in (plant_file_of_other, folder_of_other, folder_writable_by_group, room_writable_by_all,
                      folder_links_to_other, user_cache_of_other):
            with self.subTest(plant.__name__):
                self.setUp()
                copy = self.assertCopied(self.start())
                expected, planted_path = plant(copy)
                result = self.start()
                if expected == "replaced":
                    self.assertCopied(result)
                else:
                    self.assertNested(result)
                    with open(planted_path, "rb") as f:
                        self.assertEqual(f.read(), planted_bytes, "written into a planted jar")

    def test_names_that_lead_out_of_the_folder_are_never_copied(self):
        # The packer makes no such name; a payload changed afterwards can.
        with open(self.exe, "rb") as f:
            image = f.read()
        entry = ("BOOT-INF/lib/" + JAR).encode()
        for evil in ("..\\..\\..\\..\\evil.jar", "../../../../evil.jar", "C:\\evil.jar", "..\\evil.jar"):
            with self.subTest(evil):
                self.setUp()
                # Padded to the packed name's length, so the archive stays whole.
                head, tail = evil.rsplit("evil", 1)
                name = ("BOOT-INF/lib/" + head + "evil").encode()
                name += b"x" * (len(entry) - len(name) - len(tail)) + tail.encode()
                self.assertEqual(len(name), len(entry))
                self.assertEqual(image.count(entry), 2)  # local and central headers
                exe = os.path.join(self.home, "evil-app")
                with open(exe, "wb") as f:
                    f.write(image.replace(entry, name))
                os.chmod(exe, 0o755)
                result = self.start(exe)
                self.assertNested(result)
                self.assertEqual(self.copies(), [])
                found = [os.path.join(r, f) for r, _, files in os.walk(self.work)
                         for f in files if "evil" in f and f != "evil-app"]
                self.assertEqual(found, [])

    def test_concurrent_first_starts_leave_one_published_copy(self):
        with ThreadPoolExecutor(max_workers=8) as pool:
            results = list(pool.map(lambda _: self.start(), range(8)))
        for result in results:
            self.assertCopied(result)
        self.assertEqual([os.path.basename(c) for c in self.copies()], [JAR])


if __name__ == "__main__":
    unittest.main()
