# The steps that take minutes on a cold machine (fetching and building what
# the build needs, making test models) say how long they took, one line each,
# which scripts/dev shows after the build:
#   norv_step_took(<what> <started>)  with <started> from string(TIMESTAMP ... "%s")
# prints "-- took N s: <what>" when the step took a second or more (a step
# that found its result already there says nothing).
function(norv_step_took what started)
  string(TIMESTAMP now "%s")
  math(EXPR took "${now} - ${started}")
  if(took GREATER 0)
    message(STATUS "took ${took} s: ${what}")
  endif()
endfunction()
