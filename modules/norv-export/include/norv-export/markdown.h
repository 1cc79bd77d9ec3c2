// A meeting as one Markdown document: title, date line, summary, action
// items and the transcript with its screenshots and context items in time
// order. Texts are English; only the date line follows the German style.
// Nothing here keeps state; every function may be called from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "brund-support/io_error.h"
#include "brund-support/time.h"
#include "norv-export/meeting_export.h"

namespace norv {

struct ExportDateStyle {
    // Seconds east of UTC; absent: the computer's local zone with its
    // daylight-saving rules at the printed instant.
    std::optional<std::int32_t> utc_offset_seconds;
    bool german = false;
};

// "05.03.2025, 14:07" when german, else "Mar 5, 2025 at 2:07 PM". Where the
// local zone cannot be read, the time is printed in UTC.
std::string format_meeting_date(brund::UtcTime started_at, const ExportDateStyle& style);

// "MM:SS" of a transcript offset; minutes do not wrap, negatives read 00:00.
std::string format_entry_time(std::int64_t offset_ms);

// The document, screenshots as "[Screenshot at MM:SS]" lines. No text of the
// meeting is escaped.
std::string render_meeting_markdown(const MeetingExport& meeting, const ExportDateStyle& style);

// Writes the document to `target` (replaced in one step, so a reader never
// finds half a document) and copies each screenshot that can be read from
// `recording_folder` into "<target stem>-assets/screenshot-NNNN.png" beside
// it, linking the copy as an image; a screenshot without a readable source
// stays a text line and is logged. The first failure to create the assets
// folder or to write a file ends the export with its error; copies written
// before it stay.
std::expected<void, brund::IoError> markdown_export(
    const MeetingExport& meeting, const std::optional<std::filesystem::path>& recording_folder,
    const std::filesystem::path& target, const ExportDateStyle& style);

// Every byte other than ASCII letters, digits and "-._~" as "%XX".
std::string percent_encode_component(std::string_view text);

}  // namespace norv
