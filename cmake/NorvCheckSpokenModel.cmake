# cmake -DSCRIPTS=<tools/test-model> -DASSET=<tests/assets/spoken-model> -P NorvCheckSpokenModel.cmake
#
# Fails unless the committed spoken model was made by the scripts as they are:
# the manifest's scripts_sha256 is the sha256 of "name sha256" lines of the
# *.py files in SCRIPTS, sorted by name (as spoken_model.py writes it).
file(GLOB sources LIST_DIRECTORIES false ${SCRIPTS}/*.py)
list(SORT sources)
set(lines "")
foreach(source ${sources})
  file(SHA256 ${source} source_hash)
  get_filename_component(source_name ${source} NAME)
  string(APPEND lines "${source_name} ${source_hash}\n")
endforeach()
string(SHA256 current "${lines}")

foreach(file encoder.int8.onnx decoder.int8.onnx joiner.int8.onnx tokens.txt manifest.json)
  if(NOT EXISTS ${ASSET}/${file})
    message(FATAL_ERROR "${ASSET}/${file} is missing: run tools/test-model/make to make the spoken model")
  endif()
endforeach()
file(READ ${ASSET}/manifest.json manifest)
string(JSON made ERROR_VARIABLE json_error GET "${manifest}" scripts_sha256)
if(json_error)
  message(FATAL_ERROR "${ASSET}/manifest.json has no scripts_sha256 (${json_error}): "
    "run tools/test-model/make to make the spoken model again")
endif()
if(NOT made STREQUAL current)
  message(FATAL_ERROR "${SCRIPTS} changed since ${ASSET} was made (scripts ${current}, model made by ${made}): "
    "run tools/test-model/make to train the spoken model again and commit it")
endif()
string(JSON wer GET "${manifest}" held_out_wer)
message(STATUS "the spoken model matches ${SCRIPTS} (held-out word error rate ${wer})")
