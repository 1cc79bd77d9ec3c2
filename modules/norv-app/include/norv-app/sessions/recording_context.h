// Context added to a running meeting recording: files and texts staged in
// the recording folder with their offset into the recording, and the short
// "context captured" notice of the recorder window.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "brund-support/runtime.h"

namespace norv {

class AppState;

inline constexpr std::chrono::seconds context_notice_duration{2};

// Stages the files (each copied into the recording folder); nothing, or the
// message shown to the user. Without a running recording: "Start a meeting
// recording before adding context.", and nothing is written.
std::optional<std::string> attach_context_files_to_recording(const std::shared_ptr<AppState>& state,
                                                             std::span<const std::filesystem::path> files);
std::optional<std::string> attach_context_text_to_recording(const std::shared_ptr<AppState>& state,
                                                            std::string_view text);

// Counts the capture, shows its title and clears it after two seconds
// unless a newer capture has replaced it.
void note_captured_context(const std::shared_ptr<AppState>& state, std::string title);
brund::Task<void> context_notice_autoclear(std::shared_ptr<AppState> state, std::uint64_t notice,
                                           std::chrono::steady_clock::time_point until);

}  // namespace norv
