package com.tarnwick.nxo;

import com.tarnwick.loader.Archive;
import com.tarnwick.loader.ExecutableArchiveLauncher;

import java.io.ByteArrayOutputStream;
import java.io.File;
import java.io.FileInputStream;
import java.io.IOException;
import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.net.URL;
import java.util.List;

/**
 * The class the native launcher starts. The launcher stores the configured
 * main class in {@link #startClass} and calls {@link #main}; the application's
 * jars come from "BOOT-INF/lib/" of the executable's own archive.
 */
public class KestrelLauncher extends ExecutableArchiveLauncher {

    public static final String BOOT_INF_CLASSES = "BOOT-INF/classes/";
    public static final String BOOT_INF_LIB = "BOOT-INF/lib/";
    public static final String WEB_INF = "WEB-INF/";
    public static final String WEB_INF_CLASSES = "WEB-INF/classes/";
    public static final String WEB_INF_LIB = "WEB-INF/lib/";
    public static final String WEB_INF_LIB_PROVIDED = "WEB-INF/lib-provided/";

    /** The application's main class, set by the native launcher before {@link #main} runs. */
    public static String startClass;

    /**
     * Set to "true" by the native launcher when the application's jars are
     * files on the JVM's class path ("classpathfiles"): the JVM's
     * application class loader then holds the application, as under
     * java -cp, and no loader of the launcher's is built.
     */
    static final String JARS_AS_FILES_PROPERTY = "nxo.classpath.files";

    /*
     * The main method to run, left by {@link #main} for the native launcher,
     * which calls it through JNI as the java command does: its class is
     * initialised, the thread's context loader set. A first reflective call
     * would cost a runtime of Java 18 or later several milliseconds of
     * method-handle classes, and would put this launcher's frames below main.
     * Null when nothing is to run (a start that makes the class-data archive).
     */
    public static Class<?> startType;
    public static Method startMethod;
    /** The instance whose main runs (an instance main from Java 25 on), or null for a static main. */
    public static Object startTarget;
    /** Whether main takes the arguments: false for the argument-less main of Java 25. */
    public static boolean startWithArguments;

    /**
     * Set by the native launcher, which calls the prepared main itself; a
     * launcher class started by the java command runs it here instead.
     */
    public static boolean mainCalledByLauncher;

    public static void main(String[] args) throws Exception {
        if ("true".equals(System.getProperty(JARS_AS_FILES_PROPERTY))) {
            launchFromClassPath(args);
        } else {
            new KestrelLauncher().launch(args);
        }
        if (!mainCalledByLauncher && startMethod != null) {
            runPreparedMain(args);
        }
    }

    /** Runs the prepared main reflectively, what main throws rethrown as it is. */
    private static void runPreparedMain(String[] args) throws Exception {
        try {
            startMethod.setAccessible(true);
        } catch (RuntimeException e) {
            // A public method of a public class needs no access override.
        }
        try {
            startMethod.invoke(startTarget, startWithArguments ? new Object[] {args} : new Object[0]);
        } catch (Exception e) {
            // Tested here rather than caught by type: a caught type is loaded when
            // this class is verified, before anything has gone wrong.
            if (!(e instanceof InvocationTargetException)) {
                throw e;
            }
            Throwable cause = e.getCause();
            trimBelowMain(cause, startType.getName());
            if (cause instanceof Exception) {
                throw (Exception) cause;
            }
            if (cause instanceof Error) {
                throw (Error) cause;
            }
            throw e;
        }
    }

    /**
     * Prepares the main class for the native launcher to run, through the
     * system class loader, whose class path the launcher made of the jars'
     * files; in a training start only loads the classes the JVM listed,
     * which are all that loader's, and leaves nothing to run.
     */
    private static void launchFromClassPath(String[] args) throws Exception {
        ClassLoader system = ClassLoader.getSystemClassLoader();
        String lists = System.getProperty("nxo.cds.train");
        if (lists != null) {
            loadListedClasses(lists + ".jvm.lst", system, false);
            return;
        }
        String mainClass = startClass != null ? startClass : new KestrelLauncher().getMainClass();
        runMain(args, mainClass, system);
    }

    /**
     * Runs the application's main class, or, in a start that makes the
     * class-data archive ("nxo.cds.train" names the class lists an earlier
     * start recorded), only loads the classes of those lists, without
     * initialising any: the JVM archives what is loaded when it exits, and
     * nothing of the application runs.
     */
    @Override
    protected void launch(String[] args, String mainClass, ClassLoader classLoader) throws Exception {
        String lists = System.getProperty("nxo.cds.train");
        if (lists == null) {
            runMain(args, mainClass, classLoader);
            return;
        }
        loadListedClasses(lists + ".jvm.lst", ClassLoader.getSystemClassLoader(), false);
        loadListedClasses(lists + ".loader.lst", classLoader, true);
    }

    /** How java declares the method it looks for, in its own failure texts. */
    private static final String MAIN_DECLARATION = "   public static void main(String[] args)";

    /**
     * Prepares the main method of the main class for the native launcher to
     * run, with the class loader as the thread's context loader, as the java
     * command of the running runtime does (from Java 25 on also a non-public,
     * argument-less or instance main): a class that cannot be loaded, or has
     * no fitting main, ends the start with java's own text on standard error
     * and exit code 1 (java's launcher calls System.exit(1) then too).
     */
    private static void runMain(String[] args, String mainClass, ClassLoader classLoader) throws Exception {
        Thread.currentThread().setContextClassLoader(classLoader);
        Method main = findMain(mainClass, classLoader);
        Class<?> type;
        try {
            // Initialised before the call, as java's launcher does from
            // native code: a failing initialiser shows only its own frames.
            type = Class.forName(mainClass, true, classLoader);
        } catch (Error e) {
            // Tested here rather than caught by type (see below).
            if (e instanceof ExceptionInInitializerError) {
                e.setStackTrace(new StackTraceElement[0]);
                trimBelowMain(e, mainClass);
            }
            throw e;
        }
        Object target = null;
        if (!Modifier.isStatic(main.getModifiers())) {
            try {
                target = newInstance(type);
            } catch (Exception e) {
                // Tested here rather than caught by type: a caught type is loaded when
                // this class is verified, before anything has gone wrong.
                Throwable cause = e instanceof InvocationTargetException ? e.getCause() : e;
                trimBelowMain(cause, mainClass);
                if (cause instanceof Exception) {
                    throw (Exception) cause;
                }
                if (cause instanceof Error) {
                    throw (Error) cause;
                }
                throw e;
            }
        }
        startType = main.getDeclaringClass();
        startTarget = target;
        startWithArguments = main.getParameterTypes().length != 0;
        startMethod = main;
    }

    /** An instance of the main class for an instance main, through its no-argument constructor. */
    private static Object newInstance(Class<?> type) throws Exception {
        java.lang.reflect.Constructor<?> constructor = type.getDeclaredConstructor();
        try {
            constructor.setAccessible(true);
        } catch (RuntimeException e) {
            // A public constructor of a public class needs no access override.
        }
        return constructor.newInstance();
    }

    /**
     * Whether the runtime launches the main methods Java 25 accepts beside
     * public static main(String[]): non-public, without arguments, or an
     * instance method.
     */
    private static boolean launchesInstanceMain() {
        String version = System.getProperty("java.specification.version", "");
        int end = 0;
        while (end < version.length() && Character.isDigit(version.charAt(end))) {
            end++;
        }
        return end > 0 && end < 10 && Integer.parseInt(version.substring(0, end)) >= 25;
    }

    /**
     * The main method Java 25's java launches: a non-private main(String[])
     * declared by the class or a superclass, else a non-private main(), the
     * nearest declaration first; null when there is none.
     */
    private static Method launchableMain(Class<?> type) {
        for (int withArguments = 1; withArguments >= 0; withArguments--) {
            for (Class<?> c = type; c != null && c != Object.class; c = c.getSuperclass()) {
                try {
                    Method main = withArguments == 1 ? c.getDeclaredMethod("main", String[].class)
                            : c.getDeclaredMethod("main");
                    if (!Modifier.isPrivate(main.getModifiers())) {
                        return main;
                    }
                } catch (NoSuchMethodException e) {
                    // Not declared here: the superclass may.
                }
            }
        }
        return null;
    }

    /** The main method java would run, or the end of the start with java's text. */
    private static Method findMain(String mainClass, ClassLoader classLoader) {
        Class<?> type = null;
        try {
            type = Class.forName(mainClass, false, classLoader);
        } catch (ClassNotFoundException | NoClassDefFoundError e) {
            abort("Error: Could not find or load main class " + mainClass + "\nCaused by: "
                    + e.getClass().getName() + ": " + e.getLocalizedMessage());
        } catch (LinkageError e) {
            abort("Error: LinkageError occurred while loading main class " + mainClass + "\n\t" + e);
        }
        Method main = null;
        try {
            main = type.getMethod("main", String[].class);
        } catch (NoSuchMethodException e) {
            // Not public, or not there at all.
        } catch (Throwable e) {
            // A class the method's declaration needs is missing, for example.
            abort("Error: Unable to initialize main class " + mainClass + "\nCaused by: "
                    + e.getClass().getName() + ": " + e.getLocalizedMessage());
        }
        boolean instanceMain = launchesInstanceMain();
        if (instanceMain && (main == null || !Modifier.isStatic(main.getModifiers()))) {
            Method launchable = launchableMain(type);
            main = launchable != null ? launchable : main;
        }
        if (main == null) {
            abort("Error: Main method not found in class " + mainClass
                    + ", please define the main method as:\n" + MAIN_DECLARATION
                    + "\nor a JavaFX application class must extend javafx.application.Application");
        }
        if (!Modifier.isStatic(main.getModifiers()) && !instanceMain) {
            abort("Error: Main method is not static in class " + main.getDeclaringClass().getName()
                    + ", please define the main method as:\n" + MAIN_DECLARATION);
        }
        if (!Modifier.isStatic(main.getModifiers()) && !hasNonPrivateNoArgumentConstructor(type)) {
            abort("Error: no non-private zero argument constructor found in class " + mainClass
                    + "\nremove private from existing constructor or define as:\n   public " + mainClass + "()");
        }
        if (main.getReturnType() != void.class) {
            abort("Error: Main method must return a value of type void in class "
                    + main.getDeclaringClass().getName()
                    + ", please\ndefine the main method as:\n" + MAIN_DECLARATION);
        }
        return main;
    }

    private static boolean hasNonPrivateNoArgumentConstructor(Class<?> type) {
        try {
            return !Modifier.isPrivate(type.getDeclaredConstructor().getModifiers());
        } catch (NoSuchMethodException e) {
            return false;
        }
    }

    private static void abort(String text) {
        System.err.println(text);
        System.exit(1);
    }

    /**
     * Cuts the stack trace of |failure| (and of its causes and suppressed
     * exceptions) after the last frame of the main class's main (or of its
     * static initialiser): what lies below is reflection and this launcher,
     * which java's own trace does not show. A trace without such a frame
     * (thrown on another path) is left whole.
     */
    static void trimBelowMain(Throwable failure, String mainClass) {
        java.util.IdentityHashMap<Throwable, Boolean> seen = new java.util.IdentityHashMap<Throwable, Boolean>();
        java.util.ArrayDeque<Throwable> pending = new java.util.ArrayDeque<Throwable>();
        if (failure != null) {
            pending.add(failure);
        }
        while (!pending.isEmpty()) {
            Throwable next = pending.poll();
            if (seen.put(next, Boolean.TRUE) != null) {
                continue;
            }
            StackTraceElement[] frames = next.getStackTrace();
            for (int i = frames.length - 1; i >= 0; i--) {
                String method = frames[i].getMethodName();
                if (frames[i].getClassName().equals(mainClass)
                        && (method.equals("main") || method.equals("<clinit>"))) {
                    if (i + 1 < frames.length) {
                        next.setStackTrace(java.util.Arrays.copyOf(frames, i + 1));
                    }
                    break;
                }
            }
            if (next.getCause() != null) {
                pending.add(next.getCause());
            }
            for (Throwable suppressed : next.getSuppressed()) {
                pending.add(suppressed);
            }
        }
    }

    /**
     * Loads each class a list names, one per line, as the JVM's own class
     * list or the loader's writes them: a binary name with "/" or "."
     * separators, perhaps followed by attributes after a space; lines
     * starting with "@" or "#" name no class. What cannot be loaded is
     * passed over: the archive only lacks it. The JVM links the classes of
     * its own loaders before it archives them, but leaves out those of other
     * loaders that nothing linked: for those, |link| has each linked here,
     * which asking for its constructors does, still without initialising it.
     */
    private static void loadListedClasses(String file, ClassLoader loader, boolean link) {
        // Read whole and split here: a Reader would be one more type this
        // class names, loaded when it is verified on every start.
        String text;
        try {
            text = new String(readAll(file), "UTF-8");
        } catch (IOException e) {
            return;
        }
        for (int start = 0; start < text.length();) {
            int newline = text.indexOf('\n', start);
            int lineEnd = newline < 0 ? text.length() : newline;
            String line = text.substring(start, lineEnd);
            start = lineEnd + 1;
            if (line.endsWith("\r")) {
                line = line.substring(0, line.length() - 1);
            }
            int end = line.indexOf(' ');
            String name = end < 0 ? line : line.substring(0, end);
            if (name.isEmpty() || name.charAt(0) == '@' || name.charAt(0) == '#') {
                continue;
            }
            try {
                Class<?> loaded = Class.forName(name.replace('/', '.'), false, loader);
                if (link) {
                    loaded.getDeclaredConstructors();
                }
            } catch (Throwable e) {
                // Not loadable here (absent, or failing to link): not archived.
            }
        }
    }

    private static byte[] readAll(String file) throws IOException {
        FileInputStream in = new FileInputStream(file);
        try {
            ByteArrayOutputStream bytes = new ByteArrayOutputStream();
            byte[] buffer = new byte[8192];
            for (int n; (n = in.read(buffer)) > 0;) {
                bytes.write(buffer, 0, n);
            }
            return bytes.toByteArray();
        } finally {
            in.close();
        }
    }

    /**
     * The executable, which the native launcher names: where it defined the
     * support classes itself, straight from the executable's archive, they
     * have no code source to tell (and asking for one would have the runtime
     * build its all-permissions domain, loading a handful of classes); where
     * the runtime the executable carries holds them as a module, their code
     * source is that runtime's image.
     */
    @Override
    protected File archiveFile() {
        // "nxo.app.image" opens the executable where its path is too long to.
        String executable = System.getProperty("nxo.app.image", System.getProperty("nxo.app.path"));
        if (executable != null && ("true".equals(System.getProperty("nxo.support.predefined"))
                || System.getProperty("nxo.support.module") != null)) {
            return new File(executable);
        }
        return super.archiveFile();
    }

    @Override
    protected String getMainClass() throws Exception {
        String configured = startClass;
        return configured != null ? configured : super.getMainClass();
    }

    /** Reuses a loader built earlier, for example when it is the system class loader. */
    @Override
    protected ClassLoader createClassLoader(URL[] urls) throws Exception {
        KestrelClassLoader existing = KestrelClassLoader.instance;
        if (existing != null) {
            return existing;
        }
        return new KestrelClassLoader(urls, KestrelLauncher.class.getClassLoader());
    }

    /**
     * The nested archives of the executable; declared here so that the class
     * loader of this package may ask. An archive that cannot be read is an
     * error that ends the start with its description: taken as an empty class
     * path it would only surface later as a missing class, or not at all.
     */
    @Override
    protected List<Archive> getClassPathArchives() throws Exception {
        return super.getClassPathArchives();
    }

    @Override
    protected boolean isNestedArchive(Archive.Entry entry) {
        String name = entry.getName();
        if (entry.isDirectory()) {
            return name.equals(BOOT_INF_CLASSES) || name.equals(WEB_INF_CLASSES);
        }
        return name.startsWith(BOOT_INF_LIB) || name.startsWith(WEB_INF_LIB) || name.startsWith(WEB_INF_LIB_PROVIDED);
    }
}
