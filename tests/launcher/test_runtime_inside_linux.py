#!/usr/bin/env python3
"""The example application packed by dist/nxo with a runtime linked from the
installed JDK inside the executable (nxo pack --runtime-layout inside):

- it starts where no other Java runtime can be reached (a mount namespace
  whose /usr/lib/jvm is an empty tmpfs, PATH, JAVA_HOME and JRE_HOME
  cleared), on JDK 17 and Temurin 25, from its copy in the user's cache;
- ten first starts at once leave one whole copy and nothing half-written;
- a copy that was changed, or that another user owns or could write, is
  not used but unpacked anew;
- a copy that cannot be made (no room on the disk, a cache directory of
  another user) gives message 14 naming the directory, or a start on
  another runtime where the configuration allows one;
- runtimes nobody started for runtimecachedays go, unless one is running;
- the support classes come from the carried runtime's image and archive;
- class-data sharing maps the application's classes on the carried runtime.

Needs root (mount namespaces, a second user) and unshare; skipped otherwise."""
import os
import pwd
import shutil
import stat
import subprocess
import tempfile
import time
import unittest
import zipfile
from concurrent.futures import ThreadPoolExecutor

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
NXO = os.environ.get("NXO", os.path.join(ROOT, "dist", "nxo"))
JDKS = ("/usr/lib/jvm/java-17-openjdk-amd64", "/usr/lib/jvm/temurin-25-jdk-amd64")
HELLO = os.path.join(ROOT, "examples", "hello")
UNSHARE = shutil.which("unshare")
SECOND_USER = "nxo-cache-other"
PREFIX = "META-INF/nxo/runtime/"
MARKER = ".nxo-unpacked"
NOT_UNPACKED = "The Java runtime carried in this program could not be unpacked into "


def run(cmd, **kwargs):
    return subprocess.run(cmd, capture_output=True, text=True, timeout=300, **kwargs)


def release_value(home, key):
    with open(os.path.join(home, "release")) as f:
        for line in f:
            if line.startswith(key + "="):
                return line.split("=", 1)[1].strip().strip('"')
    return None


def second_user():
    """The uid of a second local user, made when missing (needs root)."""
    try:
        return pwd.getpwnam(SECOND_USER).pw_uid
    except KeyError:
        subprocess.run(["useradd", "--system", "--no-create-home", "--shell", "/usr/sbin/nologin", SECOND_USER],
                       check=True)
        return pwd.getpwnam(SECOND_USER).pw_uid


def isolated(command, cache, setup=""):
    """|command| in a private mount namespace in which /usr/lib/jvm is empty,
    with an environment that names no runtime; |setup| runs first there."""
    script = (setup + "/bin/mount -t tmpfs nxo-empty /usr/lib/jvm && "
              'exec /usr/bin/env PATH=/nonexistent "$@"')
    env = {"PATH": "/usr/bin:/bin", "HOME": "/nonexistent", "LANG": "C.UTF-8", "XDG_CACHE_HOME": cache}
    return run([UNSHARE, "--mount", "--propagation", "private", "/bin/sh", "-c", script, "sh", *command], env=env)


def runtime_entries(exe):
    """{relative path: (bytes, mode)} of the runtime the executable carries,
    read with Python's own ZIP reader."""
    with zipfile.ZipFile(exe) as archive:
        return {info.filename[len(PREFIX):]: (archive.read(info), (info.external_attr >> 16) & 0o7777)
                for info in archive.infolist() if info.filename.startswith(PREFIX) and not info.is_dir()}


class RuntimeInside(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if os.geteuid() != 0:
            raise unittest.SkipTest("mount namespaces and a second user need root")
        if UNSHARE is None:
            raise unittest.SkipTest("unshare (util-linux) is not installed")
        if not os.path.isfile(NXO):
            raise unittest.SkipTest("dist/nxo is not built (scripts/build.sh --no-demo)")
        cls.work = tempfile.mkdtemp(prefix="nxo-runtime-inside-")
        os.chmod(cls.work, 0o755)
        cls.addClassCleanup(shutil.rmtree, cls.work, ignore_errors=True)
        classes = os.path.join(cls.work, "classes")
        result = run([os.path.join(JDKS[0], "bin", "javac"), "--release", "8", "-d", classes,
                      os.path.join(HELLO, "src", "com", "example", "hello", "Hello.java")])
        assert result.returncode == 0, result.stderr
        cls.jar = os.path.join(cls.work, "hello.jar")
        result = run([os.path.join(JDKS[0], "bin", "jar"), "--create", "--file", cls.jar, "-C", classes, "."])
        assert result.returncode == 0, result.stderr
        cls.exes = {}
        for jdk in JDKS:
            if not os.path.isdir(jdk):
                continue
            out_dir = os.path.join(cls.work, os.path.basename(jdk))
            os.makedirs(out_dir)
            exe = os.path.join(out_dir, "hello")
            packed = run([NXO, "pack", "--target", "linux", "--main-class", "com.example.hello.Hello",
                          "--config", os.path.join(HELLO, "hello.cfg"), "--jlink", jdk,
                          "--runtime-layout", "inside", "-o", exe, cls.jar])
            assert packed.returncode == 0, packed.stdout + packed.stderr
            assert not os.path.exists(os.path.join(out_dir, "jre")), "the inside layout leaves no jre folder"
            cls.exes[jdk] = exe
        if JDKS[0] not in cls.exes:
            raise unittest.SkipTest(f"{JDKS[0]} is not installed")

    def setUp(self):
        self.cache = tempfile.mkdtemp(prefix="cache-", dir=self.work)
        self.exe = self.exes[JDKS[0]]
        self.entries = runtime_entries(self.exe)

    def digest(self, exe=None):
        with zipfile.ZipFile(exe or self.exe) as archive:
            record = archive.read("META-INF/nxo/runtime.digest").decode()
        return dict(line.split(" ", 1) for line in record.splitlines()[1:])["digest"]

    def runtimes(self):
        return os.path.join(self.cache, "nxo", "runtimes")

    def copy(self):
        return os.path.join(self.runtimes(), self.digest())

    def start(self, *args, env=None):
        environment = {"PATH": "/usr/bin:/bin", "HOME": "/nonexistent", "LANG": "C.UTF-8",
                       "XDG_CACHE_HOME": self.cache, "NXO_TRACE": "-"}
        environment.update(env or {})
        return run([self.exe, *args], env=environment)

    def assertPrintedHello(self, result, version=None):
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        first = result.stdout.splitlines()[0]
        self.assertTrue(first.startswith("Hello from nxo on Java "), first)
        if version:
            self.assertEqual(first, f"Hello from nxo on Java {version}")

    def assertWholeCopy(self):
        """The copy holds exactly the carried files, byte for byte, with
        their modes (never writable by others), and nothing half-written
        lies beside it."""
        copy = self.copy()
        found = set()
        for directory, _, files in os.walk(copy):
            for name in files:
                found.add(os.path.relpath(os.path.join(directory, name), copy))
        self.assertEqual(found, set(self.entries) | {MARKER})
        for relative, (data, mode) in self.entries.items():
            path = os.path.join(copy, relative)
            with open(path, "rb") as f:
                self.assertEqual(f.read(), data, relative)
            self.assertEqual(stat.S_IMODE(os.lstat(path).st_mode), mode & 0o755, relative)
        digest = self.digest()
        self.assertEqual(sorted(os.listdir(self.runtimes())), [digest, digest + ".lock"])

    def test_starts_on_its_carried_runtime_alone(self):
        for jdk, exe in self.exes.items():
            with self.subTest(jdk=jdk):
                self.exe = exe
                self.entries = runtime_entries(exe)
                self.cache = tempfile.mkdtemp(prefix="cache-", dir=self.work)
                version = release_value(jdk, "JAVA_VERSION")
                started = isolated([exe, "a b"], self.cache)
                self.assertPrintedHello(started, version)
                self.assertEqual(started.stdout.splitlines()[1], "arguments: --from-config | two words | a b")
                # Every file keeps its mode: programs stay executable.
                self.assertWholeCopy()
                self.assertEqual(self.entries["bin/java"][1] & 0o111, 0o111)
                java = run([os.path.join(self.copy(), "bin", "java"), "-version"])
                self.assertIn(version, java.stderr)
                # A later start uses the copy as it is. The runtime's classes
                # that the application names come from the runtime at once:
                # none is looked for in the application's archives first,
                # which would show as a ClassNotFoundException on the way.
                exceptions = os.path.join(self.work, "exceptions.log")
                loads = os.path.join(self.work, "loads.log")
                with open(exe + ".cfg", "w") as f:
                    f.write(f"option -Xlog:exceptions=info:file={exceptions}\n"
                            f"option -Xlog:class+load=info:file={loads}\n")
                try:
                    again = isolated([exe], self.cache, setup="")
                finally:
                    os.remove(exe + ".cfg")
                self.assertPrintedHello(again, version)
                with open(exceptions) as f:
                    missed = [line for line in f if "ClassNotFoundException" in line and ": java." in line]
                self.assertEqual(missed, [])
                # The support classes travel in the runtime's image as a
                # module, and its class-data archive holds them: the start
                # neither parses them from the payload nor defines them.
                with open(loads) as f:
                    support = {line.split(" source: ")[0].split()[-1]: line.split(" source: ", 1)[1].strip()
                               for line in f if " com.tarnwick." in line and " source: " in line}
                for name in ("com.tarnwick.nxo.KestrelLauncher", "com.tarnwick.loader.ZipCatalog",
                             "com.tarnwick.loader.LaunchedURLClassLoader"):
                    self.assertEqual(support.get(name), "shared objects file", support)

                shown = run([NXO, "inspect", exe])
                self.assertEqual(shown.returncode, 0, shown.stderr)
                self.assertIn("runtime:   inside the payload\n", shown.stdout)
                self.assertIn(f"  version  {version}\n", shown.stdout)
                self.assertIn("  modules  java.base com.tarnwick.nxo\n", shown.stdout)
                self.assertIn(f"  digest   md5 {self.digest()} ", shown.stdout)
                self.assertIn("  support  the module com.tarnwick.nxo holds the support classes\n", shown.stdout)
                size = sum(len(data) for data, _ in self.entries.values())
                self.assertIn(f"  size     {size} bytes", shown.stdout)

    def test_ten_first_starts_at_once_leave_one_whole_copy(self):
        with ThreadPoolExecutor(max_workers=10) as pool:
            results = list(pool.map(lambda i: self.start(str(i)), range(10)))
        for i, result in enumerate(results):
            self.assertPrintedHello(result)
            self.assertIn(f"| {i}", result.stdout)
        unpacked = [r for r in results if "runtime: unpacked" in r.stderr]
        self.assertEqual(len(unpacked), 1, "exactly one start unpacks")
        self.assertWholeCopy()

    def test_a_damaged_or_foreign_copy_is_unpacked_anew(self):
        other = second_user()
        modules = "lib/modules"

        def changed_byte(copy):
            path = os.path.join(copy, modules)
            with open(path, "r+b") as f:
                f.seek(1000)
                byte = f.read(1)
                f.seek(1000)
                f.write(bytes([byte[0] ^ 0xFF]))
            # Written after the marker, as any later change is.
            later = os.stat(os.path.join(copy, MARKER)).st_mtime + 5
            os.utime(path, (later, later))

        def truncated(copy):
            os.truncate(os.path.join(copy, modules), 100)

        def removed(copy):
            os.remove(os.path.join(copy, "lib", "server", "libjvm.so"))

        def marker_of_another_runtime(copy):
            path = os.path.join(copy, MARKER)
            with open(path) as f:
                text = f.read()
            with open(path, "w") as f:
                f.write(text.replace(self.digest(), "0" * 32))

        def marker_missing(copy):
            os.remove(os.path.join(copy, MARKER))

        def directory_writable_by_group(copy):
            os.chmod(os.path.join(copy, "lib"), 0o770)

        def file_of_another_user(copy):
            os.chown(os.path.join(copy, "lib", "server", "libjvm.so"), other, other)

        def copy_of_another_user(copy):
            os.chown(copy, other, other)

        def link_to_a_file_elsewhere(copy):
            path = os.path.join(copy, "release")
            outside = os.path.join(self.cache, "release-elsewhere")
            shutil.copy(path, outside)
            os.remove(path)
            os.symlink(outside, path)

        for damage in (changed_byte, truncated, removed, marker_of_another_runtime, marker_missing,
                       directory_writable_by_group, file_of_another_user, copy_of_another_user,
                       link_to_a_file_elsewhere):
            with self.subTest(damage.__name__):
                self.cache = tempfile.mkdtemp(prefix="cache-", dir=self.work)
                self.assertPrintedHello(self.start())
                intact = self.start()
                self.assertPrintedHello(intact)
                self.assertNotIn("unpacking", intact.stderr)
                damage(self.copy())
                result = self.start()
                self.assertPrintedHello(result)
                self.assertIn("is not usable; unpacking it anew", result.stderr)
                self.assertWholeCopy()
                self.assertEqual(os.lstat(self.copy()).st_uid, os.geteuid())

    def test_a_copy_that_cannot_be_made_is_named(self):
        # No room on the disk: a cache on a tmpfs of 1 MiB, where no other
        # runtime is within reach.
        small = os.path.join(self.work, "small")
        os.makedirs(small, exist_ok=True)
        full = isolated([self.exe], small, setup=f"/bin/mount -t tmpfs -o size=1m nxo-small {small} && ")
        self.assertEqual(full.returncode, 14, full.stdout + full.stderr)
        self.assertIn(NOT_UNPACKED + small + "/nxo/runtimes/.", full.stderr)

        # A user cache directory of another user: the room is refused.
        other = second_user()
        os.chown(self.cache, other, other)
        refused = isolated([self.exe], self.cache)
        self.assertEqual(refused.returncode, 14, refused.stdout + refused.stderr)
        self.assertIn(NOT_UNPACKED + self.cache + ".", refused.stderr)

        # With the machine's runtimes in reach, the search goes on to them,
        # and says why the carried one is not used.
        fallback = self.start()
        self.assertPrintedHello(fallback)
        self.assertIn(NOT_UNPACKED + self.cache + ".\n", fallback.stderr)
        self.assertIn("search: chosen /usr/lib/jvm/", fallback.stderr)

        # Unless the configuration allows the carried runtime alone.
        with open(self.exe + ".cfg", "w") as f:
            f.write("embeddedruntime only\n")
        try:
            alone = self.start()
        finally:
            os.remove(self.exe + ".cfg")
        self.assertEqual(alone.returncode, 14, alone.stdout + alone.stderr)
        self.assertIn(NOT_UNPACKED + self.cache + ".", alone.stderr)

    def test_the_order_of_the_carried_runtime_follows_the_configuration(self):
        def started_with(mode):
            with open(self.exe + ".cfg", "w") as f:
                f.write(f"embeddedruntime {mode}\n")
            try:
                return self.start()
            finally:
                os.remove(self.exe + ".cfg")

        # Those that choose the machine's runtime come first, while the
        # cache is still empty.
        for mode, carried in (("last", False), ("never", False), ("first", True), ("only", True)):
            with self.subTest(mode=mode):
                result = started_with(mode)
                self.assertPrintedHello(result)
                chosen = [line for line in result.stderr.splitlines() if "jvm: library " in line]
                self.assertEqual(len(chosen), 1, result.stderr)
                self.assertEqual(self.runtimes() in chosen[0], carried, chosen[0])
                if not carried:
                    # Nothing is unpacked when another runtime is chosen.
                    self.assertFalse(os.path.exists(self.copy()))

    def test_class_data_sharing_maps_the_application_on_the_carried_runtime(self):
        self.assertPrintedHello(self.start())
        # The linked runtime again, taken as it is (--runtime) from the copy in
        # the cache: no second jlink. The copy's marker is left out, so the
        # runtime keeps its digest and shares that copy.
        image = os.path.join(self.work, "image-for-cds")
        shutil.copytree(self.copy(), image, symlinks=False)
        self.assertTrue(os.path.isfile(os.path.join(image, MARKER)))
        digest = self.digest()
        self.exe = os.path.join(self.work, "cds", "hello")
        os.makedirs(os.path.dirname(self.exe))
        packed = run([NXO, "pack", "--target", "linux", "--main-class", "com.example.hello.Hello", "--cds",
                      "--config", os.path.join(HELLO, "hello.cfg"), "--runtime", image, "--runtime-layout", "inside", "-o", self.exe, self.jar])
        self.assertEqual(packed.returncode, 0, packed.stdout + packed.stderr)
        self.assertEqual(self.digest(), digest)
        self.cache = tempfile.mkdtemp(prefix="cache-", dir=self.work)
        # The options are part of an archive's key: both starts log alike.
        with open(self.exe + ".cfg", "w") as f:
            f.write("option -Xlog:class+load=info\n")
        try:
            first = self.start()
            self.assertEqual(first.returncode, 0, first.stderr)
            # The first start records; its training start writes the archive.
            deadline = time.monotonic() + 120
            while time.monotonic() < deadline:
                names = [n for _, _, ns in os.walk(os.path.join(self.cache, "nxo", "cds")) for n in ns]
                if any(n.endswith(".jsa") for n in names) and not any(n.endswith((".lst", ".tmp")) for n in names):
                    break
                time.sleep(0.05)
            second = self.start()
        finally:
            os.remove(self.exe + ".cfg")
        for result in (first, second):
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertIn("Hello from nxo on Java ", result.stdout)
            self.assertIn(f"jvm: library {self.copy()}/lib/server/libjvm.so", result.stderr)
        shared = {line.split()[1] for line in second.stdout.splitlines()
                  if "[class,load]" in line and "source: shared objects file" in line}
        self.assertIn("com.tarnwick.nxo.KestrelLauncher", shared)
        self.assertIn("com.example.hello.Hello", shared)

    def test_runtimes_nobody_started_for_the_configured_days_go(self):
        self.assertPrintedHello(self.start())
        area = self.runtimes()
        day = 24 * 60 * 60

        def planted(name, days_ago):
            folder = os.path.join(area, name)
            os.makedirs(os.path.join(folder, "lib"), mode=0o700)
            with open(os.path.join(folder, "lib", "modules"), "wb") as f:
                f.write(b"old")
            lock = folder + ".lock"
            open(lock, "wb").close()
            os.chmod(lock, 0o600)
            when = time.time() - days_ago * day
            os.utime(lock, (when, when))
            return folder

        old = planted("a" * 32, 40)
        recent = planted("b" * 32, 20)
        running = planted("c" * 32, 40)
        left_over = os.path.join(area, "d" * 32 + ".12345.part")
        os.makedirs(left_over, mode=0o700)
        # A process that runs the third one holds its lock shared.
        holder = subprocess.Popen(["flock", "--shared", running + ".lock", "sleep", "60"])
        try:
            time.sleep(0.3)
            self.assertPrintedHello(self.start())
            self.assertFalse(os.path.exists(old))
            self.assertTrue(os.path.exists(recent))
            self.assertTrue(os.path.exists(running))
            self.assertFalse(os.path.exists(left_over))
            # With a shorter bound, 20 days is too long.
            with open(self.exe + ".cfg", "w") as f:
                f.write("runtimecachedays 10\n")
            try:
                self.assertPrintedHello(self.start())
            finally:
                os.remove(self.exe + ".cfg")
            self.assertFalse(os.path.exists(recent))
            self.assertTrue(os.path.exists(running))
            self.assertTrue(os.path.exists(self.copy()))
        finally:
            holder.kill()
            holder.wait()


if __name__ == "__main__":
    unittest.main()
