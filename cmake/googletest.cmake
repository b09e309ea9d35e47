# GoogleTest from the sources in QUORVEX_GTEST_SOURCE_DIR (Debian's
# libgtest-dev ships them in /usr/src/googletest), built with this project's
# compiler and flags. Every find_package(GTest) of the project then finds
# these targets (GTest::gtest, GTest::gtest_main) instead of the system's
# prebuilt libraries. Nothing is downloaded.
include(FetchContent)
set(INSTALL_GTEST OFF)
set(BUILD_GMOCK OFF)
FetchContent_Declare(GTest SOURCE_DIR ${QUORVEX_GTEST_SOURCE_DIR} OVERRIDE_FIND_PACKAGE)
FetchContent_MakeAvailable(GTest)
