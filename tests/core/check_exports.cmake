# Fails unless the shared library defines exactly its entry points: the seven
# functions of the C interface (push and its non-throwing form tryPush among
# them) and, when the JNI bindings are built in, the six JNI functions.
# Run as: cmake -DNM=<nm> -DLIB=<library> -DJNI=<ON|OFF> -P <this file>
cmake_minimum_required(VERSION 3.25)
set(expected createCfg updateCfg destroyCfg createCtx destroyCtx push tryPush)
if(JNI)
  foreach(f createCfg updateCfg destroyCfg createCtx destroyCtx push)
    list(APPEND expected Java_com_tolmere_quorvex_natives_JNIBackend_${f})
  endforeach()
endif()
# Symbols every shared object defines for the linker and loader.
set(ignored _init _fini _edata _end __bss_start)

execute_process(COMMAND ${NM} -D --defined-only ${LIB}
                OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIB}: ${errors}")
endif()

set(found)
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  # "<address> <type> <name>[@version]"
  if(line MATCHES "^[0-9a-fA-F]* *[A-Za-z] +([^@ ]+)")
    list(APPEND found ${CMAKE_MATCH_1})
  endif()
endforeach()

set(unexpected)
foreach(name IN LISTS found)
  if(NOT name IN_LIST expected AND NOT name IN_LIST ignored)
    list(APPEND unexpected ${name})
  endif()
endforeach()
set(missing)
foreach(name IN LISTS expected)
  if(NOT name IN_LIST found)
    list(APPEND missing ${name})
  endif()
endforeach()

if(unexpected OR missing)
  message(FATAL_ERROR "exported symbols of ${LIB} are wrong\n"
                      "  unexpected: ${unexpected}\n  missing: ${missing}")
endif()
list(LENGTH found n)
message(STATUS "${LIB}: ${n} defined dynamic symbols, all expected")
