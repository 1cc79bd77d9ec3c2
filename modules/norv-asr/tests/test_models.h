// The models and the check program of the speech unit tests, from the paths
// the build passes, and the rate the models take.
#pragma once

#include <cstddef>
#include <filesystem>

namespace norv::test {

inline const std::filesystem::path parakeet_model = NORV_TEST_PARAKEET_MODEL;
inline const std::filesystem::path whisper_model = NORV_TEST_WHISPER_MODEL;
inline const std::filesystem::path streaming_model = NORV_TEST_STREAMING_MODEL_DIR;
inline const std::filesystem::path spoken_model = NORV_TEST_SPOKEN_MODEL_DIR;
inline const std::filesystem::path silero_model = NORV_TEST_SILERO_VAD_MODEL;
inline const std::filesystem::path segmentation_model = NORV_TEST_SEGMENTATION_MODEL;
inline const std::filesystem::path embedding_model = NORV_TEST_EMBEDDING_MODEL;
inline const std::filesystem::path check_program = NORV_TEST_MODEL_CHECK_PROGRAM;
inline constexpr std::size_t rate = 16000;

}  // namespace norv::test
