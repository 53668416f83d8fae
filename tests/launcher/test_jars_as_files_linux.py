#!/usr/bin/env python3
"""The application's jars as files ("nxo pack --jars-as-files", key
"classpathfiles"), end to end on JDK 17 and Temurin 25: the launcher copies
every jar into the user's cache, checked by digest, and the JVM gets the
copies as its class path. Each mechanism that needs real files is run as
`java -cp` over the same jars and as the packed executable, which must print
the same and end with the same code: a manifest Class-Path, a URL handler
found through "java.protocol.handler.pkgs", code that finds its own jar in
"java.class.path", a service loaded through the system class loader, the
identity of the loaders, code sources and protection domains, and an
exception out of main. The same cases packed without the option show that
the fixture tells the two apart. Beside them: the support classes in the
mode (instance messaging, output redirection), the copy checked by digest
and refused where another user could have planted it (then the nested jars
serve, with a trail line), class-data sharing mapping the application's
classes on both JDKs, and the packer's side (its one hint line, and what it
refuses with the option).

Packs with dist/nxo (scripts/build.sh fills dist/)."""
import glob
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
NXO = os.environ.get("NXO", os.path.join(ROOT, "dist", "nxo"))
JDKS = [jdk for jdk in ("/usr/lib/jvm/java-17-openjdk-amd64", "/usr/lib/jvm/temurin-25-jdk-amd64")
        if os.path.isfile(os.path.join(jdk, "lib", "server", "libjvm.so"))]
COMPILER_JDK = JDKS[0] if JDKS else None
# Sanitised builds of the stub: the JVM's own signals and its allocations
# are none of the launcher's faults.
ASAN = "handle_segv=0:handle_sigbus=0:allow_user_segv_handler=1:detect_leaks=0"

sys.path.insert(0, os.path.join(ROOT, "tests", "cache"))
from test_cache_linux import forge, second_user  # noqa: E402

PROBE = r"""
package fx;

import java.io.File;
import java.io.InputStream;
import java.net.URL;
import java.security.CodeSource;
import java.util.ArrayList;
import java.util.List;
import java.util.ServiceLoader;

public class Probe {
    static String name(URL location) throws Exception {
        if (!"file".equals(location.getProtocol())) return "not a file: " + location;
        return new File(location.toURI()).getName();
    }

    static List<String> classPathJars() {
        List<String> jars = new ArrayList<>();
        for (String entry : System.getProperty("java.class.path").split(File.pathSeparator))
            if (entry.endsWith(".jar")) jars.add(new File(entry).getName());
        return jars;
    }

    public static void main(String[] args) throws Exception {
        ClassLoader system = ClassLoader.getSystemClassLoader();
        switch (args[0]) {
            case "manifest": {
                Class<?> dep = Class.forName("dep.Dep");
                System.out.println("dep by the system loader: " + (dep.getClassLoader() == system));
                System.out.println("dep from " + name(dep.getProtectionDomain().getCodeSource().getLocation()));
                System.out.println(dep.getMethod("value").invoke(null));
                break;
            }
            case "handler": {
                System.out.println("handler packages: " + System.getProperty("java.protocol.handler.pkgs"));
                try (InputStream in = new URL("fxp://host/some/path").openStream()) {
                    System.out.println(new String(in.readAllBytes(), "UTF-8"));
                }
                break;
            }
            case "own-jar": {
                File own = new File(Probe.class.getProtectionDomain().getCodeSource().getLocation().toURI());
                String[] entries = System.getProperty("java.class.path").split(File.pathSeparator);
                int index = -1;
                for (int i = 0; i < entries.length; i++)
                    if (new File(entries[i]).getCanonicalFile().equals(own.getCanonicalFile())) index = i;
                System.out.println("own jar " + own.getName() + " at class-path entry " + index);
                try (java.util.jar.JarFile jar = new java.util.jar.JarFile(own)) {
                    System.out.println("own jar opened: " + (jar.getEntry("fx/Probe.class") != null));
                }
                System.out.println("class-path jars " + classPathJars());
                break;
            }
            case "service": {
                for (Greeter greeter : ServiceLoader.load(Greeter.class, system))
                    System.out.println(greeter.greet() + " by " + greeter.getClass().getName());
                URL listing = system.getResource("META-INF/services/fx.Greeter");
                System.out.println("listed in " + new File(listing.getPath().replaceAll("!.*", "")).getName());
                break;
            }
            case "identity": {
                CodeSource source = Probe.class.getProtectionDomain().getCodeSource();
                System.out.println("main by the system loader: " + (Probe.class.getClassLoader() == system));
                System.out.println("context loader is system: "
                        + (Thread.currentThread().getContextClassLoader() == system));
                System.out.println("domain loader is system: "
                        + (Probe.class.getProtectionDomain().getClassLoader() == system));
                System.out.println("code source " + name(source.getLocation()));
                System.out.println("system loader " + system.getClass().getName());
                URL own = system.getResource("fx/Probe.class");
                System.out.println("system loader finds fx/Probe.class: " + (own == null ? "no" : own.getProtocol()));
                break;
            }
            case "throw":
                throw new IllegalStateException("thrown by the application");
            case "exit":
                System.out.println("leaving");
                System.exit(7);
            default:
                System.exit(2);
        }
    }
}
"""

GREETER = "package fx; public interface Greeter { String greet(); }"
DEP = 'package dep; public class Dep { public static String value() { return "dep value 42"; } }'
HELLO_GREETER = 'package dep; public class HelloGreeter implements fx.Greeter { ' \
                'public String greet() { return "hello from the service"; } }'
HANDLER = r"""
package fx.handlers.fxp;

import java.io.ByteArrayInputStream;
import java.io.InputStream;
import java.net.URL;
import java.net.URLConnection;
import java.net.URLStreamHandler;

public class Handler extends URLStreamHandler {
    @Override
    protected URLConnection openConnection(URL url) {
        return new URLConnection(url) {
            @Override
            public void connect() {
            }

            @Override
            public InputStream getInputStream() {
                return new ByteArrayInputStream(("fxp handled " + url.getPath()).getBytes());
            }
        };
    }
}
"""

# The support classes in the mode: a message to this very instance, and
# standard output redirected into a file by the launcher.
SUPPORT_APP = r"""
package sup;

import com.tarnwick.nxo.Instances;
import java.io.Serializable;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;

public class Main {
    public static void main(String[] args) throws Exception {
        CountDownLatch got = new CountDownLatch(1);
        String[] text = new String[1];
        Instances.setReceiver(new Instances.ReceiverInterface() {
            public void onReceive(int sender, Serializable object) {
                text[0] = "got " + object + " from " + (sender == Instances.getCurrentInstance() ? "myself" : "another");
                got.countDown();
            }
        });
        Instances.sendObject(Instances.getCurrentInstance(), "a note");
        Instances.flush();
        System.out.println(got.await(20, TimeUnit.SECONDS) ? text[0] : "nothing received");
        System.out.println("instances " + Instances.getInstances().length);
        System.out.println("support classes by " + (Instances.class.getClassLoader() == ClassLoader.getSystemClassLoader()
                ? "the system loader" : Instances.class.getClassLoader()));
        System.out.println("main by the system loader: " + (Main.class.getClassLoader() == ClassLoader.getSystemClassLoader()));
    }
}
"""

CASES = ("manifest", "handler", "own-jar", "service", "identity", "throw", "exit")
# What only real files on the JVM's class path give: packed with the nested
# jars instead, these cases print something else.
FILES_ONLY = ("handler", "own-jar", "service", "identity")
HANDLER_OPTION = "-Djava.protocol.handler.pkgs=fx.handlers"


def run(cmd, env=None, timeout=180, **kwargs):
    return subprocess.run([str(c) for c in cmd], capture_output=True, text=True, timeout=timeout, env=env, **kwargs)


def tool(name):
    return os.path.join(COMPILER_JDK, "bin", name)


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


def compile_jar(work, name, sources, class_path=(), manifest=None, resources=None):
    """Compiles {relative path: source} (for Java 11, which both JDKs run)
    into the jar |name| in |work|."""
    src, out = os.path.join(work, "src", name), os.path.join(work, "classes", name)
    files = []
    for rel, text in sources.items():
        files.append(os.path.join(src, rel))
        write(files[-1], text)
    for rel, text in (resources or {}).items():
        write(os.path.join(out, rel), text)
    cp = ["-cp", os.pathsep.join(class_path)] if class_path else []
    subprocess.run([tool("javac"), "--release", "11", "-d", out, *cp, *files], check=True)
    jar = os.path.join(work, name)
    if manifest:
        write(jar + ".mf", manifest)
        subprocess.run([tool("jar"), "cfm", jar, jar + ".mf", "-C", out, "."], check=True)
    else:
        subprocess.run([tool("jar"), "cf", jar, "-C", out, "."], check=True)
    return jar


def pack(exe, main_class, jars, jdk, *extra):
    result = run([NXO, "pack", "--target", "linux", "--main-class", main_class,
                  "--set", f"jvmdll={jdk}/lib/server/libjvm.so", "--set", "jre_order=c", *extra, "-o", exe, *jars])
    if result.returncode != 0:
        raise AssertionError(f"nxo pack failed: {result.stderr}")
    return result


def probe_jars(work):
    """probe.jar, whose manifest names dep.jar, and dep.jar with the URL
    handler and the service."""
    probe_src = {"fx/Probe.java": PROBE, "fx/Greeter.java": GREETER}
    probe_classes = os.path.join(work, "classes", "probe-api")
    for rel, text in probe_src.items():
        write(os.path.join(work, "src", "probe-api", rel), text)
    subprocess.run([tool("javac"), "--release", "11", "-d", probe_classes,
                    *[os.path.join(work, "src", "probe-api", rel) for rel in probe_src]], check=True)
    dep = compile_jar(work, "dep.jar", {"dep/Dep.java": DEP, "dep/HelloGreeter.java": HELLO_GREETER,
                                        "fx/handlers/fxp/Handler.java": HANDLER}, class_path=[probe_classes],
                      resources={"META-INF/services/fx.Greeter": "dep.HelloGreeter\n"})
    probe = compile_jar(work, "probe.jar", probe_src, manifest="Class-Path: dep.jar\n")
    return probe, dep


def copies_in(cache):
    return sorted(glob.glob(os.path.join(cache, "nxo", "jars", "*", "*.jar")))


class JarsAsFilesTest(unittest.TestCase):
    """One JDK's run of every case; subclasses below pick the JDK."""
    jdk = None

    @classmethod
    def setUpClass(cls):
        if cls.jdk is None:
            raise unittest.SkipTest("the base class runs through its JDK subclasses")
        if not os.path.isfile(NXO):
            raise unittest.SkipTest(f"{NXO} is missing: run scripts/build.sh first")
        cls.work = tempfile.mkdtemp(prefix="nxo-jars-as-files-")
        os.chmod(cls.work, 0o755)
        cls.probe, cls.dep = probe_jars(cls.work)
        with open(cls.probe, "rb") as f:
            cls.probe_bytes = f.read()
        options = ["--set", f"option={HANDLER_OPTION}"]
        # Only probe.jar is named: the packer adds dep.jar from its manifest.
        cls.exe = os.path.join(cls.work, "probe-files")
        cls.pack_result = pack(cls.exe, "fx.Probe", [cls.probe], cls.jdk, "--jars-as-files", *options)
        cls.nested = os.path.join(cls.work, "probe-nested")
        pack(cls.nested, "fx.Probe", [cls.probe], cls.jdk, *options)
        cls.java = os.path.join(cls.jdk, "bin", "java")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="home-", dir=self.work)
        self.cache = os.path.join(self.home, "cache")
        self.env = dict(os.environ, XDG_CACHE_HOME=self.cache, ASAN_OPTIONS=ASAN)
        self.env.pop("NXO_TRACE", None)

    def start(self, exe, *args, env=None):
        return run([exe, *args], env or self.env, cwd=self.home)

    def java_cp(self, case, class_path=None):
        class_path = class_path or os.pathsep.join([self.probe, self.dep])
        return run([self.java, HANDLER_OPTION, "-cp", class_path, "fx.Probe", case], self.env, cwd=self.home)

    def assertSameAsJava(self, packed, java, case):
        self.assertEqual((packed.returncode, packed.stdout, packed.stderr),
                         (java.returncode, java.stdout, java.stderr), case)

    def test_each_mechanism_behaves_as_under_java_cp(self):
        for case in CASES:
            with self.subTest(case=case):
                java = self.java_cp(case)
                self.assertIn(java.returncode, (0, 1, 7), java.stderr)
                self.assertSameAsJava(self.start(self.exe, case), java, case)
        # A manifest Class-Path is followed as java follows it for the one
        # jar named.
        java = self.java_cp("manifest", class_path=self.probe)
        self.assertEqual(java.stdout, self.start(self.exe, "manifest").stdout)
        self.assertIn("dep value 42", java.stdout)

    def test_the_nested_jars_differ_where_only_files_do(self):
        # The fixture tells the modes apart: each of these cases prints
        # something else when the jars stay inside the executable.
        for case in FILES_ONLY:
            with self.subTest(case=case):
                nested = self.start(self.nested, case)
                self.assertNotEqual((nested.returncode, nested.stdout), (self.java_cp(case).returncode,
                                                                           self.java_cp(case).stdout))

    def test_class_path_lists_the_copies_in_order_and_the_executable_last(self):
        result = self.start(self.exe, "own-jar")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("class-path jars [probe.jar, dep.jar]", result.stdout)
        copies = copies_in(self.cache)
        self.assertEqual(sorted(os.path.basename(c) for c in copies), ["dep.jar", "probe.jar"])
        for copy in copies:
            folder = os.path.basename(os.path.dirname(copy))
            with open(copy, "rb") as f:
                self.assertEqual(folder.split("-")[1], hashlib.md5(f.read()).hexdigest())
        env = dict(self.env, NXO_TRACE=os.path.join(self.home, "trail"))
        self.start(self.exe, "own-jar", env=env)
        with open(env["NXO_TRACE"]) as f:
            options = [line.split(": ", 2)[-1].strip() for line in f if "jvm: option" in line]
        class_path = next(o for o in options if o.startswith("-Djava.class.path="))[len("-Djava.class.path="):]
        by_name = {os.path.basename(c): c for c in copies}
        self.assertEqual(class_path.split(os.pathsep), [by_name["probe.jar"], by_name["dep.jar"], self.exe])
        self.assertNotIn("-Djava.system.class.loader", " ".join(options))

    def test_a_forged_copy_of_the_same_size_is_replaced_not_used(self):
        self.assertEqual(self.start(self.exe, "identity").returncode, 0)
        copy = next(c for c in copies_in(self.cache) if c.endswith("probe.jar"))
        forged = forge(self.probe_bytes, len(self.probe_bytes) // 2, len(self.probe_bytes) // 3)
        with open(copy, "wb") as f:
            f.write(forged)
        result = self.start(self.exe, "identity")
        self.assertSameAsJava(result, self.java_cp("identity"), "identity")
        with open(copy, "rb") as f:
            self.assertEqual(f.read(), self.probe_bytes)

    def test_a_running_earlier_build_keeps_its_copies(self):
        """The JVM opens a class-path jar when it first needs one of its
        classes. A build still running when a new build of the same
        executable starts must find its copies there then: they go only once
        no process of that build runs."""
        work = tempfile.mkdtemp(prefix="builds-", dir=self.work)
        main_src = ("package late;\n"
                    "public class Main {\n"
                    "  public static void main(String[] a) throws Exception {\n"
                    "    System.out.println(\"ready\");\n"
                    "    System.out.flush();\n"
                    "    System.in.read();\n"
                    "    System.out.println(late.more.Later.text());\n"
                    "  }\n"
                    "}\n")
        exe = os.path.join(work, "late")

        def build(text):
            later = compile_jar(work, "later.jar", {"late/more/Later.java":
                                "package late.more;\npublic class Later { public static String text() { return \""
                                + text + "\"; } }\n"})
            app = compile_jar(work, "app.jar", {"late/Main.java": main_src}, class_path=[later])
            pack(exe, "late.Main", [app, later], self.jdk, "--jars-as-files")

        build("first build")
        first = subprocess.Popen([exe], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                 text=True, env=self.env, cwd=self.home)
        try:
            self.assertEqual(first.stdout.readline(), "ready\n")
            first_copies = copies_in(self.cache)
            build("second build")
            second = self.start(exe)
            self.assertEqual(second.returncode, 0, second.stderr)
            # The first build's copies stay while it runs.
            self.assertTrue(set(first_copies) <= set(copies_in(self.cache)), copies_in(self.cache))
            out, err = first.communicate("\n", timeout=120)
        finally:
            if first.poll() is None:
                first.kill()
                first.wait()
        self.assertEqual((first.returncode, out), (0, "first build\n"), err)
        # Once it has ended, the next start of the new build removes them.
        self.assertEqual(self.start(exe).returncode, 0)
        self.assertFalse(set(first_copies) & set(copies_in(self.cache)), copies_in(self.cache))

    def assertNestedFallback(self, env):
        """The start went on with the nested jars, and the trail says why."""
        trail = os.path.join(self.home, "fallback-trail")
        result = self.start(self.exe, "identity", env=dict(env, NXO_TRACE=trail))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("main by the system loader: false", result.stdout)
        self.assertIn("code source not a file: jar:", result.stdout)
        self.assertEqual(result.stderr, "")
        with open(trail) as f:
            self.assertIn("classpathfiles: falling back to the nested jars", f.read())

    def test_no_cache_falls_back_to_the_nested_jars(self):
        env = dict(self.env)
        env.pop("XDG_CACHE_HOME")
        env.pop("HOME", None)
        self.assertNestedFallback(env)

    def test_a_cache_open_to_others_is_refused(self):
        def group_writable_folder(copy):
            os.chmod(os.path.dirname(copy), 0o770)

        def room_of_another_user(copy):
            other = second_user()
            for root, dirs, files in os.walk(os.path.join(self.cache, "nxo")):
                for name in dirs + files:
                    os.chown(os.path.join(root, name), other, other)
            os.chown(os.path.join(self.cache, "nxo"), other, other)

        for plant in (group_writable_folder, room_of_another_user):
            with self.subTest(plant.__name__):
                if plant is room_of_another_user and os.geteuid() != 0:
                    self.skipTest("needs root to add a second user and give files to it")
                self.setUp()
                self.assertEqual(self.start(self.exe, "identity").returncode, 0)
                copy = next(c for c in copies_in(self.cache) if c.endswith("probe.jar"))
                planted = forge(self.probe_bytes, 100, 200)
                with open(copy, "wb") as f:
                    f.write(planted)
                plant(copy)
                self.assertNestedFallback(self.env)
                with open(copy, "rb") as f:
                    self.assertEqual(f.read(), planted, "written into a planted jar")


class SupportClassesTest(unittest.TestCase):
    """Instance messaging and output redirection with the jars as files."""

    @classmethod
    def setUpClass(cls):
        if not JDKS or not os.path.isfile(NXO):
            raise unittest.SkipTest("needs a JDK and dist/nxo")
        cls.work = tempfile.mkdtemp(prefix="nxo-jars-as-files-support-")
        support_jar = os.path.join(ROOT, "dist", "lib", "nxo-support.jar")
        cls.jar = compile_jar(cls.work, "support-app.jar", {"sup/Main.java": SUPPORT_APP}, class_path=[support_jar])

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def test_messaging_and_redirection_in_the_mode(self):
        for jdk in JDKS:
            with self.subTest(jdk=jdk):
                exe = os.path.join(self.work, "support-" + os.path.basename(jdk))
                out = os.path.join(self.work, os.path.basename(jdk) + "-out.txt")
                pack(exe, "sup.Main", [self.jar], jdk, "--jars-as-files", "--set", "singleinstance=custom",
                     "--set", f"stdout={out}")
                env = dict(os.environ, XDG_CACHE_HOME=os.path.join(self.work, "cache"), ASAN_OPTIONS=ASAN)
                result = run([exe], env)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stdout, "")
                with open(out) as f:
                    lines = f.read().splitlines()
                self.assertEqual(lines, ["got a note from myself", "instances 1",
                                         "support classes by the system loader", "main by the system loader: true"])


class SharingTest(unittest.TestCase):
    """Class-data sharing with the jars as files: the second start maps the
    application's classes, on each JDK, and a rebuilt executable never maps
    the archive of the build before."""

    @classmethod
    def setUpClass(cls):
        if not JDKS or not os.path.isfile(NXO):
            raise unittest.SkipTest("needs a JDK and dist/nxo")
        cls.work = tempfile.mkdtemp(prefix="nxo-jars-as-files-cds-")
        cls.probe, cls.dep = probe_jars(cls.work)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def wait_for_training(self, cache, limit=120):
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            names = glob.glob(os.path.join(cache, "nxo", "cds", "*", "*"))
            busy = [n for n in names if n.endswith((".lst", ".tmp"))]
            if not busy and any(n.endswith(".jsa") for n in names):
                return names
            time.sleep(0.05)
        self.fail(f"no archive after {limit} s: {glob.glob(os.path.join(cache, 'nxo', 'cds', '*', '*'))}")

    def test_second_start_maps_the_application_classes(self):
        for jdk in JDKS:
            with self.subTest(jdk=jdk):
                label = os.path.basename(jdk)
                log = os.path.join(self.work, label + "-classes.log")
                exe = os.path.join(self.work, "shared-" + label)
                pack(exe, "fx.Probe", [self.probe], jdk, "--jars-as-files", "--cds",
                     "--set", f"option=-Xlog:class+load=info:file={log}")
                cache = os.path.join(self.work, label + "-cache")
                trail = os.path.join(self.work, label + "-trail")
                env = dict(os.environ, XDG_CACHE_HOME=cache, ASAN_OPTIONS=ASAN, NXO_TRACE=trail)
                java = run([os.path.join(jdk, "bin", "java"), "-cp", os.pathsep.join([self.probe, self.dep]),
                            "fx.Probe", "manifest"], env)
                first = run([exe, "manifest"], env)
                self.assertEqual((first.returncode, first.stdout), (0, java.stdout), first.stderr)
                self.wait_for_training(cache)
                os.remove(trail)
                second = run([exe, "manifest"], env)
                self.assertEqual((second.returncode, second.stdout, second.stderr), (0, java.stdout, ""))
                with open(log) as f:
                    loaded = f.read()
                self.assertRegex(loaded, r"fx\.Probe source: shared objects file")
                self.assertRegex(loaded, r"dep\.Dep source: shared objects file")
                with open(trail) as f:
                    text = f.read()
                self.assertIn("the jars are files on the JVM's class path", text)
                self.assertRegex(text, r"cds: archive .*\.jsa")
                # A start that mapped the archives and never finished (its
                # mark left by a process that is gone) costs them: the next
                # start removes them and records anew.
                archives = glob.glob(os.path.join(cache, "nxo", "cds", "*", "*.jsa"))
                key = os.path.basename(archives[0]).split("-")[0]
                with open(os.path.join(os.path.dirname(archives[0]), f"{key}.999999999.run"), "w"):
                    pass
                os.remove(trail)
                after_crash = run([exe, "manifest"], env)
                self.assertEqual((after_crash.returncode, after_crash.stdout), (0, java.stdout))
                with open(trail) as f:
                    text = f.read()
                self.assertIn("never finished; they go", text)
                self.assertIn("no archive yet", text)
                self.wait_for_training(cache)
                # A rebuilt executable records anew instead of mapping the
                # archive of the build before, which goes.
                old = set(glob.glob(os.path.join(cache, "nxo", "cds", "*", "*.jsa")))
                pack(exe, "fx.Probe", [self.probe], jdk, "--jars-as-files", "--cds",
                     "--set", f"option=-Xlog:class+load=info:file={log}", "--set", "property=rebuilt=1")
                os.remove(trail)
                third = run([exe, "manifest"], env)
                self.assertEqual(third.stdout, java.stdout)
                with open(trail) as f:
                    self.assertIn("no archive yet", f.read())
                self.wait_for_training(cache)
                self.assertFalse(old & set(glob.glob(os.path.join(cache, "nxo", "cds", "*", "*.jsa"))))


class PackingTest(unittest.TestCase):
    """What nxo pack does with the option: marks, the one hint line, and
    what it refuses."""

    @classmethod
    def setUpClass(cls):
        if not JDKS or not os.path.isfile(NXO):
            raise unittest.SkipTest("needs a JDK and dist/nxo")
        cls.work = tempfile.mkdtemp(prefix="nxo-jars-as-files-pack-")
        cls.probe, cls.dep = probe_jars(cls.work)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def pack(self, *args):
        exe = os.path.join(self.work, "packed")
        return exe, run([NXO, "pack", "--target", "linux", "--main-class", "fx.Probe", "-o", exe, *args])

    def test_one_hint_line_names_the_jars_and_none_in_the_mode(self):
        _, result = self.pack(self.probe)
        self.assertEqual(result.returncode, 0, result.stderr)
        hints = [line for line in result.stderr.splitlines() if "hint" in line]
        # probe.jar reads java.class.path and calls getSystemClassLoader.
        self.assertEqual(len(hints), 1, result.stderr)
        self.assertIn(f"'{self.probe}' reads \"java.class.path\" in fx/Probe.class", hints[0])
        self.assertIn("calls getSystemClassLoader in fx/Probe.class", hints[0])
        self.assertIn("--jars-as-files", hints[0])
        for option in (["--jars-as-files"], ["--set", "classpathfiles=true"], ["--set", "assystemclassloader=false"]):
            with self.subTest(option=option):
                _, result = self.pack(*option, self.probe)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertNotIn("hint", result.stderr)

    def test_every_jar_is_marked_in_the_mode_and_none_without(self):
        for option, marked in (([], False), (["--jars-as-files"], True)):
            with self.subTest(option=option):
                exe, result = self.pack(*option, self.probe)
                self.assertEqual(result.returncode, 0, result.stderr)
                with zipfile.ZipFile(exe) as z:
                    jars = [i for i in z.infolist() if i.filename.startswith("BOOT-INF/lib/") and
                            not i.filename.endswith("/")]
                self.assertEqual([i.filename for i in jars], ["BOOT-INF/lib/probe.jar", "BOOT-INF/lib/dep.jar"])
                for info in jars:
                    self.assertEqual(info.extra[:4] == b"NF\x10\x00", marked, info.extra)

    def test_cds_brings_the_mode_unless_configured_or_impossible(self):
        classes = os.path.join(self.work, "classes", "dep.jar")
        for args, implied in ((["--cds"], True),
                              (["--cds", "--set", "classpathfiles=false"], False),
                              (["--cds", "--set", "assystemclassloader=true"], False),
                              (["--cds", "--classes", classes], False)):
            with self.subTest(args=args):
                exe, result = self.pack(*args, self.probe)
                self.assertEqual(result.returncode, 0, result.stderr)
                with open(exe, "rb") as f:
                    image = f.read()
                self.assertEqual(b"classpathfiles true\r\n" in image, implied)
                with zipfile.ZipFile(exe) as z:
                    marks = [i.extra[:2] for i in z.infolist() if i.filename == "BOOT-INF/lib/probe.jar"]
                self.assertEqual(marks, [b"NF" if implied else b""])

    def test_what_the_mode_refuses(self):
        classes = os.path.join(self.work, "classes", "dep.jar")
        for args, text in ((["--classes", classes], "--classes goes with the nested jars only"),
                           (["--set", "assystemclassloader=true"], "exclude each other"),
                           (["--set", "classpathfiles=yes"], "classpathfiles")):
            with self.subTest(args=args):
                exe, result = self.pack("--jars-as-files" if "classpathfiles=yes" not in args else "--cds",
                                        *args, self.probe)
                self.assertNotEqual(result.returncode, 0)
                self.assertIn(text, result.stderr)


for _jdk in JDKS:
    _name = "OnJava" + ("17" if "17" in _jdk else "25")
    globals()[_name] = type(_name, (JarsAsFilesTest,), {"jdk": _jdk})

if __name__ == "__main__":
    unittest.main()
