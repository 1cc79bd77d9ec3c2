# What every target of ours gets: libraries, test programs, benchmarks and
# the program itself.
#  - Warnings; in the test configurations they are errors, so none creeps
#    back. Outside headers come from imported targets or the compiler's own
#    folders, both system includes, and never trip it.
#  - spdlog the one way the libraries log through it (see NorvDependencies).
function(norv_target_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  # Clang checks fields against the mutexes that guard them
  # (brund-support/thread_annotations.h); GCC has no such analysis.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    target_compile_options(${target} PRIVATE -Wthread-safety -Werror=thread-safety)
  endif()
  if(NORV_BUILD_TESTS OR NORV_SANITIZE)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  target_link_libraries(${target} PRIVATE spdlog::spdlog)
endfunction()

# GCC 12's flow warnings at -O2 and above misfire on standard-library string
# and vector code inlined into test and benchmark bodies (an initialiser
# list followed by an insert, a short literal assigned to a string): copies
# it takes to overlap or run out of bounds, members it takes to be unset.
# Tests are also built at -O0 with the sanitizers, which catch those faults
# for real, so in the optimised builds test code goes without these.
function(norv_test_code_defaults target)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
    target_compile_options(${target} PRIVATE -Wno-restrict -Wno-array-bounds -Wno-stringop-overflow
                                             -Wno-stringop-overread -Wno-maybe-uninitialized)
  endif()
endfunction()

# Libraries and test programs compile in batches: a few of their files are
# compiled together as one unit (CMake's unity build), so the outside
# headers are parsed and their templates instantiated once per batch rather
# than once per file; that takes most of the time off a cold build. A
# file-local name (anonymous namespace, static) must therefore be unique
# among the files of one target. NORV_BATCH=1 compiles each file alone.
set(NORV_BATCH 8 CACHE STRING "Files of a target compiled together as one unit (1: each alone)")
function(norv_compile_in_batches target)
  if(NORV_BATCH GREATER 1)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${NORV_BATCH})
    # GCC warns of a header-defined type that uses a file-local one; in a
    # batch every file but the first counts as a header.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
  endif()
endfunction()

# norv_test_runs(<program> [PROGRAMS <targets>...] [FILES <files>... MADE_BY <targets>...]):
# what a test program or benchmark starts (programs, generated files and the
# custom targets that make them), built before it links and so before it
# runs. add_dependencies would also hold back every compile of it until those
# are built; ninja then starts the compiles of a program that waits on the
# language-model engine among the last, and the build ends with them alone.
# Under Ninja they are dependencies of the link only (LINK_DEPENDS on the
# files, which ninja knows how to make).
function(norv_test_runs exe)
  cmake_parse_arguments(ARG "" "" "PROGRAMS;FILES;MADE_BY" ${ARGN})
  if(NOT CMAKE_GENERATOR MATCHES "Ninja")
    add_dependencies(${exe} ${ARG_PROGRAMS} ${ARG_MADE_BY})
    return()
  endif()
  foreach(program ${ARG_PROGRAMS})
    set_property(TARGET ${exe} APPEND PROPERTY LINK_DEPENDS $<TARGET_FILE:${program}>)
  endforeach()
  set_property(TARGET ${exe} APPEND PROPERTY LINK_DEPENDS ${ARG_FILES})
endfunction()

# The environment every test runs in, as a list for the ENVIRONMENT
# property: hermetic (BRUND_HERMETIC=1, secrets in memory), with its own
# home, XDG, data, configuration and container folders under
# <build>/test-home/<name>, and NORV_CTEST_SOURCE_DIR set, which the
# run-environment guard reads as "started by CTest".
function(norv_test_environment out name)
  set(home ${CMAKE_BINARY_DIR}/test-home/${name})
  set(${out}
    NORV_CTEST_SOURCE_DIR=${CMAKE_SOURCE_DIR}
    BRUND_HERMETIC=1
    NORV_SECRET_STORE=memory
    HOME=${home}/home
    XDG_DATA_HOME=${home}/xdg-data
    XDG_CONFIG_HOME=${home}/xdg-config
    NORV_DATA_DIR=${home}/data
    NORV_CONFIG_DIR=${home}/config
    BRUND_CONTAINER_DIR=${home}/container
    NORV_TEST_BINARY_DIR=${CMAKE_BINARY_DIR}
    PARENT_SCOPE)
endfunction()

# A module folder holds include/<module>/, src/ and tests/. Sources are
# globbed so that adding a file needs no edit here.
function(norv_add_module name)
  cmake_parse_arguments(ARG "" "" "PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  add_library(${name} STATIC ${sources})
  norv_target_defaults(${name})
  norv_compile_in_batches(${name})
  target_include_directories(${name}
    PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
    PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
  if(NORV_BUILD_TESTS)
    norv_add_tests(${name} unit ${CMAKE_CURRENT_SOURCE_DIR}/tests)
    norv_add_tests(${name} integration ${CMAKE_CURRENT_SOURCE_DIR}/tests/integration)
  endif()
endfunction()

# One test program per module and label, each test in the environment of
# norv_test_environment. CTest's names are gtest's own (no parameter values
# appended), so they can be given to --gtest_filter as they stand.
# NAME gives a part of a module its own, smaller test program.
function(norv_add_tests module label dir)
  cmake_parse_arguments(ARG "" "NAME" "" ${ARGN})
  file(GLOB test_sources CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  if(NOT test_sources)
    return()
  endif()
  if(ARG_NAME)
    set(exe ${module}-${ARG_NAME}-${label}-tests)
  else()
    set(exe ${module}-${label}-tests)
  endif()
  add_executable(${exe} ${test_sources})
  norv_target_defaults(${exe})
  norv_test_code_defaults(${exe})
  norv_compile_in_batches(${exe})
  target_include_directories(${exe} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests/support)
  target_link_libraries(${exe} PRIVATE ${module} brund-test-support GTest::gtest GTest::gmock brund-test-main)
  target_compile_definitions(${exe} PRIVATE NORV_GOLDEN_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/golden")
  norv_test_environment(environment ${exe})
  norv_discover_tests(${exe} ${label} "${environment}")
endfunction()

# Registers the GoogleTest tests of exe with CTest, each with the label and
# the environment list given. gtest_discover_tests writes a list-valued
# property as separate arguments (CMake 3.25), which would leave each test
# only the list's first variable, so the environment is set by a script of
# our own that CTest includes after the discovered tests.
function(norv_discover_tests exe label environment)
  gtest_discover_tests(${exe}
    DISCOVERY_TIMEOUT 60
    NO_PRETTY_VALUES
    TEST_LIST ${exe}_TESTS
    PROPERTIES LABELS ${label})
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${exe}_environment.cmake)
  file(WRITE ${script}
    "if(DEFINED ${exe}_TESTS)\n"
    "  set_tests_properties(\${${exe}_TESTS} PROPERTIES ENVIRONMENT [==[${environment}]==])\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()
