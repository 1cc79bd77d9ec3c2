# Test assets that take minutes to make (the spoken test model is trained from
# synthetic speech) are made once per machine and kept outside the source and
# build trees, in a folder named by the hash of their generator: every build
# folder and worktree shares them, and a changed generator makes a new folder.
# They are test assets only, never installed nor part of the model catalogue.
set(NORV_TEST_ASSET_CACHE "" CACHE PATH
  "Folder of test assets made once per machine (default: the user's cache folder/norv-test-assets)")
if(NORV_TEST_ASSET_CACHE)
  set(norv_test_asset_root ${NORV_TEST_ASSET_CACHE})
elseif(NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
  set(norv_test_asset_root $ENV{XDG_CACHE_HOME}/norv-test-assets)
else()
  set(norv_test_asset_root $ENV{HOME}/.cache/norv-test-assets)
endif()

# The trained transducer in the Parakeet layout, in a folder named by the hash
# of the scripts in tools/test-model. The target runs on every build and
# returns at once when the folder is complete; the files are no build outputs,
# so cleaning a build folder never deletes them.
file(GLOB norv_spoken_model_sources LIST_DIRECTORIES false ${CMAKE_SOURCE_DIR}/tools/test-model/*.py)
list(SORT norv_spoken_model_sources)
set(norv_spoken_model_hashes "")
foreach(source ${norv_spoken_model_sources})
  file(SHA256 ${source} source_hash)
  get_filename_component(source_name ${source} NAME)
  string(APPEND norv_spoken_model_hashes "${source_name} ${source_hash}\n")
endforeach()
string(SHA256 norv_spoken_model_hash "${norv_spoken_model_hashes}")
string(SUBSTRING ${norv_spoken_model_hash} 0 16 norv_spoken_model_hash)
set(NORV_TEST_SPOKEN_MODEL_DIR ${norv_test_asset_root}/${norv_spoken_model_hash})

add_custom_target(norv-test-spoken-model
  COMMAND ${CMAKE_COMMAND} -DPYTHON=/usr/bin/python3
    -DSCRIPT=${CMAKE_SOURCE_DIR}/tools/test-model/spoken_model.py
    -DFOLDER=${NORV_TEST_SPOKEN_MODEL_DIR}
    -P ${CMAKE_SOURCE_DIR}/cmake/NorvMakeTestAsset.cmake
  COMMENT "The spoken test model in ${NORV_TEST_SPOKEN_MODEL_DIR} (trained once per machine)"
  USES_TERMINAL)
