// The block reader under wav_read and read_wav_16k.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>

#include "norv-asr/asr_error.h"

namespace norv {

// Opens and checks `path` as wav_read does, calls `start` once with the rate
// and the frame count (an error it gives ends the read), then `block` with
// the mono samples in order, a block at a time.
std::expected<void, AsrError> wav_read_mono(
    const std::filesystem::path& path,
    const std::function<std::optional<AsrError>(std::uint32_t rate, std::uint64_t frames)>& start,
    const std::function<void(std::span<const float>)>& block);

}  // namespace norv
