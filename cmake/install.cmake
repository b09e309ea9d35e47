# Installation: the header, libQuorvex.so, a CMake package (find_package(Quorvex)
# gives Quorvex::Quorvex), a pkg-config file and, when the Java bindings are
# built, quorvex.jar, alone and in a Maven repository tree (share/maven-repo)
# that Maven and Gradle builds can use as a file repository.

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(QUORVEX_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Quorvex)

install(TARGETS Quorvex EXPORT QuorvexTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/quorvex.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

install(EXPORT QuorvexTargets NAMESPACE Quorvex:: DESTINATION ${QUORVEX_INSTALL_CMAKEDIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/QuorvexConfig.cmake.in
  ${PROJECT_BINARY_DIR}/QuorvexConfig.cmake INSTALL_DESTINATION ${QUORVEX_INSTALL_CMAKEDIR})
# Before 1.0 a minor release may change the interface.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/QuorvexConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/QuorvexConfig.cmake ${PROJECT_BINARY_DIR}/QuorvexConfigVersion.cmake
  DESTINATION ${QUORVEX_INSTALL_CMAKEDIR})

# The prefix is found from the .pc file's own place, so the file stays right
# when the tree is installed with --prefix or moved.
file(RELATIVE_PATH QUORVEX_PC_TO_PREFIX
  /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" QUORVEX_PC_TO_PREFIX "${QUORVEX_PC_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/quorvex.pc.in ${PROJECT_BINARY_DIR}/quorvex.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/quorvex.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

if(TARGET quorvex_jar)
  get_target_property(QUORVEX_JAR_FILE quorvex_jar JAR_FILE)
  if(NOT QUORVEX_JAR_FILE)
    message(FATAL_ERROR "quorvex_jar has no JAR_FILE property: create it with add_jar")
  endif()
  install(FILES ${QUORVEX_JAR_FILE} DESTINATION ${CMAKE_INSTALL_DATADIR}/java RENAME quorvex.jar)
  get_target_property(QUORVEX_MAVEN_REPO quorvex_maven REPOSITORY_DIR)
  install(DIRECTORY ${QUORVEX_MAVEN_REPO}/ DESTINATION ${CMAKE_INSTALL_DATADIR}/maven-repo)
endif()
