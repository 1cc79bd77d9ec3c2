# The spoken test model: a small transducer in the Parakeet layout, trained
# from synthetic speech by tools/test-model/spoken_model.py. Training takes
# most of an hour, so the model is committed (tests/assets/spoken-model) with
# a manifest that records the hash of the scripts that made it; the test
# norv.spoken_model_asset fails when the scripts changed and the model was not
# made again (tools/test-model/make). It is a test asset only, never
# installed nor part of the model catalogue.
set(NORV_TEST_SPOKEN_MODEL_DIR ${CMAKE_SOURCE_DIR}/tests/assets/spoken-model)

# What the speech tests depend on; the committed model needs no making.
add_custom_target(norv-test-spoken-model)

add_test(NAME norv.spoken_model_asset COMMAND ${CMAKE_COMMAND}
  -DSCRIPTS=${CMAKE_SOURCE_DIR}/tools/test-model
  -DASSET=${NORV_TEST_SPOKEN_MODEL_DIR}
  -P ${CMAKE_SOURCE_DIR}/cmake/NorvCheckSpokenModel.cmake)
