# The speech runtime is not packaged by Debian: scripts/fetch-speech-runtime
# brings the pinned sherpa-onnx C library (with its onnxruntime) and the
# Silero voice model from npm into a folder of the build, shared by the
# build configurations. The libraries are linked with an rpath to that folder.
set(NORV_THIRD_PARTY_DIR ${CMAKE_SOURCE_DIR}/build/third_party
  CACHE PATH "Folder of the fetched speech runtime")

string(TIMESTAMP fetch_started "%s")
execute_process(
  COMMAND ${CMAKE_SOURCE_DIR}/scripts/fetch-speech-runtime ${NORV_THIRD_PARTY_DIR}
  RESULT_VARIABLE fetch_result)
if(NOT fetch_result EQUAL 0)
  message(FATAL_ERROR "could not fetch the speech runtime into ${NORV_THIRD_PARTY_DIR}")
endif()
norv_step_took("the speech runtime (scripts/fetch-speech-runtime)" ${fetch_started})

set(sherpa_dir ${NORV_THIRD_PARTY_DIR}/sherpa-onnx-linux-x64)
find_library(NORV_ONNXRUNTIME_LIBRARY onnxruntime PATHS ${sherpa_dir} NO_DEFAULT_PATH REQUIRED)
find_library(NORV_SHERPA_ONNX_C_LIBRARY sherpa-onnx-c-api PATHS ${sherpa_dir} NO_DEFAULT_PATH REQUIRED)

add_library(sherpa-onnx::onnxruntime SHARED IMPORTED)
set_target_properties(sherpa-onnx::onnxruntime PROPERTIES
  IMPORTED_LOCATION ${NORV_ONNXRUNTIME_LIBRARY}
  IMPORTED_SONAME libonnxruntime.so)

# No header ships with the library; the declarations are our own (norv-asr).
# CMake gives the programs linking it the rpath of its folder, and replaces
# that with their INSTALL_RPATH when it installs them (cmake/NorvInstall.cmake).
add_library(sherpa-onnx::c-api SHARED IMPORTED)
set_target_properties(sherpa-onnx::c-api PROPERTIES
  IMPORTED_LOCATION ${NORV_SHERPA_ONNX_C_LIBRARY}
  IMPORTED_SONAME libsherpa-onnx-c-api.so
  INTERFACE_LINK_LIBRARIES sherpa-onnx::onnxruntime)

set(NORV_SILERO_VAD_MODEL ${NORV_THIRD_PARTY_DIR}/silero-vad/dist/silero_vad.onnx)
