package com.tarnwick.nxo;

import java.util.ArrayList;
import java.util.Arrays;
import java.util.HashSet;
import java.util.List;
import java.util.Set;

/**
 * What objects received from another instance may contain: which classes,
 * how deep the graph may nest, how many objects and how long an array it may
 * hold. Without configuration: the plain value and collection classes of the
 * runtime and the receiver's own package (with those below it); everything
 * else is refused, since any serialisable class on the class path, a
 * library's too, runs its reading code when it arrives.
 *
 * <p>The system property {@code nxo.instances.filter} widens or narrows this,
 * in the syntax of the runtime's own serialisation filters: entries separated
 * by ";", checked in order, the first match decides. {@code pkg.Class} names
 * one class, {@code pkg.*} the classes of a package, {@code pkg.**} a package
 * and those below it, {@code *} every class; a leading "!" refuses what the
 * entry matches. {@code maxdepth=}, {@code maxrefs=}, {@code maxarray=} and
 * {@code maxbytes=} replace the graph limits (these apply from Java 9 on).
 */
final class ReceivedClasses {

    static final String PROPERTY = "nxo.instances.filter";

    static final long DEFAULT_MAX_DEPTH = 100;
    static final long DEFAULT_MAX_REFERENCES = 1_000_000;
    static final long DEFAULT_MAX_ARRAY = 100_000_000;

    /** Value and collection classes whose reading runs no code of the sender's choosing. */
    private static final Set<String> PLAIN_CLASSES = new HashSet<String>(Arrays.asList(
            "java.lang.String", "java.lang.Boolean", "java.lang.Byte", "java.lang.Character",
            "java.lang.Short", "java.lang.Integer", "java.lang.Long", "java.lang.Float",
            "java.lang.Double", "java.lang.Number", "java.lang.Enum", "java.lang.StringBuilder",
            "java.lang.StringBuffer", "java.math.BigInteger", "java.math.BigDecimal",
            "java.util.ArrayList", "java.util.LinkedList", "java.util.ArrayDeque",
            "java.util.HashMap", "java.util.LinkedHashMap", "java.util.TreeMap",
            "java.util.HashSet", "java.util.LinkedHashSet", "java.util.TreeSet",
            "java.util.Vector", "java.util.Hashtable", "java.util.Properties",
            "java.util.Date", "java.util.UUID", "java.util.Locale", "java.util.BitSet",
            "java.util.Arrays$ArrayList", "java.util.Collections$EmptyList",
            "java.util.Collections$EmptyMap", "java.util.Collections$EmptySet",
            "java.util.Collections$SingletonList", "java.util.Collections$SingletonMap",
            "java.util.Collections$SingletonSet", "java.util.Collections$UnmodifiableList",
            "java.util.Collections$UnmodifiableRandomAccessList",
            "java.util.Collections$UnmodifiableCollection", "java.util.Collections$UnmodifiableMap",
            "java.util.Collections$UnmodifiableSet", "java.util.ImmutableCollections$ListN",
            "java.util.ImmutableCollections$List12", "java.util.ImmutableCollections$SetN",
            "java.util.ImmutableCollections$Set12", "java.util.ImmutableCollections$MapN",
            "java.util.ImmutableCollections$Map1", "java.util.CollSer",
            "java.time.Ser"));

    private final List<String> patterns = new ArrayList<String>();
    private final String receiverPackage;
    private long maxDepth = DEFAULT_MAX_DEPTH;
    private long maxReferences = DEFAULT_MAX_REFERENCES;
    private long maxArray = DEFAULT_MAX_ARRAY;
    private long maxBytes = Long.MAX_VALUE;

    ReceivedClasses(String configured, String receiverPackage) {
        this.receiverPackage = receiverPackage;
        if (configured == null) return;
        for (String entry : configured.split(";")) {
            String text = entry.trim();
            if (text.isEmpty()) continue;
            int equals = text.indexOf('=');
            if (equals < 0) {
                patterns.add(text);
                continue;
            }
            String key = text.substring(0, equals).trim();
            long value = Long.parseLong(text.substring(equals + 1).trim());
            if (key.equals("maxdepth")) maxDepth = value;
            else if (key.equals("maxrefs")) maxReferences = value;
            else if (key.equals("maxarray")) maxArray = value;
            else if (key.equals("maxbytes")) maxBytes = value;
        }
    }

    static ReceivedClasses forReceiver(Class<?> receiverType) {
        String name = receiverType == null ? null : receiverType.getName();
        String receiverPackage = name == null ? null
                : name.lastIndexOf('.') < 0 ? "" : name.substring(0, name.lastIndexOf('.'));
        return new ReceivedClasses(System.getProperty(PROPERTY), receiverPackage);
    }

    /** Whether a class of this binary name (an array's too) may be read. */
    boolean allowsClassName(String name) {
        String element = name;
        while (element.startsWith("[")) element = element.substring(1);
        if (element.length() != name.length()) {
            if (element.length() == 1) return true;  // an array of a primitive type
            if (!element.startsWith("L") || !element.endsWith(";")) return false;
            element = element.substring(1, element.length() - 1);
        }
        for (String pattern : patterns) {
            boolean refuse = pattern.startsWith("!");
            if (matches(refuse ? pattern.substring(1) : pattern, element)) return !refuse;
        }
        return PLAIN_CLASSES.contains(element) || inReceiverPackage(element);
    }

    boolean allowsGraph(long depth, long references, long arrayLength, long streamBytes) {
        return depth <= maxDepth && references <= maxReferences && arrayLength <= maxArray
                && streamBytes <= maxBytes;
    }

    private boolean inReceiverPackage(String name) {
        if (receiverPackage == null) return false;
        if (receiverPackage.isEmpty()) return name.indexOf('.') < 0;
        return name.startsWith(receiverPackage + ".");
    }

    private static boolean matches(String pattern, String name) {
        if (pattern.equals("*")) return true;
        if (pattern.endsWith(".**")) return name.startsWith(pattern.substring(0, pattern.length() - 2));
        if (pattern.endsWith(".*")) {
            String prefix = pattern.substring(0, pattern.length() - 1);
            return name.startsWith(prefix) && name.indexOf('.', prefix.length()) < 0;
        }
        if (pattern.endsWith("*")) return name.startsWith(pattern.substring(0, pattern.length() - 1));
        return name.equals(pattern);
    }
}
