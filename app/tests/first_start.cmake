# Starts norv twice in the test's own folders (NORV_DATA_DIR and
# NORV_CONFIG_DIR from the test environment) and compares each start's whole
# output and exit status. The configuration folder holds SETTINGS before the
# first start; every other folder is new.
#   cmake -DNORV=<program> -DVERSION=<x.y.z> -DSETTINGS=<settings.json> -P first_start.cmake
set(data $ENV{NORV_DATA_DIR})
set(config $ENV{NORV_CONFIG_DIR})
if(NOT data OR NOT config)
  message(FATAL_ERROR "NORV_DATA_DIR and NORV_CONFIG_DIR must be set")
endif()
file(REMOVE_RECURSE ${data} ${config})
file(MAKE_DIRECTORY ${config})
file(COPY_FILE ${SETTINGS} ${config}/settings.json)

function(expect_start name expected)
  execute_process(COMMAND ${NORV} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0 OR NOT out STREQUAL expected OR NOT err STREQUAL "")
    message(FATAL_ERROR "${name}: exit status ${status}\n"
      "--- expected output:\n${expected}--- output:\n${out}--- errors:\n${err}")
  endif()
  message(STATUS "${name}:\n${out}")
endfunction()

set(settings "settings: approximated: backend mlx->local; unknown keys dropped: somethingElse\n")
set(last "norv ends here: the window shell is not built yet\n")
set(subfolders recordings models logs calendar-cache)

set(created "folder created: ${data}\n")
foreach(sub ${subfolders})
  string(APPEND created "folder created: ${data}/${sub}\n")
endforeach()
expect_start("first start"
  "norv ${VERSION}\n${created}folder already there: ${config}\n${settings}${last}")

set(found "folder already there: ${data}\nfolder already there: ${config}\n")
foreach(sub ${subfolders})
  string(APPEND found "folder already there: ${data}/${sub}\n")
endforeach()
expect_start("second start" "norv ${VERSION}\n${found}${settings}${last}")
