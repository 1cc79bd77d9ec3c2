// The suite publisher over a real container: meetings, tasks and decisions
// written by norv-brund into norv's projection store, the project tree and a
// meeting's project read from the suite's core store, and the meeting
// recaps in the container's recaps folder.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "brund-support/env.h"
#include "norv-app/state/services.h"

namespace norv {

class AppState;

// One per program; it keeps the fingerprint of the task list last
// published, so an unchanged list is not written again.
std::shared_ptr<SuitePublisher> make_suite_publisher(const brund::Env& env, std::filesystem::path container);

// Whether the container holds the recap file of the meeting's uuid.
bool suite_recap_exists(const AppState& state, std::string_view meeting_uuid);

// Writes the meeting's Markdown recap into the container (the meeting's
// uuid names the file); the reason when the meeting cannot be read or the
// file not written.
std::expected<void, std::string> suite_recap_write(AppState& state, std::int64_t meeting_id);

}  // namespace norv
