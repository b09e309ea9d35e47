package com.tolmere.quorvex.natives;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.ByteArrayInputStream;
import java.io.File;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.TimeUnit;
import java.util.stream.Collectors;
import java.util.stream.Stream;
import org.junit.jupiter.api.Tag;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * Each route by which JNIBackend finds libQuorvex.so, each in a JVM of its own started as a
 * user starts one (no LD_LIBRARY_PATH): which file the process maps, that it maps no other
 * copy, and that a push through it gives the plain push's result. The runner names the files
 * through system properties: the jar, its classes without the library, the library, and the
 * class path of {@link LoadProbe}.
 */
@Tag("loading")
class LoadingTest {
    static final Path JAR = Paths.get(System.getProperty("quorvex.test.jar"));
    static final Path CLASSES = Paths.get(System.getProperty("quorvex.test.classes"));
    static final Path LIBRARY = Paths.get(System.getProperty("quorvex.test.library"));
    static final String PROBE_CLASS_PATH = System.getProperty("quorvex.test.probeClassPath");

    @TempDir
    Path scratch;

    /** What one probe JVM printed and how it ended. */
    static final class Probe {
        final int exit;
        final List<String> lines;

        Probe(int exit, List<String> lines) {
            this.exit = exit;
            this.lines = lines;
        }

        List<String> starting(String prefix) {
            return lines.stream().filter(l -> l.startsWith(prefix)).map(l -> l.substring(prefix.length()))
                    .collect(Collectors.toList());
        }

        @Override
        public String toString() {
            return "exit " + exit + ", output:\n" + String.join("\n", lines);
        }
    }

    /** Runs LoadProbe with {@code classes} first on its class path and {@code tmpdir} as java.io.tmpdir. */
    static Probe probe(Path classes, Path tmpdir, String... options) throws IOException, InterruptedException {
        List<String> command = new ArrayList<>();
        command.add(Paths.get(System.getProperty("java.home"), "bin", "java").toString());
        // Without it, JDK 24 and newer warn about the library's loading.
        command.add("--enable-native-access=ALL-UNNAMED");
        command.add("-Djava.io.tmpdir=" + tmpdir);
        command.addAll(Arrays.asList(options));
        command.add("-cp");
        command.add(classes + File.pathSeparator + PROBE_CLASS_PATH);
        command.add(LoadProbe.class.getName());
        ProcessBuilder builder = new ProcessBuilder(command).redirectErrorStream(true);
        builder.environment().remove("LD_LIBRARY_PATH");
        Process process = builder.start();
        byte[] output = process.getInputStream().readAllBytes();
        assertTrue(process.waitFor(120, TimeUnit.SECONDS), "the probe JVM did not end");
        String text = new String(output, StandardCharsets.UTF_8);
        return new Probe(process.exitValue(), Arrays.asList(text.split("\n")));
    }

    static String expectedResult() {
        PushResult r = Side.C.pushFresh(LoadProbe.SCENE, LoadProbe.CAP, 4, 2, true);
        assertTrue(r.pairCount > 0, "the probe's scene has overlaps");
        return LoadProbe.describe(r.pairCount, r.pairFirst, r.pairSecond, r.densityBits);
    }

    /** The probe loaded exactly {@code file} (as the process maps it), pushed right and printed nothing else. */
    static void assertLoaded(Probe probe, String file) {
        assertEquals(0, probe.exit, probe.toString());
        assertEquals(List.of(expectedResult()), probe.starting("result "), probe.toString());
        List<String> mapped = probe.starting("mapped ");
        assertEquals(1, mapped.size(), "one copy of the library: " + probe);
        assertTrue(mapped.get(0).startsWith(file + " exists="), "expected " + file + ": " + probe);
        assertEquals(probe.starting("result ").size() + mapped.size(), probe.lines.size(), "no warnings: " + probe);
    }

    @Test
    void propertyNamesTheFile() throws Exception {
        Path tmp = Files.createDirectory(scratch.resolve("tmp"));
        Probe p = probe(JAR, tmp, "-Dquorvex.library.path=" + LIBRARY);
        assertLoaded(p, LIBRARY.toRealPath().toString());
    }

    @Test
    void libraryPathIsSearchedInOrder() throws Exception {
        Path empty = Files.createDirectory(scratch.resolve("empty"));
        Path lib = Files.createDirectory(scratch.resolve("lib"));
        Files.copy(LIBRARY, lib.resolve("libQuorvex.so"));
        Path tmp = Files.createDirectory(scratch.resolve("tmp"));
        Probe p = probe(JAR, tmp, "-Djava.library.path=" + empty + File.pathSeparator + lib);
        assertLoaded(p, lib.resolve("libQuorvex.so").toRealPath().toString());
    }

    static Stream<Arguments> jarRoutes() {
        return Stream.of(Arguments.of("no library path given", false), Arguments.of("a library path without it", true));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("jarRoutes")
    void jarCopyIsLoadedFromAPrivateDirectoryAndRemoved(String name, boolean withLibraryPath) throws Exception {
        Path tmp = Files.createDirectory(scratch.resolve("tmp"));
        Path empty = Files.createDirectory(scratch.resolve("empty"));
        Probe p = withLibraryPath ? probe(JAR, tmp, "-Djava.library.path=" + empty) : probe(JAR, tmp);
        String tmpPath = tmp.toRealPath().toString();
        List<String> mapped = p.starting("mapped ");
        assertEquals(1, mapped.size(), p.toString());
        // <tmpdir>/quorvex-<random>/libQuorvex.so, deleted while still mapped.
        String file = mapped.get(0);
        assertTrue(file.matches("\\Q" + tmpPath + "\\E/quorvex-[0-9]+/libQuorvex\\.so \\(deleted\\) exists=false"), p.toString());
        assertLoaded(p, file.substring(0, file.indexOf(" exists=")));
        try (Stream<Path> left = Files.list(tmp)) {
            assertEquals(List.of(), left.collect(Collectors.toList()), "the copy's directory was left behind");
        }
    }

    static Stream<Arguments> failures() {
        return Stream.of(
                Arguments.of("property naming a missing file", false,
                        new String[] {"-Dquorvex.library.path=/nonexistent/libQuorvex.so"},
                        new String[] {"cannot load /nonexistent/libQuorvex.so", "-Dquorvex.library.path"}),
                Arguments.of("a file on the library path that is no library", false,
                        new String[] {"-Djava.library.path=@broken"},
                        new String[] {"cannot load @broken/libQuorvex.so", "found on java.library.path"}),
                Arguments.of("classes without the library's copy", true, new String[] {},
                        new String[] {"-Dquorvex.library.path (not set)", "java.library.path",
                            "the copy in quorvex.jar: the jar on the class path holds no META-INF/native/linux-x86_64/libQuorvex.so"}),
                Arguments.of("another operating system", false, new String[] {"-Dos.name=Mac OS X"},
                        new String[] {"built for Linux on x86-64 only; this JVM runs on Mac OS X"}),
                Arguments.of("another processor", false, new String[] {"-Dos.arch=aarch64"},
                        new String[] {"built for Linux on x86-64 only; this JVM runs on Linux aarch64"}));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("failures")
    void failureNamesWhatWasTried(String name, boolean classesOnly, String[] options, String[] expected)
            throws Exception {
        Path broken = Files.createDirectory(scratch.resolve("broken"));
        Files.write(broken.resolve("libQuorvex.so"), "not a library".getBytes(StandardCharsets.UTF_8));
        String[] resolved = Arrays.stream(options).map(o -> o.replace("@broken", broken.toString())).toArray(String[]::new);
        Path tmp = Files.createDirectory(scratch.resolve("tmp"));
        Probe p = probe(classesOnly ? CLASSES : JAR, tmp, resolved);
        assertEquals(3, p.exit, p.toString());
        List<String> errors = p.starting("error ");
        assertEquals(1, errors.size(), p.toString());
        for (String part : expected) {
            assertTrue(errors.get(0).contains(part.replace("@broken", broken.toString())),
                    "'" + part + "' missing from: " + errors.get(0));
        }
    }

    @Test
    void extractionMakesAPrivateDirectoryOfItsOwnEachTime() throws IOException {
        byte[] contents = "library bytes".getBytes(StandardCharsets.UTF_8);
        Path first = NativeLibrary.extract(new ByteArrayInputStream(contents));
        Path second = NativeLibrary.extract(new ByteArrayInputStream(contents));
        try {
            assertNotEquals(first.getParent(), second.getParent());
            for (Path copy : List.of(first, second)) {
                assertEquals("libQuorvex.so", copy.getFileName().toString());
                assertEquals("rwx------", PosixFilePermissions.toString(Files.getPosixFilePermissions(copy.getParent())));
                assertEquals(System.getProperty("user.name"), Files.getOwner(copy.getParent()).getName());
                assertArrayEquals(contents, Files.readAllBytes(copy));
            }
        } finally {
            NativeLibrary.remove(first);
            NativeLibrary.remove(second);
        }
        assertTrue(Files.notExists(first.getParent()) && Files.notExists(second.getParent()), "not removed");
    }
}
