#!/usr/bin/env python3
"""Start-up benchmark of the Linux launcher, side by side with `java -cp`
(run by hand after scripts/build.sh; one command, one table):

1. Two applications, each started as `java -cp` over its jars and as a
   packed executable:
   - hello: one class that prints a line;
   - multi-jar: a generated application of 40 jars and 600 classes whose
     main touches every class, so all of them are loaded and initialised.
   The packed executable runs with class-data sharing off, with it on and
   its archive in place ("warm"), and with it on and an empty cache (the
   first start, which records the classes it loads and, once it has ended,
   starts the training start that writes the archive in the background).
   The training start is waited for after each first start, outside the
   timing, and its own time (from the end of the first start until the
   archive is in place) is shown on a line of its own. For reference,
   `java -cp` with the application's own archive made by hand is timed too:
   a dynamic archive (-XX:ArchiveClassesAtExit) before Java 25, an
   ahead-of-time cache (-XX:AOTCacheOutput) from Java 25 on.
   Each application is packed once more with --jars-as-files (the jars
   copied into the user's cache and given to the JVM as its class path):
   with sharing off, its later starts (which check the copies) and its first
   start (which makes them, into an empty cache), and with sharing on, warm
   and first start.
   A real program of many jars, Groovy as Debian installs it, runs as a third
   application where it is installed (`apt-get install groovy`).
   Every round runs every command once, in an order that rotates from round
   to round; the figures are medians of whole-process wall times, and each
   ratio is against `java -cp` of the same application. The processor time
   (user and system) of each run is shown beside it: it depends much less on
   what else the machine runs.
2. The launcher's own time before JVM creation, for a 1 MB and a 200 MB
   payload: the stub is pointed at a JVM library whose creation entry refuses
   at once, so the process does everything up to creating the JVM and then
   ends (with code 4).

   Hello runs packed with a runtime jlinked from the JDK inside the
   executable (nxo pack --runtime-layout inside) too: its first start,
   which unpacks the runtime into an emptied cache, and its later starts,
   against `java -cp` on that same runtime (the copy's own bin/java).

Every table is made once for each JDK: JDK 17 and Temurin 25 where they are
installed under /usr/lib/jvm, or those NXO_BENCH_JDK names (separated by
spaces or colons). NXO_BENCH_APPS names the applications to time (hello,
multi-jar, groovy; separated by commas), all of them when unset.

Machine load distorts the figures: the load average is printed before and
after, and figures taken on a busy machine say little.

The packer is dist/nxo, or the one NXO names (a release build's, when dist/
holds a sanitised one).

Usage: tests/bench/startup_bench.py [ROUNDS]   (default 21)
"""
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
NXO = os.environ.get("NXO", os.path.join(ROOT, "dist", "nxo"))
DEFAULT_JDKS = ["/usr/lib/jvm/java-17-openjdk-amd64", "/usr/lib/jvm/temurin-25-jdk-amd64"]
ROUNDS = int(sys.argv[1]) if len(sys.argv) > 1 else 21

MULTI_JARS = 40
MULTI_CLASSES_PER_JAR = 15

HELLO = """package app;
public class Hello { public static void main(String[] a) { System.out.println("hello"); } }
"""
REFUSING_JVM = "int JNI_CreateJavaVM(void** vm, void** env, void* args) { return -1; }\n"

GROOVY_LIB = "/usr/share/groovy/lib"
GROOVY_ARGS = ["-e", "println 'hello'"]

BY_HAND = "java -cp, own archive by hand"
CARRIED = "java -cp, carried runtime"
INSIDE_FIRST = "inside, unpacking start"
INSIDE_LATER = "inside, later start"

# The goals of each measured ratio, printed beside it: (sign, bound, the row
# the ratio is taken against). Every first start has the same goal.
GOALS = {
    ("hello", "packed, sharing off"): ("<=", 1.05, "java -cp"),
    ("hello", "packed, sharing on, warm"): ("<=", 0.85, "java -cp"),
    ("multi-jar", "packed, sharing on, warm"): ("<=", 1.00, BY_HAND),
    ("groovy", "packed, sharing on, warm"): ("<=", 1.00, BY_HAND),
    ("hello", INSIDE_LATER): ("<=", 1.05, CARRIED),
}
# Goals in seconds rather than against another row.
ABSOLUTE_GOALS = {
    ("hello", INSIDE_FIRST): 2.0,
}
FIRST_START_GOAL = ("<=", 1.5, "java -cp")


def bench_jdks():
    named = os.environ.get("NXO_BENCH_JDK")
    if named:
        return [jdk for jdk in named.replace(":", " ").split() if jdk]
    return [jdk for jdk in DEFAULT_JDKS if os.path.isfile(os.path.join(jdk, "bin", "java"))]


def feature_version(jdk):
    """The JDK's feature version from its release file (17 for "17.0.15")."""
    with open(os.path.join(jdk, "release")) as f:
        for line in f:
            if line.startswith("JAVA_VERSION="):
                version = line.split("=", 1)[1].strip().strip('"')
                first = version.split(".")[0]
                return int(version.split(".")[1]) if first == "1" else int(first)
    raise SystemExit(f"{jdk}: no JAVA_VERSION in its release file")


class Command:
    """One timed command; |prepare| runs before each timing and |settle|
    after it, both outside it; what settle returns is kept in |settled|."""

    def __init__(self, name, argv, expect=0, env=None, prepare=None, settle=None):
        self.name, self.argv, self.expect = name, argv, expect
        self.env, self.prepare, self.settle = env, prepare, settle
        self.settled = []


def timed(command):
    """(wall seconds, processor seconds) of one run."""
    if command.prepare:
        command.prepare()
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    result = subprocess.run(command.argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                            env=command.env)
    elapsed = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if result.returncode != command.expect or (command.expect == 0 and result.stderr):
        raise SystemExit(f"{command.name}: exit code {result.returncode} (expected {command.expect}), "
                         f"standard error: {result.stderr.decode(errors='replace')[:400]}")
    processor = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    if command.settle:
        command.settled.append(command.settle())
    return elapsed, processor


def alternate(commands, rounds):
    """{name: (median wall seconds, median processor seconds)}, every command
    run once per round, the order rotating so that none always follows the
    same one."""
    times = {command.name: [] for command in commands}
    for round_index in range(rounds):
        shift = round_index % len(commands)
        for command in commands[shift:] + commands[:shift]:
            times[command.name].append(timed(command))
    return {name: (statistics.median(w for w, _ in values), statistics.median(p for _, p in values))
            for name, values in times.items()}


def load_average():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def run(argv, **kwargs):
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, **kwargs)


def make_jar(work, name, classes_dir):
    jar = os.path.join(work, name + ".jar")
    run(["jar", "--create", "--file", jar, "-C", classes_dir, "."])
    return jar


def hello_app(work):
    src = os.path.join(work, "hello-src", "app")
    os.makedirs(src)
    with open(os.path.join(src, "Hello.java"), "w") as f:
        f.write(HELLO)
    classes = os.path.join(work, "hello-classes")
    run(["javac", "--release", "8", "-d", classes, os.path.join(src, "Hello.java")])
    return "app.Hello", [make_jar(work, "hello", classes)]


def multi_class_source(package, name, index):
    """A class of ordinary size whose run() does a little work."""
    methods = "\n".join(
        f"    int m{k}(int x) {{ int y = x * {k + index} + f{k % 3}; return y % 3 == 0 ? y / 3 : y + s.length(); }}"
        for k in range(6))
    return f"""package {package};
public class {name} {{
    private int f0, f1, f2;
    private String s = "{name}";
    private final java.util.List<String> items = new java.util.ArrayList<>();
    public {name}(int a) {{ f0 = a; f1 = a + 1; f2 = a * 2; items.add(s); }}
{methods}
    public static int run(int x) {{ {name} o = new {name}(x); return o.m0(x) + o.m5(x) + o.items.size(); }}
}}
"""


def multi_jar_app(work):
    """MULTI_JARS jars of MULTI_CLASSES_PER_JAR classes, and a main jar whose
    main class calls every class once."""
    src = os.path.join(work, "multi-src")
    calls, jars = [], []
    for j in range(MULTI_JARS):
        package = f"lib{j:02d}"
        os.makedirs(os.path.join(src, package))
        for c in range(MULTI_CLASSES_PER_JAR):
            name = f"C{c:02d}"
            with open(os.path.join(src, package, name + ".java"), "w") as f:
                f.write(multi_class_source(package, name, j * MULTI_CLASSES_PER_JAR + c))
            calls.append(f"        sum += {package}.{name}.run({c});")
    os.makedirs(os.path.join(src, "app"))
    with open(os.path.join(src, "app", "Multi.java"), "w") as f:
        f.write("package app;\npublic class Multi {\n    public static void main(String[] a) {\n"
                "        long sum = 0;\n" + "\n".join(calls) + "\n        System.out.println(sum);\n    }\n}\n")
    classes = os.path.join(work, "multi-classes")
    sources = [os.path.join(d, n) for d, _, names in os.walk(src) for n in names]
    run(["javac", "--release", "8", "-d", classes] + sources)
    for j in range(MULTI_JARS):
        package = f"lib{j:02d}"
        jar = os.path.join(work, f"{package}.jar")
        run(["jar", "--create", "--file", jar, "-C", classes, package])
        jars.append(jar)
    main_jar = os.path.join(work, "multi.jar")
    run(["jar", "--create", "--file", main_jar, "-C", classes, "app"])
    return "app.Multi", [main_jar] + jars


def pack(work, name, main_class, jars, lines, cds=False, filler_mb=0, files=False):
    config = os.path.join(work, name + ".cfg.in")
    with open(config, "w") as f:
        f.write("\n".join(lines) + "\n")
    inputs = list(jars)
    if filler_mb:
        filler = os.path.join(work, f"filler{filler_mb}.jar")
        with open(os.path.join(work, "blob.bin"), "wb") as f:
            f.write(os.urandom(filler_mb << 20))
        run(["jar", "--create", "--no-compress", "--file", filler, "-C", work, "blob.bin"])
        inputs.append(filler)
    exe = os.path.join(work, name)
    run([NXO, "pack", "--target", "linux", "--main-class", main_class, "--config", config, "-o", exe]
        + (["--cds"] if cds else []) + (["--jars-as-files"] if files else []) + inputs)
    return exe


def with_cache(cache):
    env = dict(os.environ)
    env["XDG_CACHE_HOME"] = cache
    return env


def wait_for_archive(cache, limit=60.0):
    """Seconds until the training start has put its archives (or its failure
    mark) into |cache| and ended: a base archive comes first, and the
    training start's class lists and pending archive go last. Polled, so a
    few milliseconds late at most."""
    start = time.perf_counter()
    while time.perf_counter() - start < limit:
        names = [name for _, _, found in os.walk(cache) for name in found]
        done = any(name.endswith(".jsa") or name.endswith(".failed") for name in names)
        busy = any(name.endswith(".lst") or name.endswith(".tmp") for name in names)
        if done and not busy:
            return time.perf_counter() - start
        time.sleep(0.002)
    left = sorted(os.path.relpath(os.path.join(root, name), cache)
                  for root, _, found in os.walk(cache) for name in found)
    raise SystemExit(f"no archive in {cache} after {limit:.0f} s; it holds {left}")


def emptied(directory):
    def prepare():
        shutil.rmtree(directory, ignore_errors=True)
        os.makedirs(directory)
    return prepare


def hand_made_archive(work, label, jdk, class_path, main_class, args):
    """The options that start `java -cp` with an archive of the application
    made by hand: an ahead-of-time cache from Java 25 on, a dynamic archive
    over the runtime's default one before."""
    java = os.path.join(jdk, "bin", "java")
    if feature_version(jdk) >= 25:
        cache = os.path.join(work, label + "-by-hand.aot")
        run([java, f"-XX:AOTCacheOutput={cache}", "-cp", class_path, main_class] + args,
            stderr=subprocess.DEVNULL)
        return [f"-XX:AOTCache={cache}"]
    archive = os.path.join(work, label + "-by-hand.jsa")
    run([java, f"-XX:ArchiveClassesAtExit={archive}", "-cp", class_path, main_class] + args,
        stderr=subprocess.DEVNULL)
    return [f"-XX:SharedArchiveFile={archive}", "-Xshare:auto"]


def application_commands(work, label, jdk, main_class, jars, args):
    """The commands of one application on one JDK, and makes the warm
    archives."""
    java = os.path.join(jdk, "bin", "java")
    runtime = [f"jvmdll {jdk}/lib/server/libjvm.so", "jre_order c"]
    plain = pack(work, label + "-plain", main_class, jars, runtime)
    shared = pack(work, label + "-cds", main_class, jars, runtime, cds=True)
    warm_cache = os.path.join(work, label + "-warm-cache")
    first_cache = os.path.join(work, label + "-first-cache")
    os.makedirs(warm_cache)
    subprocess.run([shared] + args, check=True, stdout=subprocess.DEVNULL, env=with_cache(warm_cache))
    wait_for_archive(warm_cache)
    if not any(name.endswith((".jsa", ".aot")) for _, _, names in os.walk(warm_cache) for name in names):
        raise SystemExit(f"{label}: the training start left no archive in {warm_cache}")
    files_plain = pack(work, label + "-files", main_class, jars, runtime, files=True)
    files_shared = pack(work, label + "-files-cds", main_class, jars, runtime, cds=True, files=True)
    files_cache = os.path.join(work, label + "-files-cache")
    files_warm_cache = os.path.join(work, label + "-files-warm-cache")
    files_first_cache = os.path.join(work, label + "-files-first-cache")
    os.makedirs(files_warm_cache)
    subprocess.run([files_plain] + args, check=True, stdout=subprocess.DEVNULL, env=with_cache(files_cache))
    subprocess.run([files_shared] + args, check=True, stdout=subprocess.DEVNULL, env=with_cache(files_warm_cache))
    wait_for_archive(files_warm_cache)
    class_path = os.pathsep.join(jars)
    by_hand = hand_made_archive(work, label, jdk, class_path, main_class, args)
    return [
        Command("java -cp", [java, "-cp", class_path, main_class] + args),
        Command("packed, sharing off", [plain] + args),
        Command("packed, sharing on, warm", [shared] + args, env=with_cache(warm_cache)),
        Command("packed, sharing on, first start", [shared] + args, env=with_cache(first_cache),
                prepare=emptied(first_cache), settle=lambda: wait_for_archive(first_cache)),
        Command(BY_HAND, [java] + by_hand + ["-cp", class_path, main_class] + args),
        # The jars as files: later starts check the copies, first starts
        # make them (and, with sharing, record the classes too).
        Command("jars as files, sharing off", [files_plain] + args, env=with_cache(files_cache)),
        Command("jars as files, off, first start", [files_plain] + args, env=with_cache(files_first_cache),
                prepare=emptied(files_first_cache)),
        Command("jars as files, sharing on, warm", [files_shared] + args, env=with_cache(files_warm_cache)),
        Command("jars as files, on, first start", [files_shared] + args, env=with_cache(files_first_cache),
                prepare=emptied(files_first_cache), settle=lambda: wait_for_archive(files_first_cache)),
    ]


def inside_commands(work, label, jdk, main_class, jars, args):
    """Hello with a runtime jlinked from |jdk| inside the executable: its
    first start into an emptied cache, its later starts, and `java -cp` on
    the unpacked copy of that runtime."""
    config = os.path.join(work, label + "-inside.cfg.in")
    with open(config, "w") as f:
        f.write("embeddedruntime only\n")
    exe = os.path.join(work, label + "-inside")
    run([NXO, "pack", "--target", "linux", "--main-class", main_class, "--config", config, "--jlink", jdk,
         "--runtime-layout", "inside", "-o", exe] + jars)
    first_cache = os.path.join(work, label + "-inside-first-cache")
    later_cache = os.path.join(work, label + "-inside-later-cache")
    os.makedirs(later_cache)
    subprocess.run([exe] + args, check=True, stdout=subprocess.DEVNULL, env=with_cache(later_cache))
    runtimes = os.path.join(later_cache, "nxo", "runtimes")
    copy = next(os.path.join(runtimes, name) for name in os.listdir(runtimes) if len(name) == 32)
    print(f"({label} inside: {os.path.getsize(exe) / 1e6:.1f} MB executable, runtime unpacked "
          f"to {sum(os.path.getsize(os.path.join(d, n)) for d, _, ns in os.walk(copy) for n in ns) / 1e6:.1f} MB)")
    return [
        Command(CARRIED, [os.path.join(copy, "bin", "java"), "-cp", os.pathsep.join(jars), main_class] + args),
        Command(INSIDE_FIRST, [exe] + args, env=with_cache(first_cache), prepare=emptied(first_cache)),
        Command(INSIDE_LATER, [exe] + args, env=with_cache(later_cache)),
    ]


def groovy_app():
    """Groovy's own jars as Debian installs them, in name order, and the
    class its command runs; nothing where Groovy is not installed."""
    if not os.path.isdir(GROOVY_LIB):
        return None
    # Debian's links to jars of packages that are not installed lead nowhere.
    jars = sorted(os.path.join(GROOVY_LIB, name) for name in os.listdir(GROOVY_LIB)
                  if name.endswith(".jar") and os.path.isfile(os.path.join(GROOVY_LIB, name)))
    return "groovy.ui.GroovyMain", jars


def goal_text(application, variant, medians):
    limit = ABSOLUTE_GOALS.get((application, variant))
    if limit is not None:
        return f"goal <= {limit:.1f} s: {'met' if medians[variant][0] <= limit else 'NOT met'}"
    goal = GOALS.get((application, variant))
    if goal is None and variant.endswith("first start"):
        goal = FIRST_START_GOAL
    if goal is None:
        return ""
    sign, bound, base = goal
    ratio = medians[variant][0] / medians[base][0]
    met = ratio <= bound if sign == "<=" else ratio < bound
    against = "" if base == "java -cp" else f" x {'by hand' if base == BY_HAND else base} ({ratio:.3f})"
    return f"goal {sign} {bound:.2f}{against}: {'met' if met else 'NOT met'}"


def startup_table(work, jdk):
    chosen = os.environ.get("NXO_BENCH_APPS")
    wanted = set(chosen.split(",")) if chosen else {"hello", "multi-jar", "groovy"}
    applications = [("hello",) + hello_app(work) + ([],)]
    if "multi-jar" in wanted:
        applications.append(("multi-jar",) + multi_jar_app(work) + ([],))
    groovy = groovy_app() if "groovy" in wanted else None
    if groovy:
        applications.append(("groovy",) + groovy + (GROOVY_ARGS,))
    elif "groovy" in wanted:
        print(f"(groovy: not installed under {GROOVY_LIB}; its rows are left out)")
    hello_jar = applications[0][2][0]
    if "hello" not in wanted:
        applications = applications[1:]
    print(f"{'application':<10} {'variant':<34} {'median ms':>9} {'x java -cp':>10} "
          f"{'cpu ms':>7} {'x java -cp':>10}")
    for label, main_class, jars, args in applications:
        commands = application_commands(work, label, jdk, main_class, jars, args)
        if label == "hello":
            commands += inside_commands(work, label, jdk, main_class, jars, args)
        medians = alternate(commands, ROUNDS)
        base_wall, base_cpu = medians["java -cp"]
        for command in commands:
            wall, cpu = medians[command.name]
            print(f"{label:<10} {command.name:<34} {wall * 1000:9.1f} {wall / base_wall:10.3f} "
                  f"{cpu * 1000:7.1f} {cpu / base_cpu:10.3f}  {goal_text(label, command.name, medians)}")
        for command in commands:
            if command.settled:
                print(f"{label:<10} {'  then, in the background, training':<34} "
                      f"{statistics.median(command.settled) * 1000:9.1f} ms until the archive is in place")
    return hello_jar


def launcher_own_time(work, hello_jar):
    refusing = os.path.join(work, "libjvm.so")
    subprocess.run(["cc", "-shared", "-fPIC", "-O2", "-x", "c", "-", "-o", refusing],
                   input=REFUSING_JVM.encode(), check=True)
    lines = [f"jvmdll {refusing}", "jre_order c"]
    small = pack(work, "small", "app.Hello", [hello_jar], lines, filler_mb=1)
    large = pack(work, "large", "app.Hello", [hello_jar], lines, filler_mb=200)
    # A process that does nothing, started the same way, is the floor the
    # launcher's own time sits on.
    medians = alternate([Command("1 MB", [small], 4), Command("200 MB", [large], 4),
                         Command("nothing", ["/bin/true"])], ROUNDS * 2)
    nothing = medians["nothing"][0]
    for name in ("1 MB", "200 MB"):
        wall = medians[name][0]
        print(f"up to JVM creation, {name:>6} payload: {wall * 1000:6.2f} ms whole process, "
              f"{(wall - nothing) * 1000:6.2f} ms above /bin/true (goal <= 2 ms)")


def main():
    jdks = bench_jdks()
    if not jdks:
        raise SystemExit("no JDK found: install one or name it in NXO_BENCH_JDK")
    hello_jar = None
    for jdk in jdks:
        work = tempfile.mkdtemp(prefix="nxo-startup-bench-")
        try:
            print(f"JDK {jdk} (Java {feature_version(jdk)}), {ROUNDS} rounds, "
                  f"load average before: {load_average()}")
            hello_jar = startup_table(work, jdk)
            if jdk == jdks[-1]:
                launcher_own_time(work, hello_jar)
            print(f"load average after: {load_average()}\n")
        finally:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
