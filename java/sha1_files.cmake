# Writes <file>.sha1 (the hex digest alone, as Maven repositories hold it)
# beside each file named after the script: cmake -P sha1_files.cmake FILE...
cmake_minimum_required(VERSION 3.25)
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(i RANGE 3 ${last})
  file(SHA1 "${CMAKE_ARGV${i}}" digest)
  file(WRITE "${CMAKE_ARGV${i}}.sha1" "${digest}")
endforeach()
