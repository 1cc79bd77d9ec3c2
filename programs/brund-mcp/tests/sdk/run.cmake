# Builds fresh fixture stores in FOLDER and runs the MCP client against them.
file(REMOVE_RECURSE ${FOLDER})
file(MAKE_DIRECTORY ${FOLDER})
execute_process(COMMAND ${FIXTURE} ${FOLDER}/container ${FOLDER}/data ${FOLDER}/uuid
  OUTPUT_QUIET RESULT_VARIABLE fixture_result)
if(NOT fixture_result EQUAL 0)
  message(FATAL_ERROR "the fixture stores could not be written")
endif()
file(READ ${FOLDER}/uuid uuid)
execute_process(COMMAND ${NODE} ${SCRIPT} ${CLIENT_DIR} ${SERVER} ${FOLDER}/container ${FOLDER}/data ${uuid}
  RESULT_VARIABLE client_result)
if(NOT client_result EQUAL 0)
  message(FATAL_ERROR "the MCP client found a fault (exit ${client_result})")
endif()
