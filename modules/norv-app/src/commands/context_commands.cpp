// The synchronous commands that add context to the running recording or to
// a finished meeting (dropped files, the clipboard, typed text), finish the
// screenshot editor and choose a finished meeting's participants. Adding
// several things never stops at the first failure: what could be added
// stays, and the answer names the first failure only.
#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "command_call.h"
#include "norv-app/processing/meeting_context.h"
#include "norv-app/processing/speaker_recompute.h"
#include "norv-app/sessions/recording_context.h"
#include "norv-app/sessions/recording_screenshots.h"
#include "norv-app/shell/command_support.h"
#include "norv-app/shell/file_drops.h"
#include "norv-app/state/app_state.h"
#include "norv-app/state/dictation_state.h"
#include "norv-app/state/events.h"
#include "norv-app/state/localize.h"
#include "norv-app/state/snapshot.h"
#include "norv-core/context_staging.h"
#include "norv-storage/repo_read.h"

namespace norv {

namespace fs = std::filesystem;

namespace context_commands {

// The first failure of a run of additions; later ones are dropped.
struct FirstFailure {
    std::optional<std::string> text;
    void note(std::optional<std::string> failure) {
        if (!text && failure) text = std::move(failure);
    }
    // Consumes the object, hence the && and the std::move at each call: the kept text is moved out
    // into the answer. Without a failure the answer is null.
    CommandAnswer answer() && {
        if (text) return std::unexpected(std::move(*text));
        return null_answer();
    }
};

// What the clipboard holds as context: none when it holds no text or
// cannot be read.
std::vector<ClipboardContextItem> read_clipboard_context(const AppState& state) {
    const DesktopHooks hooks = desktop_hooks(state);
    // A missing clipboard hook is treated like an empty clipboard; the callers turn the empty list
    // into their own error.
    if (!hooks.clipboard) return {};
    auto text = hooks.clipboard->get_text();
    if (!text) return {};
    return clipboard_items_from_text(*text);
}

// Stages the item in the meeting's folder first, then attaches what was staged to the meeting; the
// second step needs the result of the first. Returns no value on success and the failure's text
// otherwise, ready for FirstFailure.
std::optional<std::string> add_to_finished_meeting(AppState& state, const fs::path& folder,
                                                   std::int64_t meeting_id, std::int64_t timestamp_ms,
                                                   const ClipboardContextItem& input) {
    auto staged =
        std::holds_alternative<ClipboardFileItem>(input)
            ? add_context_files(folder, std::get<ClipboardFileItem>(input).path, timestamp_ms, "user")
            : add_context_text(folder, std::get<ClipboardTextItem>(input).text, timestamp_ms, "user");
    if (!staged) return localize("Could not add meeting context: %@", {staged.error().message()});
    auto stored = attach_context_to_finished_meeting(state, {meeting_id, folder}, *staged);
    if (!stored) return std::move(stored.error());
    return std::nullopt;
}

// Adds the inputs to a finished meeting's folder and database, in order;
// the meeting list is read again and the change announced in every case,
// so what was stored before a failure shows at once.
CommandAnswer add_finished_meeting_context(AppState& state, std::int64_t meeting_id,
                                           const std::vector<ClipboardContextItem>& inputs) {
    // Two layers: the read itself may fail, or it may succeed and find no such meeting. The checks
    // come before the first addition, so a refusal here adds nothing and announces nothing.
    auto meeting = fetch_meeting(state.db, meeting_id);
    if (!meeting) return std::unexpected(meeting.error().message());
    if (!*meeting) return std::unexpected(localize("This meeting no longer exists."));
    const std::optional<std::string> folder = existing_recording_folder(**meeting);
    if (!folder) return std::unexpected(localize("This meeting has no folder for attachments."));
    // Context added afterwards is placed at the meeting's end, in milliseconds: 95 seconds give
    // 95000. A missing or negative duration gives 0.
    const std::int64_t timestamp_ms =
        std::max<std::int64_t>((*meeting)->duration_seconds.value_or(0), 0) * 1000;
    FirstFailure failure;
    for (const auto& input : inputs) {
        failure.note(add_to_finished_meeting(state, *folder, meeting_id, timestamp_ms, input));
    }
    refresh_meetings(state);
    emit_meeting_changed(state, meeting_id);
    return std::move(failure).answer();
}

// Standard base64 with canonical padding and no stray bits; the errors are
// the texts the editor shows as they are.
std::expected<std::string, std::string> decode_base64(std::string_view text) {
    static constexpr std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // A symbol's six-bit value is its place in the alphabet: A is 0, a is 26, / is 63. The pad
    // sign and everything else outside the alphabet give -1.
    auto value_of = [](char c) -> int {
        const std::size_t at = alphabet.find(c);
        return at == std::string_view::npos ? -1 : static_cast<int>(at);
    };
    auto invalid_symbol = [](std::size_t offset, unsigned char byte) {
        return std::unexpected(fmt::format("Invalid symbol {}, offset {}.", byte, offset));
    };
    // Without a pad sign find returns npos, the largest value, and min turns it into the full
    // length.
    const std::size_t symbols = std::min(text.find('='), text.size());
    for (std::size_t i = 0; i < symbols; ++i) {
        if (value_of(text[i]) < 0) return invalid_symbol(i, static_cast<unsigned char>(text[i]));
    }
    // After the first pad only pads may follow: TQ=a is refused with symbol 97 at offset 3.
    for (std::size_t i = symbols; i < text.size(); ++i) {
        if (text[i] != '=') return invalid_symbol(i, static_cast<unsigned char>(text[i]));
    }
    // One symbol over a multiple of four carries six bits, too few for a byte, so no padding could
    // complete it: TWFuT is refused with length 5.
    const std::size_t remainder = symbols % 4;
    if (remainder == 1) return std::unexpected(fmt::format("Invalid input length: {}", symbols));
    const std::size_t pads = text.size() - symbols;
    // A pad where a quad needs its first two symbols is a symbol out of place.
    if (pads > 0 && remainder < 2) return invalid_symbol(symbols, '=');
    // Two symbols left over need two pads and three need one, so TQ== and TWE= pass. TQ alone has
    // no pads where two are due and is refused.
    const std::size_t canonical_pads = remainder == 0 ? 0 : 4 - remainder;
    if (pads != canonical_pads) return std::unexpected(std::string("Invalid padding"));
    std::string out;
    // Large enough for any remainder: seven symbols give five bytes, and 7 / 4 * 3 + 2 is 5.
    out.reserve(symbols / 4 * 3 + 2);
    std::uint32_t bits = 0;
    int held = 0;
    for (std::size_t i = 0; i < symbols; ++i) {
        // The oldest bits run off the top of the 32-bit value, which does no harm, as at most 12
        // are held at a time. For TWFu, T is 19 and W is 22, so bits is 1238 with 12 held; shifted
        // right by 4 that is 77, the byte M.
        bits = (bits << 6) | static_cast<std::uint32_t>(value_of(text[i]));
        held += 6;
        if (held >= 8) {
            held -= 8;
            out += static_cast<char>((bits >> held) & 0xFF);
        }
    }
    // The bits left after the last byte must be zero, or two texts would decode to the same bytes.
    // TQ== leaves four zero bits; in TR== the R is 17, which leaves 0001, and the error names
    // symbol 82 at offset 1.
    if (held > 0 && (bits & ((1u << held) - 1)) != 0) {
        return std::unexpected(fmt::format("Invalid last symbol {}, offset {}.",
                                           static_cast<unsigned char>(text[symbols - 1]), symbols - 1));
    }
    return out;
}

}  // namespace context_commands

namespace commands {

namespace cc = context_commands;

// Without pngBase64 the save is called with no image. The text is decoded first and the editor
// closed last, so after bad base64 or a failed save the editor is not closed and the page gets the
// error.
CommandAnswer finish_screenshot_edit(CommandCall& call) {
    std::optional<std::string> edited;
    if (const std::string* given = call.args.find<std::string>("pngBase64")) {
        constexpr std::string_view prefix = "data:image/png;base64,";
        // The data URL prefix is removed as often as it is repeated; bare base64 has none and is
        // decoded as it is.
        std::string_view text = *given;
        while (text.starts_with(prefix)) text.remove_prefix(prefix.size());
        auto decoded = cc::decode_base64(text);
        if (!decoded) return std::unexpected(std::move(decoded.error()));
        edited = std::move(*decoded);
    }
    auto saved = save_screenshot_edit(*call.state, std::move(edited));
    if (!saved) return std::unexpected(std::move(saved.error()));
    close_screenshot_editor(*call.state);
    return null_answer();
}

CommandAnswer add_meeting_context_files(CommandCall& call) {
    auto files = dropped_files(*call.drops, call.arg<std::string>("dropId"));
    if (!files) return std::unexpected(std::move(files.error()));
    cc::FirstFailure failure;
    for (const fs::path& file : *files) {
        // One file to a call, so a file that fails does not keep the next ones from being added.
        failure.note(attach_context_files_to_recording(call.state, std::span<const fs::path>(&file, 1)));
    }
    return std::move(failure).answer();
}

CommandAnswer add_meeting_context_from_clipboard(CommandCall& call) {
    const auto inputs = cc::read_clipboard_context(*call.state);
    if (inputs.empty()) return std::unexpected(localize(clipboard_context_missing));
    cc::FirstFailure failure;
    for (const auto& input : inputs) {
        if (const auto* file = std::get_if<ClipboardFileItem>(&input)) {
            // The span below points at this local, which therefore has to outlive the call.
            const fs::path path = file->path;
            failure.note(attach_context_files_to_recording(call.state, std::span<const fs::path>(&path, 1)));
        } else {
            failure.note(
                attach_context_text_to_recording(call.state, std::get<ClipboardTextItem>(input).text));
        }
    }
    return std::move(failure).answer();
}

CommandAnswer add_finished_meeting_context_text(CommandCall& call) {
    // Typed text becomes a single clipboard item, so that both finished-meeting commands here
    // share the same checks and the same refresh.
    const std::vector<ClipboardContextItem> inputs = {ClipboardTextItem{call.arg<std::string>("text")}};
    return cc::add_finished_meeting_context(*call.state, call.arg<std::int64_t>("meetingId"), inputs);
}

CommandAnswer add_finished_meeting_context_from_clipboard(CommandCall& call) {
    const auto inputs = cc::read_clipboard_context(*call.state);
    if (inputs.empty()) return std::unexpected(localize(clipboard_context_missing));
    return cc::add_finished_meeting_context(*call.state, call.arg<std::int64_t>("meetingId"), inputs);
}

// A null answer means that the recompute was started; whatever kept it from starting is the error.
CommandAnswer apply_meeting_participants(CommandCall& call) {
    auto started = start_speaker_recompute(call.state, call.arg<std::int64_t>("meetingId"),
                                           call.arg<std::vector<std::int64_t>>("personIds"),
                                           call.arg<std::vector<std::string>>("newNames"));
    if (!started) return std::unexpected(std::move(started.error().message));
    return null_answer();
}

}  // namespace commands

}  // namespace norv
