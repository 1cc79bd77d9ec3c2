# The ThreadSanitizer build: a build folder of its own, configured with clang
# 16, because GCC 12's libtsan has no interceptor for the timed lock that
# std::timed_mutex uses and reports races on every such mutex (clang 16 has
# none either: tests/support/tsan_timed_lock.c stands in). Included from
# the top level before the libraries so that the flags reach all of them.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "NORV_TSAN needs clang: configure with -DCMAKE_CXX_COMPILER=clang++-16")
endif()
if(NORV_SANITIZE OR NORV_FUZZ)
  message(FATAL_ERROR "NORV_TSAN is a build folder of its own: leave NORV_SANITIZE and NORV_FUZZ off")
endif()

add_compile_options(
  # Not optimised: clang 16 still keeps a thread_local's address across a
  # coroutine's suspension, so with optimisation Asio's coroutines, resumed
  # on another thread, read the first thread's state (a race of the
  # compiler's making, not of the code's).
  -fsanitize=thread -fno-omit-frame-pointer -O0 -g
  # libstdc++ 12 declares std::expected only for __cpp_concepts >= 202002;
  # clang 16 implements what it needs but still reports 201907.
  -D__cpp_concepts=202002L -Wno-macro-redefined
  # Asio 1.22 looks for coroutines in clang only as the old technical
  # specification; clang 16 has the standard ones.
  -DASIO_HAS_CO_AWAIT=1 -DASIO_HAS_STD_COROUTINE=1)
add_link_options(-fsanitize=thread)

# std::timed_mutex's timed waits made visible to the runtime; every target
# made after this links it, so every program of this build has it.
add_library(norv-tsan-timed-lock STATIC ${CMAKE_SOURCE_DIR}/tests/support/tsan_timed_lock.c)
link_libraries(norv-tsan-timed-lock)
