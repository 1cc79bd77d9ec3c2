# cmake -DSCRIPT=<fetch-llama-server> -DCACHE=<folder> -DEXPECTED=<engine folder>
#   -DCOMMIT=<commit> -DFLAGS=<options, comma-separated> -DSTAMP=<file> -P NorvLlamaServerBuild.cmake
#
# The build step of the language-model engine: builds it into the cache when
# it is not there, then refuses one whose --help lacks an option the runtime
# starts it with, rather than failing at the first engine start. The --help
# check runs again only when the engine is newer than the stamp.
include(${CMAKE_CURRENT_LIST_DIR}/NorvStepTime.cmake)
string(TIMESTAMP started "%s")
execute_process(
  COMMAND ${SCRIPT} ${CACHE}
  OUTPUT_VARIABLE engine_dir
  OUTPUT_STRIP_TRAILING_WHITESPACE
  RESULT_VARIABLE fetch_result)
if(NOT fetch_result EQUAL 0)
  message(FATAL_ERROR "could not build brund-llama-server into ${CACHE}")
endif()
# The folder is named by the compilers too: one that changed since
# configuring would leave the tests pointing at another engine.
if(NOT engine_dir STREQUAL EXPECTED)
  message(FATAL_ERROR "brund-llama-server was built into ${engine_dir}, configured as ${EXPECTED}: "
    "configure again")
endif()
norv_step_took("the language-model engine (scripts/fetch-llama-server)" ${started})

set(engine ${engine_dir}/brund-llama-server)
if(EXISTS ${STAMP} AND NOT ${engine} IS_NEWER_THAN ${STAMP})
  return()
endif()
file(READ ${engine_dir}/commit built_commit)
string(STRIP "${built_commit}" built_commit)
if(NOT built_commit STREQUAL COMMIT)
  message(FATAL_ERROR "${engine_dir}/commit holds ${built_commit}, not the pinned ${COMMIT}")
endif()
# Run as the runtime runs it: with an empty environment.
execute_process(
  COMMAND env -i ${engine} --help
  OUTPUT_VARIABLE engine_help
  ERROR_VARIABLE engine_help_errors
  RESULT_VARIABLE help_result)
if(NOT help_result EQUAL 0)
  message(FATAL_ERROR "${engine} --help failed (${help_result}): ${engine_help_errors}")
endif()
set(missing_flags)
string(REPLACE "," ";" FLAGS "${FLAGS}")
foreach(flag IN LISTS FLAGS)
  # A flag is listed as itself, followed by a comma, a space or a value.
  string(REGEX MATCH "(^|[ ,\n])${flag}([ ,\n=]|$)" found "${engine_help}${engine_help_errors}")
  if(NOT found)
    list(APPEND missing_flags ${flag})
  endif()
endforeach()
if(missing_flags)
  list(JOIN missing_flags " " missing_text)
  message(FATAL_ERROR "${engine} (llama.cpp ${COMMIT}) lacks the engine options ${missing_text}; "
    "scripts/fetch-llama-server pins a llama.cpp that has them")
endif()
file(TOUCH ${STAMP})
