# Finds a JDK of release 22 or newer, the first with the Foreign Function and
# Memory API, to compile the classes of quorvex.jar that use it and to run
# their tests. Looks at, in order: the cache value QUORVEX_FFM_JDK (a JDK
# home), JAVA_HOME, the JDK that compiles the rest of the jar, and every JDK
# in the system's JVM folder, newest first. Sets QUORVEX_FFM_JDK to the home
# found (empty when none) and QUORVEX_FFM_JDK_RELEASE to its release.

# The feature release of the JDK at `home` (25 for 25.0.3), 0 when it is none.
function(quorvex_jdk_release home out)
  set(release 0)
  if(EXISTS ${home}/release AND EXISTS ${home}/bin/javac AND EXISTS ${home}/bin/jar)
    file(STRINGS ${home}/release line REGEX "^JAVA_VERSION=")
    if(line MATCHES "JAVA_VERSION=\"([0-9]+)")
      set(release ${CMAKE_MATCH_1})
    endif()
  endif()
  set(${out} ${release} PARENT_SCOPE)
endfunction()

set(quorvex_candidates)
if(QUORVEX_FFM_JDK)
  list(APPEND quorvex_candidates ${QUORVEX_FFM_JDK})
endif()
if(DEFINED ENV{JAVA_HOME})
  list(APPEND quorvex_candidates $ENV{JAVA_HOME})
endif()
if(Java_JAVAC_EXECUTABLE)
  file(REAL_PATH ${Java_JAVAC_EXECUTABLE} quorvex_javac)
  cmake_path(GET quorvex_javac PARENT_PATH quorvex_bin)
  cmake_path(GET quorvex_bin PARENT_PATH quorvex_home)
  list(APPEND quorvex_candidates ${quorvex_home})
endif()
file(GLOB quorvex_jvm_homes LIST_DIRECTORIES true /usr/lib/jvm/*)
set(quorvex_ranked)
foreach(home IN LISTS quorvex_jvm_homes)
  quorvex_jdk_release(${home} release)
  # Newest first: the release leads the sort key.
  list(APPEND quorvex_ranked "${release}|${home}")
endforeach()
list(SORT quorvex_ranked COMPARE NATURAL ORDER DESCENDING)
foreach(entry IN LISTS quorvex_ranked)
  string(REGEX REPLACE "^[0-9]+[|]" "" home "${entry}")
  list(APPEND quorvex_candidates ${home})
endforeach()

set(QUORVEX_FFM_JDK_RELEASE 0)
set(quorvex_found "")
foreach(home IN LISTS quorvex_candidates)
  quorvex_jdk_release(${home} release)
  if(release GREATER_EQUAL 22)
    set(quorvex_found ${home})
    set(QUORVEX_FFM_JDK_RELEASE ${release})
    break()
  endif()
endforeach()
set(QUORVEX_FFM_JDK "${quorvex_found}" CACHE PATH
  "Home of a JDK 22 or newer for the classes on the Foreign Function and Memory API" FORCE)
if(QUORVEX_FFM_JDK)
  message(STATUS "JDK ${QUORVEX_FFM_JDK_RELEASE} for the FFM backend: ${QUORVEX_FFM_JDK}")
else()
  message(STATUS "No JDK 22 or newer found: quorvex.jar is built without its FFM backend")
endif()
