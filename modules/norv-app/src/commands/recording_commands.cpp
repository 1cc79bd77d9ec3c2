// The record buttons' commands, and the save of a screenshot the user drew on
// in the meeting detail.
#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "brund-support/atomic_file.h"
#include "command_call.h"
#include "norv-app/sessions/recording.h"
#include "norv-app/sessions/screenshot_files.h"
#include "norv-app/state/app_state.h"
#include "norv-app/state/events.h"
#include "norv-app/state/localize.h"
#include "norv-app/state/snapshot.h"
#include "norv-storage/repo_context.h"

namespace norv::commands {

namespace {

constexpr std::string_view png_data_prefix = "data:image/png;base64,";

// An annotated screenshot is a few megabytes, of a large display a few tens; the limit keeps a runaway page
// from making the program hold and write an arbitrary amount.
constexpr std::size_t max_annotation_bytes = std::size_t{32} << 20;
constexpr std::size_t max_annotation_text = (max_annotation_bytes + 2) / 3 * 4;

constexpr std::array<std::int8_t, 256> base64_values() {
    std::array<std::int8_t, 256> values{};
    values.fill(-1);
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < alphabet.size(); ++i)
        values[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    return values;
}

// Standard base64 with the padding it must have and nothing after it; the
// bits a short last group leaves over must be zero.
std::expected<std::string, std::string> decode_standard_base64(std::string_view text) {
    static constexpr auto values = base64_values();
    std::size_t data_end = text.size();
    while (data_end > 0 && text[data_end - 1] == '=') --data_end;
    for (std::size_t i = 0; i < data_end; ++i) {
        if (values[static_cast<unsigned char>(text[i])] < 0)
            return std::unexpected(
                fmt::format("Invalid symbol {}, offset {}.", static_cast<unsigned char>(text[i]), i));
    }
    if (data_end % 4 == 1) return std::unexpected(fmt::format("Invalid input length: {}", data_end));
    const std::size_t padding = text.size() - data_end;
    if (padding != (4 - data_end % 4) % 4) return std::unexpected(std::string("Invalid padding"));
    std::string out;
    out.reserve(data_end / 4 * 3 + 2);
    std::uint32_t group = 0;
    int bits = 0;
    for (std::size_t i = 0; i < data_end; ++i) {
        group = (group << 6) | static_cast<std::uint32_t>(values[static_cast<unsigned char>(text[i])]);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((group >> bits) & 0xFF));
        }
    }
    if (bits > 0 && (group & ((1u << bits) - 1)) != 0)
        return std::unexpected(fmt::format("Invalid last symbol {}, offset {}.",
                                           static_cast<unsigned char>(text[data_end - 1]), data_end - 1));
    return out;
}

// Written beside the screenshot as "<name>.png.tmp" and renamed over it, so
// the file is whole or as it was. A staging file left by a failure is removed.
std::expected<void, brund::IoError> replace_screenshot_file(const std::filesystem::path& file,
                                                            std::string_view bytes) {
    auto staged = brund::FileReplacement::prepare(file, bytes, brund::Durability::Flushed,
                                                  brund::FileAccess::OwnerOnly, brund::TempName::Fixed);
    std::filesystem::path staging = file;
    staging += ".tmp";
    std::error_code ignored;
    if (!staged) {
        std::filesystem::remove(staging, ignored);
        return std::unexpected(std::move(staged.error()));
    }
    if (auto renamed = staged->commit(); !renamed) {
        std::filesystem::remove(staging, ignored);
        return std::unexpected(std::move(renamed.error()));
    }
    return {};
}

}  // namespace

brund::Task<CommandAnswer> start_recording(CommandCall call) {
    start_meeting_recording(call.state);
    co_return null_answer();
}

brund::Task<CommandAnswer> toggle_recording(CommandCall call) {
    const RecordingState recording = call.state->lock_status()->recording.state;
    switch (recording) {
        case RecordingState::Idle:
            start_meeting_recording(call.state);
            break;
        case RecordingState::Recording:
            stop_meeting_recording(call.state);
            break;
        case RecordingState::Stopping:
            // A second press while the recording is being finished.
            break;
    }
    co_return null_answer();
}

brund::Task<CommandAnswer> save_screenshot_annotation(CommandCall call) {
    const std::int64_t meeting_id = call.arg<std::int64_t>("meetingId");
    const std::int64_t screenshot_id = call.arg<std::int64_t>("screenshotId");
    AppState& state = *call.state;
    auto listed = list_screenshot_files(state.db, meeting_id);
    if (!listed) co_return std::unexpected(listed.error().message());
    const std::filesystem::path* file = nullptr;
    for (const auto& [screenshot, path] : *listed) {
        if (screenshot.id == screenshot_id) file = &path;
    }
    if (!file) co_return std::unexpected(localize("The screenshot is no longer available."));

    std::string_view text = call.arg<std::string>("pngBase64");
    while (text.starts_with(png_data_prefix)) text.remove_prefix(png_data_prefix.size());
    if (text.size() > max_annotation_text) co_return std::unexpected(localize("The image is too large."));
    auto bytes = decode_standard_base64(text);
    if (!bytes) co_return std::unexpected(std::move(bytes.error()));
    if (!has_png_signature(*bytes)) co_return std::unexpected(std::string("Invalid PNG data."));

    if (auto written = replace_screenshot_file(*file, *bytes); !written)
        co_return std::unexpected(
            localize("Could not save screenshots: %@", {written.error().display_text()}));
    refresh_meetings(state);
    emit_meeting_changed(state, meeting_id);
    co_return null_answer();
}

}  // namespace norv::commands
