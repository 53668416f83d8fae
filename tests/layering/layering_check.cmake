# Shows the configure-time layering check (cmake/layering.cmake) at work on
# a small house of two floors, configured three times in a scratch folder:
# sound, it configures; with a file of the lower floor that includes from
# the upper one, or with the lower floor's library linked to the upper one's
# by hand, configuring fails and says which dependency runs upwards.
#   cmake -DNXO_SOURCE_DIR=<source> -DSCRATCH=<folder> -DGENERATOR=<generator> -P layering_check.cmake
cmake_minimum_required(VERSION 3.25)

# Writes the house for |case| into ${SCRATCH}/|case|, configures it, and
# leaves the exit code and the output in |result| and |output|.
function(configure_house case result output)
  set(house ${SCRATCH}/${case})
  file(REMOVE_RECURSE ${house})
  file(WRITE ${house}/CMakeLists.txt "
cmake_minimum_required(VERSION 3.25)
project(layering_${case} LANGUAGES CXX)
include(${NXO_SOURCE_DIR}/cmake/layering.cmake)
add_subdirectory(low)
add_subdirectory(high)
")
  file(WRITE ${house}/low/low.h "#pragma once\nint Low();\n")
  file(WRITE ${house}/low/low.cpp "#include \"low/low.h\"\nint Low() { return 1; }\n")
  file(WRITE ${house}/low/CMakeLists.txt "
add_library(nxo_low STATIC low.cpp)
target_include_directories(nxo_low PUBLIC \${CMAKE_SOURCE_DIR})
nxo_layer_target(nxo_low)
")
  file(WRITE ${house}/high/high.h "#pragma once\nint High();\n")
  file(WRITE ${house}/high/high.cpp "#include \"high/high.h\"\n#include \"low/low.h\"\nint High() { return Low() + 1; }\n")
  file(WRITE ${house}/high/CMakeLists.txt "
add_library(nxo_high STATIC high.cpp)
nxo_layer_target(nxo_high USES low)
")
  if(case STREQUAL "upward_include")
    file(APPEND ${house}/low/low.cpp "#include \"high/high.h\"\n")
  elseif(case STREQUAL "upward_link")
    # A link added by hand after the folder's own rule, as natives/ once did.
    file(APPEND ${house}/CMakeLists.txt "target_link_libraries(nxo_low PRIVATE nxo_high)\n")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -G ${GENERATOR} -S ${house} -B ${house}/build
                  RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(${result} ${code} PARENT_SCOPE)
  # CMake wraps its messages: the checks read the output as one line.
  string(REGEX REPLACE "[ \n]+" " " flat "${out}${err}")
  set(${output} "${flat}" PARENT_SCOPE)
endfunction()

set(failures "")

configure_house(sound code output)
if(NOT code EQUAL 0)
  string(APPEND failures "the sound house was refused:\n${output}\n")
endif()

configure_house(upward_include code output)
if(code EQUAL 0 OR NOT output MATCHES "low/low.cpp includes from high/, which low/ may not use")
  string(APPEND failures "the upward include was not refused (exit ${code}):\n${output}\n")
endif()

configure_house(upward_link code output)
if(code EQUAL 0 OR NOT output MATCHES "nxo_low links nxo_high of high/, which low/ may not use")
  string(APPEND failures "the upward link was not refused (exit ${code}):\n${output}\n")
endif()

if(failures)
  message(FATAL_ERROR "${failures}")
endif()
message(STATUS "sound house configured; upward include and upward link refused")
