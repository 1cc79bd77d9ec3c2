# Starts norv twice in the test's own folders (NORV_DATA_DIR and
# NORV_CONFIG_DIR from the test environment) without a display: each start
# logs its start line into the data folder's log, ends with the one line
# that norv needs a graphical session and status 1, and changes nothing of
# the configuration (SETTINGS is there before the first start).
#   cmake -DNORV=<program> -DVERSION=<x.y.z> -DSETTINGS=<settings.json> -P first_start.cmake
set(data $ENV{NORV_DATA_DIR})
set(config $ENV{NORV_CONFIG_DIR})
if(NOT data OR NOT config)
  message(FATAL_ERROR "NORV_DATA_DIR and NORV_CONFIG_DIR must be set")
endif()
file(REMOVE_RECURSE ${data} ${config})
file(MAKE_DIRECTORY ${config})
file(COPY_FILE ${SETTINGS} ${config}/settings.json)
unset(ENV{DISPLAY})
unset(ENV{WAYLAND_DISPLAY})
set(ENV{NO_COLOR} 1)

set(no_display "norv: norv needs a graphical session \\(X11 or Wayland\\) and found none\\. Not started\\.\n")
string(REPLACE "." "\\." version_re "${VERSION}")
string(REGEX REPLACE "([][.*+?^$()|\\])" "\\\\\\1" data_re "${data}")
set(start_line "Z  INFO norv: norv ${version_re} starting \\(data: ${data_re}\\)\n")

function(expect_start name starts)
  execute_process(COMMAND ${NORV} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 1 OR NOT out STREQUAL "" OR NOT err MATCHES "${no_display}$")
    message(FATAL_ERROR "${name}: exit status ${status}\n--- output:\n${out}--- errors:\n${err}")
  endif()
  # Apart from that line, standard error carries only the log's own lines.
  string(REGEX REPLACE "${no_display}$" "" logged "${err}")
  string(REGEX REPLACE "[0-9-]+T[0-9:.]+Z +[A-Z]+ [^\n]*\n" "" others "${logged}")
  if(NOT others STREQUAL "")
    message(FATAL_ERROR "${name}: more than the log on standard error:\n${others}")
  endif()
  file(READ ${data}/logs/norv.log log)
  string(REGEX MATCHALL "${start_line}" found "${log}")
  list(LENGTH found count)
  if(NOT count EQUAL starts)
    message(FATAL_ERROR "${name}: ${count} start lines in the log, wanted ${starts}:\n${log}")
  endif()
  file(READ ${config}/settings.json settings)
  file(READ ${SETTINGS} original)
  if(NOT settings STREQUAL original)
    message(FATAL_ERROR "${name}: settings.json was changed")
  endif()
  message(STATUS "${name}:\n${err}")
endfunction()

expect_start("first start" 1)
expect_start("second start" 2)
