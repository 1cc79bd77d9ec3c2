// The box walker under m4a_check, over an open descriptor (the fuzz target
// feeds it memory files).
#pragma once

#include <cstdint>
#include <expected>
#include <string>

namespace norv {

// The walker's message on refusal.
std::expected<void, std::string> mp4_check_boxes(int fd, std::uint64_t file_size);

}  // namespace norv
