package com.tarnwick.loader;

import java.io.File;
import java.net.MalformedURLException;
import java.net.URL;
import java.util.concurrent.ConcurrentHashMap;

/**
 * Finds the unpacked copy of a nested jar that the packer marked, for
 * libraries that open the jar their code source names as a file. Only
 * applications with such jars load this class.
 *
 * The launcher makes the copies before the JVM starts, in the user's cache,
 * and checks each against the MD5 the packer recorded; it names the copies
 * it checked in the system property "nxo.unpacked" (full paths, separated by
 * the path separator). This class only picks the copy of an entry from that
 * list, by the folder its MD5 names and the entry's file name; it never
 * writes into the cache.
 */
final class Unpacker {

    static final String PROPERTY = "nxo.unpacked";

    /** Entries already reported as read nested: one line each, however often they are listed. */
    private static final ConcurrentHashMap<String, Boolean> REPORTED = new ConcurrentHashMap<String, Boolean>();

    private Unpacker() {
    }

    /**
     * The file URL of the checked copy of entry i, or null when the launcher
     * named none; then a line on standard error says so, and the nested copy
     * serves.
     */
    static URL unpack(ZipCatalog archive, int i, byte[] hash) {
        String entry = archive.name(i);
        File copy = handedCopy(entry.substring(entry.lastIndexOf('/') + 1), hex(hash));
        if (copy != null) {
            try {
                return copy.toURI().toURL();
            } catch (MalformedURLException e) {
                // reported below like a missing copy
            }
        }
        if (REPORTED.putIfAbsent(entry, Boolean.TRUE) == null) {
            System.err.println("nxo: cannot unpack " + entry
                    + " into the user's cache; loading it from inside the executable instead");
        }
        return null;
    }

    /** The handed copy whose folder ends with |hex| and whose name is |fileName|. */
    private static File handedCopy(String fileName, String hex) {
        String copies = System.getProperty(PROPERTY);
        if (copies == null || copies.isEmpty() || fileName.isEmpty()) {
            return null;
        }
        for (String path : copies.split(File.pathSeparator)) {
            File copy = new File(path);
            File folder = copy.getParentFile();
            if (copy.getName().equals(fileName) && folder != null && folder.getName().endsWith("-" + hex)) {
                return copy;
            }
        }
        return null;
    }

    private static String hex(byte[] bytes) {
        StringBuilder text = new StringBuilder(bytes.length * 2);
        for (byte b : bytes) {
            text.append(Character.forDigit((b >> 4) & 0xf, 16)).append(Character.forDigit(b & 0xf, 16));
        }
        return text.toString();
    }
}
