# The fuzz build: a build folder of its own, configured with clang (GCC has
# no libFuzzer). Every library is compiled with coverage feedback and the
# address and undefined-behaviour checks; the targets in fuzz/ link the
# fuzzing driver. Included from the top level before the libraries so that
# the flags reach all of them.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "NORV_FUZZ needs clang: configure with -DCMAKE_CXX_COMPILER=clang++-16")
endif()
if(NORV_BUILD_TESTS OR NORV_SANITIZE)
  message(FATAL_ERROR "NORV_FUZZ is a build folder of its own: leave NORV_BUILD_TESTS and NORV_SANITIZE off")
endif()

add_compile_options(
  -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -O1 -g
  # libstdc++ 12 declares std::expected only for __cpp_concepts >= 202002;
  # clang 16 implements what it needs but still reports 201907.
  -D__cpp_concepts=202002L -Wno-macro-redefined
  # Asio 1.22 looks for coroutines in clang only as the old technical
  # specification; clang 16 has the standard ones.
  -DASIO_HAS_CO_AWAIT=1 -DASIO_HAS_STD_COROUTINE=1)

# How long each CTest run of a target fuzzes; scripts/fuzz runs them longer.
set(NORV_FUZZ_SECONDS 5 CACHE STRING "Seconds of fuzzing per target in the CTest run")

enable_testing()
