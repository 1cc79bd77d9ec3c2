# Installs the build's "norv" component into a fresh PREFIX and checks the
# installed folder from inside: every file in its place, every program
# starting with an empty environment and loading its libraries from the
# prefix (never from the build), norv's code finding its companions beside it,
# the launcher valid and registered for norv:// links.
#   cmake -DBUILD=<build folder> -DCOMPONENT=norv -DPREFIX=<new folder>
#         -DPROBE=<norv-install-probe> -DVERSION=<x.y.z> -DMODEL=<silero_vad.onnx>
#         -P install_layout.cmake
# Needs the whole build (cmake --install refuses a target not built yet).
cmake_minimum_required(VERSION 3.25)
foreach(input BUILD COMPONENT PREFIX PROBE VERSION MODEL)
  if(NOT ${input})
    message(FATAL_ERROR "${input} must be given")
  endif()
endforeach()
set(failures "")
macro(fail text)
  string(APPEND failures "${text}\n")
endmacro()

file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=DESTDIR
    ${CMAKE_COMMAND} --install ${BUILD} --component ${COMPONENT} --prefix ${PREFIX}
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${status}):\n${out}${err}")
endif()
# /proc/self/exe names the real path.
file(REAL_PATH ${PREFIX} prefix)
set(bin ${prefix}/bin)

set(programs norv norv-model-check brund-ai-runtime brund-llama-server brund-mcp)
set(files lib/norv/libsherpa-onnx-c-api.so lib/norv/libonnxruntime.so share/applications/norv.desktop
  share/icons/hicolor/scalable/apps/norv.svg)
foreach(size 16 24 32 48 64 128 256 512)
  list(APPEND files share/icons/hicolor/${size}x${size}/apps/norv.png)
endforeach()
foreach(program ${programs})
  execute_process(COMMAND test -f ${bin}/${program} -a -x ${bin}/${program} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    fail("bin/${program} is not an installed program")
  endif()
endforeach()
foreach(file ${files})
  if(NOT EXISTS ${prefix}/${file})
    fail("${file} is not installed")
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "${failures}")
endif()

# run(<name> <expected status> <command...>): with an empty environment.
function(run name expected)
  execute_process(COMMAND env -i ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status STREQUAL expected)
    set(failures "${failures}${name}: exit status ${status}, not ${expected}\n${out}${err}\n" PARENT_SCOPE)
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

run("norv --build-info" 0 ${bin}/norv --build-info)
if(NOT run_output MATCHES "^version=${VERSION}\narch=x86_64\nos=linux\nidentifier=app\\.norv\\.desktop[a-z.]*\nvariant=[a-z]+\nvoiceprint=sherpa-192\n$")
  fail("norv --build-info printed:\n${run_output}")
endif()
run("brund-ai-runtime --version" 0 ${bin}/brund-ai-runtime --version)
run("brund-mcp --version" 0 ${bin}/brund-mcp --version)
run("brund-llama-server --help" 0 ${bin}/brund-llama-server --help)
# The check program loads the real speech runtime from the prefix.
run("norv-model-check on the voice model" 0 ${bin}/norv-model-check silero-vad ${MODEL})

# The loader's own answer: the speech runtime from lib/norv, not the build.
foreach(program norv norv-model-check)
  run("loading ${program}" 0 LD_TRACE_LOADED_OBJECTS=1 ${bin}/${program})
  # The loader names them through the rpath: bin/../lib/norv.
  string(REPLACE "${bin}/../" "${prefix}/" run_output "${run_output}")
  foreach(library libsherpa-onnx-c-api.so libonnxruntime.so)
    string(FIND "${run_output}" "${library} => ${prefix}/lib/norv/${library} " found)
    if(found EQUAL -1)
      fail("${program} does not load ${library} from ${prefix}/lib/norv:\n${run_output}")
    endif()
  endforeach()
  execute_process(COMMAND readelf -d ${bin}/${program} OUTPUT_VARIABLE dynamic RESULT_VARIABLE status)
  string(REGEX MATCHALL "(RPATH|RUNPATH)[^\n]*\\[[^]\n]*\\]" paths "${dynamic}")
  if(NOT status EQUAL 0 OR NOT paths)
    fail("readelf finds no rpath in ${program} (${status})")
  endif()
  foreach(line ${paths})
    string(REGEX REPLACE ".*\\[(.*)\\]" "\\1" entries "${line}")
    string(REPLACE ":" ";" entries "${entries}")
    foreach(entry ${entries})
      if(NOT entry MATCHES "^\\$ORIGIN(/|$)")
        fail("${program} keeps the rpath entry ${entry} outside its prefix")
      endif()
    endforeach()
  endforeach()
endforeach()

# norv's own lookups, from a program placed beside the installed norv.
file(COPY ${PROBE} DESTINATION ${bin})
get_filename_component(probe_name ${PROBE} NAME)
run("the companion lookup" 0 BRUND_AI_DIR=${prefix}/ai ${bin}/${probe_name})
file(REMOVE ${bin}/${probe_name})
set(expected "runtime=${bin}/brund-ai-runtime\nengine=${bin}/brund-llama-server\nmodel-check=${bin}/norv-model-check\n")
if(NOT run_output STREQUAL expected)
  fail("the companion lookup found:\n${run_output}instead of:\n${expected}")
endif()

# The launcher: valid, starting the installed program with the link, and the
# prefix's MIME cache naming it as the norv:// handler.
set(desktop ${prefix}/share/applications/norv.desktop)
find_program(validate desktop-file-validate)
if(NOT validate)
  fail("desktop-file-validate is missing (desktop-file-utils; scripts/install-deps installs it)")
else()
  execute_process(COMMAND ${validate} ${desktop} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0 OR NOT "${out}${err}" STREQUAL "")
    fail("desktop-file-validate ${desktop} (${status}):\n${out}${err}")
  endif()
endif()
# Whole lines; the texts carry semicolons, so no CMake lists.
file(READ ${desktop} entry)
foreach(line "Exec=${bin}/norv %u" "Icon=norv" "Name=norv")
  string(FIND "\n${entry}" "\n${line}\n" found)
  if(found EQUAL -1)
    fail("norv.desktop lacks the line ${line}")
  endif()
endforeach()
string(FIND "\n${entry}" "\nMimeType=x-scheme-handler/norv;\n" found)
if(found EQUAL -1)
  fail("norv.desktop does not claim norv:// links:\n${entry}")
endif()
set(cache ${prefix}/share/applications/mimeinfo.cache)
if(NOT EXISTS ${cache})
  fail("the install made no ${cache}")
else()
  file(READ ${cache} handlers)
  string(FIND "${handlers}" "\nx-scheme-handler/norv=norv.desktop;\n" found)
  if(found EQUAL -1)
    fail("the MIME cache does not name norv.desktop for norv:// links:\n${handlers}")
  endif()
endif()

if(failures)
  message(FATAL_ERROR "${failures}")
endif()
file(REMOVE_RECURSE ${PREFIX})
