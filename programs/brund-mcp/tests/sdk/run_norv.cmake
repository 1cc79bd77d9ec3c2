# Runs the norv publishing client test in a fresh FOLDER.
file(REMOVE_RECURSE ${FOLDER})
file(MAKE_DIRECTORY ${FOLDER})
execute_process(COMMAND ${NODE} ${SCRIPT} ${CLIENT_DIR} ${SERVER} ${NORV_SIDE} ${FOLDER}
  RESULT_VARIABLE client_result)
if(NOT client_result EQUAL 0)
  message(FATAL_ERROR "the MCP client did not find what norv published (exit ${client_result})")
endif()
