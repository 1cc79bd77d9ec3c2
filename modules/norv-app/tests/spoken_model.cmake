# The dictation that runs end to end on the real engine with the spoken test
# model, its microphone playing espeak-ng speech.
if(TARGET norv-app-integration-tests)
  target_include_directories(norv-app-integration-tests PRIVATE
    ${CMAKE_CURRENT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/modules/norv-asr/tests)
  add_dependencies(norv-app-integration-tests norv-model-check norv-test-spoken-model)
  target_compile_definitions(norv-app-integration-tests PRIVATE
    NORV_TEST_DICTATION_SILERO_VAD_MODEL="${NORV_SILERO_VAD_MODEL}"
    NORV_TEST_DICTATION_MODEL_CHECK_PROGRAM="$<TARGET_FILE:norv-model-check>"
    NORV_TEST_DICTATION_SPOKEN_MODEL_DIR="${NORV_TEST_SPOKEN_MODEL_DIR}")
endif()
