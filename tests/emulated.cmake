# Every gtest binary once more under emulated older processors: Nehalem
# (SSE4.2, no AVX) must select the baseline path and Haswell (AVX2, FMA, no
# AVX-512) the AVX2 path; an instruction beyond the selected path faults
# there. Each leg first proves the selected level, then runs the binary with
# QUORVEX_QUICK=1, which shrinks the scenes of the long tests.
#
# QUORVEX_EMULATED_FILTER_<target> (a gtest filter, default "*") leaves out
# cases still too slow under emulation.

if(NOT TARGET quorvex_simd_tests)
  return()
endif()
# The sanitized builds (presets asan, tsan) turn the legs off with the cache
# value QUORVEX_EMULATED_LEGS=OFF: qemu-user cannot run a sanitizer runtime.
if(DEFINED CACHE{QUORVEX_EMULATED_LEGS} AND NOT "$CACHE{QUORVEX_EMULATED_LEGS}")
  return()
endif()

# The differential test starts up to 64 threads per case, which emulation
# makes slow; natively it runs whole on every path. Emulated, one scene of
# each family runs: enough to execute every stage of both paths on a
# processor without the wider instructions.
set(quorvex_emulated_scenes
  uniform_n17 uniform_n257 cap_cluster_m5 touch_x_k9 touch_z_runs nan_inf_n300 cell_size_0
  past_then_live_n300)
list(TRANSFORM quorvex_emulated_scenes
  REPLACE "(.+)" "Scenes/Differential.MatchesReferenceModel/\\1_*")
list(APPEND quorvex_emulated_scenes "Paths/GeneratedScenes.*")
list(JOIN quorvex_emulated_scenes ":" quorvex_emulated_filter)
if(NOT DEFINED QUORVEX_EMULATED_FILTER_core_differential)
  set(QUORVEX_EMULATED_FILTER_core_differential "${quorvex_emulated_filter}")
endif()

set(QUORVEX_EMULATED_LEGS "Nehalem=Baseline" "Haswell=Avx2")

get_property(quorvex_emulated_targets GLOBAL PROPERTY QUORVEX_GTEST_TARGETS)
foreach(target IN LISTS quorvex_emulated_targets)
  if(DEFINED QUORVEX_EMULATED_FILTER_${target})
    set(filter "${QUORVEX_EMULATED_FILTER_${target}}")
  else()
    set(filter "*")
  endif()
  foreach(leg IN LISTS QUORVEX_EMULATED_LEGS)
    string(REPLACE "=" ";" leg_parts "${leg}")
    list(GET leg_parts 0 cpu)
    list(GET leg_parts 1 level)
    set(name emulated.${cpu}.${target})
    add_test(NAME ${name}
      COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/simd/run_emulated.sh ${cpu} ${level}
              $<TARGET_FILE:quorvex_simd_tests> $<TARGET_FILE:${target}> ${filter})
    set_tests_properties(${name} PROPERTIES
      SKIP_RETURN_CODE ${QUORVEX_SKIP_CODE} TIMEOUT 900 LABELS emulated)
    if(QUORVEX_REQUIRE_ALL)
      set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT QUORVEX_REQUIRE_ALL=1)
    endif()
  endforeach()
endforeach()
