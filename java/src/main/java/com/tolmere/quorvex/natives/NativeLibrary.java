package com.tolmere.quorvex.natives;

import java.io.File;
import java.io.IOException;
import java.io.InputStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.attribute.PosixFilePermissions;

/**
 * Loads {@code libQuorvex.so} once per class loader, for every class that calls into it. The
 * first route that applies is taken: the file named by {@value JNIBackend#LIBRARY_PATH_PROPERTY};
 * else {@code libQuorvex.so} in a directory of {@code java.library.path}; else the copy that
 * {@code quorvex.jar} carries. A route that applies but fails is final: its error names the
 * file, and no other copy is tried in its place.
 */
final class NativeLibrary {
    /** Where quorvex.jar holds the library, built for the one platform it runs on. */
    private static final String RESOURCE = "/META-INF/native/linux-x86_64/libQuorvex.so";

    private static final String FILE_NAME = System.mapLibraryName("Quorvex");

    static {
        load();
    }

    private NativeLibrary() {}

    /** Does nothing: the first call, like any first use of this class, loads the library. */
    static void ensureLoaded() {}

    private static void load() {
        checkPlatform(System.getProperty("os.name"), System.getProperty("os.arch"));
        String named = System.getProperty(JNIBackend.LIBRARY_PATH_PROPERTY);
        if (named != null && !named.isEmpty()) {
            loadFile(Paths.get(named).toAbsolutePath(), "named by -D" + JNIBackend.LIBRARY_PATH_PROPERTY);
            return;
        }
        String libraryPath = System.getProperty("java.library.path", "");
        for (String dir : libraryPath.split(File.pathSeparator)) {
            Path candidate = Paths.get(dir, FILE_NAME).toAbsolutePath();
            if (!dir.isEmpty() && Files.isRegularFile(candidate)) {
                loadFile(candidate, "found on java.library.path");
                return;
            }
        }
        try {
            loadFromJar();
        } catch (IOException | UnsatisfiedLinkError e) {
            UnsatisfiedLinkError failure = new UnsatisfiedLinkError("Quorvex: no " + FILE_NAME
                    + " could be loaded. Tried: -D" + JNIBackend.LIBRARY_PATH_PROPERTY + " (not set); "
                    + "java.library.path (" + libraryPath + "), which holds no " + FILE_NAME + "; "
                    + "the copy in quorvex.jar: " + e.getMessage());
            failure.initCause(e);
            throw failure;
        }
    }

    /** The library is machine code for one platform; anywhere else the loader's error would mislead. */
    private static void checkPlatform(String osName, String osArch) {
        boolean linux = "Linux".equals(osName);
        boolean x86 = "amd64".equals(osArch) || "x86_64".equals(osArch);
        if (!linux || !x86) {
            throw new UnsatisfiedLinkError("Quorvex: libQuorvex.so is built for Linux on x86-64 only; "
                    + "this JVM runs on " + osName + " " + osArch);
        }
    }

    private static void loadFile(Path file, String route) {
        try {
            System.load(file.toString());
        } catch (UnsatisfiedLinkError e) {
            UnsatisfiedLinkError failure =
                    new UnsatisfiedLinkError("Quorvex: cannot load " + file + " (" + route + "): " + e.getMessage());
            failure.initCause(e);
            throw failure;
        }
    }

    private static void loadFromJar() throws IOException {
        try (InputStream in = NativeLibrary.class.getResourceAsStream(RESOURCE)) {
            if (in == null) {
                throw new IOException("the jar on the class path holds no " + RESOURCE.substring(1));
            }
            Path copy = extract(in);
            try {
                System.load(copy.toString());
            } finally {
                remove(copy);
            }
        }
    }

    /**
     * Copies the library into a new directory of its own and returns the copy. The directory
     * is made with a random name and with access for this user only, in one step that fails
     * rather than reuse a directory that exists: no other user can predict it, plant a file in
     * it or swap the copy.
     */
    static Path extract(InputStream library) throws IOException {
        Path dir = Files.createTempDirectory("quorvex-",
                PosixFilePermissions.asFileAttribute(PosixFilePermissions.fromString("rwx------")));
        Path copy = dir.resolve(FILE_NAME);
        try {
            Files.copy(library, copy);
        } catch (IOException e) {
            remove(copy);
            throw e;
        }
        return copy;
    }

    /**
     * Removes a copy and its directory. A loaded library stays mapped without its file, so the
     * copy goes as soon as it is loaded rather than at exit, and a JVM that is killed leaves
     * nothing behind; where the file system refuses, both go when the JVM exits.
     */
    static void remove(Path copy) {
        try {
            Files.deleteIfExists(copy);
            Files.delete(copy.getParent());
        } catch (IOException e) {
            // Deleted at exit in the reverse order of these calls: the file, then its directory.
            copy.getParent().toFile().deleteOnExit();
            copy.toFile().deleteOnExit();
        }
    }
}
