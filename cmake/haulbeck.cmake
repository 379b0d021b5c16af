# Build helpers shared by every folder.

# Floating-point rules for everything that feeds the simulation: SSE2 scalar maths, no
# contraction into fused multiply-adds, no fast-math. PUBLIC so that whatever links a core
# library compiles its own inlined header code the same way.
function(hb_float_rules target)
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64|i.86")
    target_compile_options(${target} PUBLIC -msse2 -mfpmath=sse)
  endif()
  target_compile_options(${target} PUBLIC -ffp-contract=off -fno-fast-math -fno-unsafe-math-optimizations)
endfunction()

function(hb_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers)
  # pelvector moves its elements with realloc; every element type declares that it may.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-class-memaccess)
  endif()
endfunction()

# hb_library(name [DEPS lib...] [SYSTEM_LIBS lib...] [EXCLUDE file...])
# A static library of every *.cpp in the calling folder, except *_main.cpp (executables) and
# the EXCLUDE files. A folder with no sources yet becomes an interface library so that its
# dependants still link.
function(hb_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;SYSTEM_LIBS;EXCLUDE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "_main\\.cpp$")
  foreach(file ${ARG_EXCLUDE})
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${file})
  endforeach()
  set(target hb_${name})
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${target} PUBLIC ${ARG_DEPS} ${ARG_SYSTEM_LIBS})
    hb_float_rules(${target})
    hb_warnings(${target})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${target} INTERFACE ${ARG_DEPS} ${ARG_SYSTEM_LIBS})
    if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64|i.86")
      target_compile_options(${target} INTERFACE -msse2 -mfpmath=sse)
    endif()
    target_compile_options(${target} INTERFACE -ffp-contract=off -fno-fast-math)
  endif()
endfunction()

# hb_executable(name SOURCES file... LIBS lib...)
function(hb_executable name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  hb_float_rules(${name})
  hb_warnings(${name})
endfunction()

# hb_tests(label LIBS lib...)
# One test executable per *_test.cpp in the calling folder; every test case runs in its own
# process and carries the folder's label, and the whole executable runs once more as one test
# (NAME.whole), so each case must reset the globals it touches.
function(hb_tests label)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  foreach(src ${tests})
    get_filename_component(stem ${src} NAME_WE)
    set(exe ${label}_${stem})
    add_executable(${exe} ${src})
    target_link_libraries(${exe} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
    target_compile_definitions(${exe} PRIVATE HB_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
      HB_BINARY_DIR="${PROJECT_BINARY_DIR}" HB_ASSET_DIR="${HB_ASSET_DIR}")
    hb_float_rules(${exe})
    hb_warnings(${exe})
    gtest_discover_tests(${exe} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS ${label} TIMEOUT 300)
    # The whole binary once, every case in one process: a case that leans on the state another
    # left behind fails here. Labelled "whole" too, so a run can leave these out; the long
    # journeys through the real game run only on their own.
    add_test(NAME ${exe}.whole COMMAND ${exe} --gtest_filter=-*Journey*
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    set_tests_properties(${exe}.whole PROPERTIES LABELS "${label};whole" TIMEOUT 600)
  endforeach()
endfunction()
