# The command line of a start: each case runs norv with its arguments in the
# test's own folders (NORV_DATA_DIR, NORV_CONFIG_DIR and XDG_RUNTIME_DIR from
# the test environment) and checks the exit status, the whole standard output
# and the whole standard error. There is no display: a start that gets past
# the arguments logs to standard error and ends with the line that norv needs
# a graphical session, status 1; the usage text is the one --help prints.
#   cmake -DNORV=<program> -DVERSION=<x.y.z> -P command_line.cmake
set(data $ENV{NORV_DATA_DIR})
set(config $ENV{NORV_CONFIG_DIR})
if(NOT data OR NOT config OR NOT DEFINED ENV{XDG_RUNTIME_DIR})
  message(FATAL_ERROR "NORV_DATA_DIR, NORV_CONFIG_DIR and XDG_RUNTIME_DIR must be set")
endif()
file(REMOVE_RECURSE ${data} ${config})
unset(ENV{DISPLAY})
unset(ENV{WAYLAND_DISPLAY})
set(ENV{NO_COLOR} 1)

set(failures "")
function(run_norv)
  execute_process(COMMAND ${NORV} ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(status ${status} PARENT_SCOPE)
  set(out "${out}" PARENT_SCOPE)
  set(err "${err}" PARENT_SCOPE)
endfunction()
# expect(<name> <status> <stdout regex> <stderr regex> <arguments>...): the
# regexes must match the whole stream.
function(expect name want_status want_out want_err)
  run_norv(${ARGN})
  if(NOT status STREQUAL want_status OR NOT out MATCHES "^${want_out}$" OR NOT err MATCHES "^${want_err}$")
    string(REPLACE ";" " " shown "${ARGN}")
    set(failures "${failures}${name} (norv ${shown}): exit status ${status}, wanted ${want_status}\n"
      "--- output:\n${out}--- errors:\n${err}---\n" PARENT_SCOPE)
  endif()
endfunction()

run_norv(--help)
set(usage "${out}")
if(NOT status EQUAL 0 OR NOT usage MATCHES "^Usage: norv \\[OPTION\\]\\.\\.\\. \\[LINK\\]\\.\\.\\.\n"
   OR NOT usage MATCHES "\n  --version  " OR NOT usage MATCHES "\n  --toggle-recording  "
   OR NOT err STREQUAL "")
  message(FATAL_ERROR "--help: exit status ${status}\n--- output:\n${usage}--- errors:\n${err}")
endif()
string(REGEX REPLACE "([][.*+?^$()|\\])" "\\\\\\1" usage_re "${usage}")
string(REPLACE "." "\\." version_re "${VERSION}")
set(version "norv ${version_re}\n")
set(build_info "version=${version_re}\narch=x86_64\nos=linux\nidentifier=app\\.norv\\.desktop\n")
string(APPEND build_info "variant=normal\nvoiceprint=sherpa-192\n")
set(started ".*Z  INFO norv ${version_re} starting \\(data: [^\n]*\\)\n.*norv: norv needs a graphical session \\(X11 or Wayland\\) and found none\\. Not started\\.\n")

#      name                          status  stdout         stderr  arguments
expect("help after a window option"  0 "${usage_re}"   ""      --background --help)
expect("version"                     0 "${version}"    ""      --version)
expect("the first answer wins"       0 "${version}"    ""      --version --help)
expect("build information"           0 "${build_info}" ""      --build-info)
expect("build information anywhere"  0 "${build_info}" ""      --bogus norv://tasks/new --build-info)
expect("build information in the background" 0 "${build_info}" "" --background --build-info)
expect("build information after --"  0 "${build_info}" ""      -- --build-info)
expect("the switch takes no value"   2 "" "norv: unknown option: --build-info=1\n${usage_re}" --build-info=1)
expect("the switch in capitals"      2 "" "norv: unknown option: --BUILD-INFO\n${usage_re}" --BUILD-INFO)
expect("unknown option"              2 "" "norv: unknown option: --bogus\n${usage_re}" --bogus)
expect("unknown short option"        2 "" "norv: unknown option: -h\n${usage_re}" -h)
expect("an option takes no value"    2 "" "norv: unknown option: --help=all\n${usage_re}" --help=all)
expect("refused before help"         2 "" "norv: unknown option: --verbose\n${usage_re}" --verbose --help)
expect("refused after a link"        2 "" "norv: unknown option: --x\n${usage_re}" norv://tasks/new --x)
expect("a meeting link"              1 ""    "${started}"      norv://meeting?uuid=0b8e3f4c-5d1a)
expect("a link in capitals"          1 ""    "${started}"      NORV://Meeting/?UUID=abc%20def)
expect("a package path and a file link" 1 "" "${started}"      recap.norv file:///tmp/a%20b.norv.zip)
expect("every window option"         1 ""    "${started}"
  --background --panel --dictate --quick-note --task-panel --toggle-recording)
expect("arguments after --"          1 ""    "${started}"      -- --not-an-option)
expect("a lone dash is an argument"  1 ""    "${started}"      -)

# Build information that cannot be written ends with status 1.
execute_process(COMMAND ${NORV} --build-info RESULT_VARIABLE status OUTPUT_FILE /dev/full ERROR_VARIABLE err)
if(NOT status STREQUAL "1")
  set(failures "${failures}build information to a full device: exit status ${status}, wanted 1\n${err}")
endif()

# A data folder that cannot be made: the log goes to standard error only,
# and the start still ends at the missing display.
set(blocker ${data}-blocker)
file(WRITE ${blocker} "a file where a folder should go")
set(ENV{NORV_DATA_DIR} ${blocker}/norv)
expect("the log folder cannot be made" 1 "" "${started}")
file(REMOVE ${blocker})

if(failures)
  message(FATAL_ERROR "${failures}")
endif()
