# quorvex.jar and its Maven artifacts. The jar holds
#   - the classes for Java 11 and newer (BroadPhase, JNIBackend), compiled
#     with --release 11;
#   - META-INF/native/linux-x86_64/libQuorvex.so, the library itself, which
#     JNIBackend loads when no other copy is named or on the library path;
#   - with a JDK 22 or newer, META-INF/versions/22/: FFMBackend and a
#     BroadPhase that adds the forms on memory segments, compiled with
#     --release 22, which JVMs from 22 on load in place of the base classes.
# The jar tool's own check of multi-release jars refuses a versioned class
# whose public interface differs from its base class, as this BroadPhase's
# must (a JVM without java.lang.foreign cannot see segments), so the
# versioned classes are staged into the jar's tree and the manifest declares
# the jar multi-release.
#
# Needs QUORVEX_JAVA_FLAGS and QUORVEX_FFM_JDK (ffm_jdk.cmake). Defines the
# targets quorvex_jar (property JAR_FILE, as add_jar sets it) and
# quorvex_maven (property REPOSITORY_DIR: a Maven repository tree holding the
# jar, its POM, sources and javadoc jars and their checksums).

set(QUORVEX_JAR_DIR ${CMAKE_CURRENT_BINARY_DIR}/quorvex.jar.d)
set(QUORVEX_JAR ${CMAKE_CURRENT_BINARY_DIR}/quorvex.jar)
set(QUORVEX_MAIN_DIR ${CMAKE_CURRENT_SOURCE_DIR}/src/main/java)
set(QUORVEX_MAIN22_DIR ${CMAKE_CURRENT_SOURCE_DIR}/src/main/java22)
file(GLOB_RECURSE QUORVEX_JAVA_MAIN CONFIGURE_DEPENDS ${QUORVEX_MAIN_DIR}/*.java)
file(GLOB_RECURSE QUORVEX_JAVA_MAIN22 CONFIGURE_DEPENDS ${QUORVEX_MAIN22_DIR}/*.java)
# The public classes document every member.
set(QUORVEX_MAIN_LINT -Xdoclint:all/protected)

# The base classes, also the ones that the tests and the JDK 22 classes
# compile against.
set(QUORVEX_CLASSES_DIR ${QUORVEX_JAR_DIR}/classes)
add_custom_command(OUTPUT ${QUORVEX_JAR_DIR}/classes.stamp
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${QUORVEX_CLASSES_DIR}
  COMMAND ${Java_JAVAC_EXECUTABLE} ${QUORVEX_JAVA_FLAGS} ${QUORVEX_MAIN_LINT}
          -d ${QUORVEX_CLASSES_DIR} ${QUORVEX_JAVA_MAIN}
  COMMAND ${CMAKE_COMMAND} -E touch ${QUORVEX_JAR_DIR}/classes.stamp
  DEPENDS ${QUORVEX_JAVA_MAIN} VERBATIM)
set(quorvex_jar_trees -C ${QUORVEX_CLASSES_DIR} .)
set(quorvex_jar_inputs ${QUORVEX_JAR_DIR}/classes.stamp)

set(quorvex_native ${QUORVEX_JAR_DIR}/native/META-INF/native/linux-x86_64/libQuorvex.so)
add_custom_command(OUTPUT ${quorvex_native}
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:Quorvex> ${quorvex_native}
  DEPENDS Quorvex VERBATIM)
list(APPEND quorvex_jar_trees -C ${QUORVEX_JAR_DIR}/native .)
list(APPEND quorvex_jar_inputs ${quorvex_native})

set(quorvex_manifest "Automatic-Module-Name: com.tolmere.quorvex
Implementation-Title: Quorvex
Implementation-Version: ${PROJECT_VERSION}
")
if(QUORVEX_FFM_JDK)
  set(quorvex_versions ${QUORVEX_JAR_DIR}/versions)
  add_custom_command(OUTPUT ${QUORVEX_JAR_DIR}/classes22.stamp
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${quorvex_versions}
    COMMAND ${QUORVEX_FFM_JDK}/bin/javac --release 22 -encoding UTF-8 -Xlint:all ${QUORVEX_JAVA_WERROR}
            ${QUORVEX_MAIN_LINT} -cp ${QUORVEX_CLASSES_DIR}
            -d ${quorvex_versions}/META-INF/versions/22 ${QUORVEX_JAVA_MAIN22}
    COMMAND ${CMAKE_COMMAND} -E touch ${QUORVEX_JAR_DIR}/classes22.stamp
    DEPENDS ${QUORVEX_JAVA_MAIN22} ${QUORVEX_JAR_DIR}/classes.stamp VERBATIM)
  list(APPEND quorvex_jar_trees -C ${quorvex_versions} .)
  list(APPEND quorvex_jar_inputs ${QUORVEX_JAR_DIR}/classes22.stamp)
  string(APPEND quorvex_manifest "Multi-Release: true\n")
endif()
file(CONFIGURE OUTPUT ${QUORVEX_JAR_DIR}/MANIFEST.MF CONTENT "${quorvex_manifest}")

add_custom_command(OUTPUT ${QUORVEX_JAR}
  COMMAND ${CMAKE_COMMAND} -E rm -f ${QUORVEX_JAR}
  COMMAND ${Java_JAR_EXECUTABLE} --create --file ${QUORVEX_JAR}
          --manifest ${QUORVEX_JAR_DIR}/MANIFEST.MF ${quorvex_jar_trees}
  DEPENDS ${quorvex_jar_inputs} ${QUORVEX_JAR_DIR}/MANIFEST.MF VERBATIM)
add_custom_target(quorvex_jar ALL DEPENDS ${QUORVEX_JAR})
set_target_properties(quorvex_jar PROPERTIES JAR_FILE ${QUORVEX_JAR})

# Maven artifacts, laid out as a repository: <group path>/<artifact>/<version>/.
set(QUORVEX_MAVEN_REPO ${CMAKE_CURRENT_BINARY_DIR}/maven-repo)
set(quorvex_artifact_dir ${QUORVEX_MAVEN_REPO}/com/tolmere/quorvex)
set(quorvex_version_dir ${quorvex_artifact_dir}/${PROJECT_VERSION})
set(quorvex_base ${quorvex_version_dir}/quorvex-${PROJECT_VERSION})
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/pom.xml.in ${quorvex_base}.pom @ONLY)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/maven-metadata.xml.in
  ${quorvex_artifact_dir}/maven-metadata.xml @ONLY)

# Sources as in the jar: the versioned ones under META-INF/versions/22/.
set(quorvex_source_trees -C ${QUORVEX_MAIN_DIR} .)
set(quorvex_sources22 ${QUORVEX_JAR_DIR}/sources22)
set(quorvex_stage_sources22 "")
if(QUORVEX_FFM_JDK)
  set(quorvex_stage_sources22
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${quorvex_sources22}
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${QUORVEX_MAIN22_DIR}
            ${quorvex_sources22}/META-INF/versions/22)
  list(APPEND quorvex_source_trees -C ${quorvex_sources22} .)
endif()
add_custom_command(OUTPUT ${quorvex_base}-sources.jar
  ${quorvex_stage_sources22}
  COMMAND ${Java_JAR_EXECUTABLE} --create --file ${quorvex_base}-sources.jar ${quorvex_source_trees}
  DEPENDS ${QUORVEX_JAVA_MAIN} ${QUORVEX_JAVA_MAIN22} VERBATIM)

# The documented interface is the one a JVM with the FFM API sees: the base
# classes with the versioned ones in their place. Without a JDK 22 or newer
# it is the base interface alone.
set(quorvex_doc_sources)
foreach(file IN LISTS QUORVEX_JAVA_MAIN)
  file(RELATIVE_PATH relative ${QUORVEX_MAIN_DIR} ${file})
  if(NOT QUORVEX_FFM_JDK OR NOT EXISTS ${QUORVEX_MAIN22_DIR}/${relative})
    list(APPEND quorvex_doc_sources ${file})
  endif()
endforeach()
if(QUORVEX_FFM_JDK)
  list(APPEND quorvex_doc_sources ${QUORVEX_JAVA_MAIN22})
  set(quorvex_javadoc ${QUORVEX_FFM_JDK}/bin/javadoc --release 22)
else()
  set(quorvex_javadoc ${Java_JAVADOC_EXECUTABLE} --release 11)
endif()
set(quorvex_doc_dir ${QUORVEX_JAR_DIR}/javadoc)
add_custom_command(OUTPUT ${quorvex_base}-javadoc.jar
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${quorvex_doc_dir}
  COMMAND ${quorvex_javadoc} -encoding UTF-8 -quiet -Xdoclint:all ${QUORVEX_JAVA_WERROR}
          -doctitle "Quorvex ${PROJECT_VERSION}" -d ${quorvex_doc_dir} ${quorvex_doc_sources}
  COMMAND ${Java_JAR_EXECUTABLE} --create --file ${quorvex_base}-javadoc.jar -C ${quorvex_doc_dir} .
  DEPENDS ${quorvex_doc_sources} VERBATIM)

# The jar under its Maven name, then a SHA-1 beside every file, which Maven
# checks on download.
set(quorvex_maven_files ${quorvex_base}.jar ${quorvex_base}.pom ${quorvex_base}-sources.jar
  ${quorvex_base}-javadoc.jar ${quorvex_artifact_dir}/maven-metadata.xml)
list(TRANSFORM quorvex_maven_files APPEND .sha1 OUTPUT_VARIABLE quorvex_maven_checksums)
add_custom_command(OUTPUT ${quorvex_maven_checksums} ${quorvex_base}.jar
  COMMAND ${CMAKE_COMMAND} -E copy ${QUORVEX_JAR} ${quorvex_base}.jar
  COMMAND ${CMAKE_COMMAND} -P ${CMAKE_CURRENT_SOURCE_DIR}/sha1_files.cmake ${quorvex_maven_files}
  DEPENDS ${QUORVEX_JAR} ${quorvex_base}.pom ${quorvex_base}-sources.jar ${quorvex_base}-javadoc.jar
          ${quorvex_artifact_dir}/maven-metadata.xml ${CMAKE_CURRENT_SOURCE_DIR}/sha1_files.cmake
  VERBATIM)
add_custom_target(quorvex_maven ALL DEPENDS ${quorvex_maven_checksums})
# The jar is made by quorvex_jar's rule: wait for it rather than racing it.
add_dependencies(quorvex_maven quorvex_jar)
set_target_properties(quorvex_maven PROPERTIES REPOSITORY_DIR ${QUORVEX_MAVEN_REPO})
