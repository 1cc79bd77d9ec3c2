# cmake -DPYTHON=... -DSCRIPT=... -DFOLDER=... -P NorvMakeTestAsset.cmake
#
# Runs SCRIPT into a temporary sibling of FOLDER and renames it into place,
# so that FOLDER is either complete or absent: an interrupted build leaves no
# half asset. A lock keeps two builds of the same asset from both working;
# the one that waited finds it made.
if(EXISTS ${FOLDER}/tokens.txt)
  return()
endif()
get_filename_component(parent ${FOLDER} DIRECTORY)
get_filename_component(name ${FOLDER} NAME)
file(MAKE_DIRECTORY ${parent})
file(LOCK ${parent}/${name}.lock GUARD PROCESS TIMEOUT 3600 RESULT_VARIABLE locked)
if(NOT locked EQUAL 0)
  message(FATAL_ERROR "could not lock ${parent}/${name}.lock: ${locked}")
endif()
if(EXISTS ${FOLDER}/tokens.txt)
  return()
endif()
# What an interrupted run of this asset left behind (we hold its lock).
file(GLOB stale LIST_DIRECTORIES true ${parent}/${name}.partial-*)
if(stale)
  file(REMOVE_RECURSE ${stale})
endif()
if(EXISTS ${FOLDER})
  file(REMOVE_RECURSE ${FOLDER})
endif()
string(RANDOM LENGTH 8 suffix)
set(partial ${parent}/${name}.partial-${suffix})
execute_process(COMMAND ${PYTHON} ${SCRIPT} ${partial} RESULT_VARIABLE made)
if(NOT made EQUAL 0)
  file(REMOVE_RECURSE ${partial})
  message(FATAL_ERROR "${SCRIPT} failed: ${made}")
endif()
file(RENAME ${partial} ${FOLDER})
