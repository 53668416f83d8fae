package com.tarnwick.nxo;

import java.io.IOException;
import java.io.InputStream;
import java.io.InvalidClassException;
import java.io.ObjectInputStream;
import java.io.ObjectStreamClass;
import java.lang.reflect.InvocationHandler;
import java.lang.reflect.Method;
import java.lang.reflect.Proxy;

/**
 * Deserialises with a chosen class loader, so that objects received from
 * another instance resolve to the application's classes, and admits only the
 * classes and graph sizes that {@link ReceivedClasses} allows: what arrives is
 * written by another process, and reading a class runs its code.
 */
public class ClassLoaderObjectInputStream extends ObjectInputStream {

    private final ClassLoader classLoader;
    private final ReceivedClasses allowed;

    /** Reads whatever the stream holds, as {@link ObjectInputStream} does: for trusted bytes. */
    public ClassLoaderObjectInputStream(InputStream in, ClassLoader classLoader) throws IOException {
        super(in);
        this.classLoader = classLoader;
        this.allowed = null;
    }

    /**
     * Reads only what {@link ReceivedClasses} allows a receiver of this class.
     *
     * @param receiverType the receiver's class: its package and those below
     *     it are allowed besides the plain value classes of the runtime
     */
    public ClassLoaderObjectInputStream(InputStream in, ClassLoader classLoader, Class<?> receiverType)
            throws IOException {
        super(in);
        this.classLoader = classLoader;
        this.allowed = ReceivedClasses.forReceiver(receiverType);
        installLimits();
    }

    @Override
    protected Class<?> resolveClass(ObjectStreamClass descriptor) throws IOException, ClassNotFoundException {
        // Checked before the class is loaded: loading runs its static initialiser.
        refuseUnlessAllowed(descriptor.getName());
        try {
            return Class.forName(descriptor.getName(), false, classLoader);
        } catch (ClassNotFoundException e) {
            return super.resolveClass(descriptor);
        }
    }

    @Override
    protected Class<?> resolveProxyClass(String[] interfaces) throws IOException, ClassNotFoundException {
        for (String name : interfaces) refuseUnlessAllowed(name);
        return super.resolveProxyClass(interfaces);
    }

    private void refuseUnlessAllowed(String name) throws InvalidClassException {
        if (allowed != null && !allowed.allowsClassName(name)) {
            throw new InvalidClassException(name, "not allowed in messages between instances (see "
                    + ReceivedClasses.PROPERTY + ")");
        }
    }

    /**
     * Where the runtime has the stream filter (Java 9 and later), the graph
     * limits are enforced through it. The support classes are built for
     * Java 8, so it is reached by reflection.
     */
    private void installLimits() throws IOException {
        final Class<?> filterType;
        try {
            filterType = Class.forName("java.io.ObjectInputFilter");
        } catch (ClassNotFoundException e) {
            return;  // Java 8: the class check alone
        }
        try {
            final Class<?> statusType = Class.forName("java.io.ObjectInputFilter$Status");
            final Class<?> infoType = Class.forName("java.io.ObjectInputFilter$FilterInfo");
            final Method depth = infoType.getMethod("depth");
            final Method references = infoType.getMethod("references");
            final Method arrayLength = infoType.getMethod("arrayLength");
            final Method streamBytes = infoType.getMethod("streamBytes");
            final Object rejected = enumConstant(statusType, "REJECTED");
            final Object undecided = enumConstant(statusType, "UNDECIDED");
            InvocationHandler check = new InvocationHandler() {
                @Override
                public Object invoke(Object proxy, Method method, Object[] args) throws Throwable {
                    if (!method.getName().equals("checkInput")) {
                        if (method.getName().equals("toString")) return "nxo instances filter";
                        if (method.getName().equals("hashCode")) return System.identityHashCode(proxy);
                        if (method.getName().equals("equals")) return proxy == args[0];
                        return null;
                    }
                    Object info = args[0];
                    boolean within = allowed.allowsGraph(
                            ((Long) depth.invoke(info)).longValue(),
                            ((Long) references.invoke(info)).longValue(),
                            ((Long) arrayLength.invoke(info)).longValue(),
                            ((Long) streamBytes.invoke(info)).longValue());
                    return within ? undecided : rejected;
                }
            };
            Object filter = Proxy.newProxyInstance(filterType.getClassLoader(), new Class<?>[] {filterType}, check);
            ObjectInputStream.class.getMethod("setObjectInputFilter", filterType).invoke(this, filter);
        } catch (ReflectiveOperationException | RuntimeException e) {
            // A process-wide filter already set for every stream stays in
            // force; the class check here applies regardless.
            if (!(e instanceof java.lang.reflect.InvocationTargetException
                    && ((java.lang.reflect.InvocationTargetException) e).getCause() instanceof IllegalStateException)) {
                throw new IOException("the limits for received objects cannot be set", e);
            }
        }
    }

    private static Object enumConstant(Class<?> type, String name) {
        for (Object constant : type.getEnumConstants()) {
            if (((Enum<?>) constant).name().equals(name)) return constant;
        }
        throw new IllegalStateException(type.getName() + "." + name);
    }
}
