/*
 * Renders a meeting as a Markdown document, either as a string or as a file with its screenshots
 * copied beside it. Both ways run through render(), which lays out title, summary, action items
 * and transcript and asks a callback for each screenshot's line. The string form passes a callback
 * that gives a text placeholder; the file form passes one that copies the image and returns a link
 * to it. The document is written after the copies, so its links point at files already in place.
 */
#include "norv-export/markdown.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <ctime>
#include <functional>
#include <system_error>
#include <variant>

#include "brund-support/atomic_file.h"
#include "brund-support/text.h"
#include "norv-core/media_layout.h"
#include "norv-core/time_text.h"
#include "norv-core/transcript_order.h"
#include "speaker_name.h"
#include "wall_time.h"

namespace norv {

namespace fs = std::filesystem;

namespace {

// Formats a context item as one quoted line: time, source and optional sender in bold, then its
// content.
std::string context_line(const MeetingContextItem& item) {
    std::vector<std::string_view> parts;
    // Text, link and path are taken in this order, and a value equal to an earlier one is dropped,
    // so an item whose text is just its link shows it once.
    for (const auto* part : {&item.text, &item.link_url, &item.relative_path}) {
        if (part->has_value() && std::ranges::find(parts, std::string_view(**part)) == parts.end())
            parts.emplace_back(**part);
    }
    std::string body;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) body += " \u00b7 ";
        body += parts[i];
    }
    const std::string sender = item.sender ? fmt::format(" \u00b7 {}", *item.sender) : std::string();
    return fmt::format("> **{} \u00b7 {}{}** \u2014 {}\n", format_entry_time(item.timestamp_ms), item.source,
                       sender, body);
}

// A screenshot's line of the document; the file export links a copy.
using ScreenshotLine = std::function<std::expected<std::string, brund::IoError>(const MeetingScreenshot&)>;

// Builds the document in memory and stops at the first error from `screenshot_line`. The summary
// heading appears even without a summary, with "_none_" below it, while empty action items or an
// empty transcript lose their heading too.
std::expected<std::string, brund::IoError> render(const MeetingExport& meeting, const ExportDateStyle& style,
                                                  const ScreenshotLine& screenshot_line) {
    std::string out = fmt::format("# {}\n{}\n", meeting.meeting.title,
                                  format_meeting_date(meeting.meeting.started_at, style));
    out += fmt::format("\n## Summary\n{}\n",
                       meeting.summary ? meeting.summary->markdown : std::string("_none_"));
    if (!meeting.action_items.empty()) {
        out += "\n## Action Items\n";
        for (const ActionItem& item : meeting.action_items) {
            out += fmt::format("- {} {}{}{}\n", item.done ? "[x]" : "[ ]",
                               item.kind == ActionItemKind::Decision ? "Decision: " : "", item.text,
                               item.assignee ? fmt::format(" (@{})", *item.assignee) : std::string());
        }
    }
    // Merges segments, screenshots and context items into one display order; the screenshot
    // callback is called in that order, on which the numbering of the copies depends.
    const auto entries = display_transcript(meeting.segments, meeting.screenshots, meeting.context_items);
    if (entries.empty()) return out;
    out += "\n## Transcript\n";
    for (const TranscriptEntry& entry : entries) {
        if (const auto* segment = std::get_if<TranscriptSegment>(&entry)) {
            out += fmt::format("**{}**: {}\n", export_speaker_name(meeting, segment->speaker_label),
                               segment->text);
        } else if (const auto* shot = std::get_if<MeetingScreenshot>(&entry)) {
            auto line = screenshot_line(*shot);
            if (!line) return std::unexpected(std::move(line.error()));
            out += *line;
            out += '\n';
        } else {
            // Neither a segment nor a screenshot, so it is taken as a context item; std::get would
            // throw for a further kind of entry. context_line() ends its own line, unlike the
            // screenshot lines.
            out += context_line(std::get<MeetingContextItem>(entry));
        }
    }
    return out;
}

std::string screenshot_text(const MeetingScreenshot& shot) {
    return fmt::format("[Screenshot at {}]", format_entry_time(shot.timestamp_ms));
}

// The target's name without its last extension; "Meeting" when it has no
// name or the name is not UTF-8.
std::string target_stem(const fs::path& target) {
    const std::string stem = target.stem().native();
    if (stem.empty() || !brund::is_utf8(stem)) return "Meeting";
    return stem;
}

}  // namespace

std::string format_meeting_date(brund::UtcTime started_at, const ExportDateStyle& style) {
    const WallTime t = wall_time(started_at, style);
    if (style.german)
        return fmt::format("{:02}.{:02}.{}, {:02}:{:02}", t.day, t.month, t.year, t.hour, t.minute);
    static constexpr std::array<std::string_view, 12> months{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Hours 0 and 12 both leave remainder 0 and are shown as 12, so 00:05 reads "12:05 AM" and
    // 13:05 reads "1:05 PM".
    const int hour12 = t.hour % 12 == 0 ? 12 : t.hour % 12;
    return fmt::format("{} {}, {} at {}:{:02} {}", months[static_cast<std::size_t>(t.month - 1)], t.day,
                       t.year, hour12, t.minute, t.hour < 12 ? "AM" : "PM");
}

// Minutes run on past 59 instead of turning into hours: 3,725,000 ms gives "62:05". Negative
// offsets are shown as "00:00".
std::string format_entry_time(std::int64_t offset_ms) {
    const std::int64_t m = std::max<std::int64_t>(offset_ms, 0);
    return fmt::format("{:02}:{:02}", m / 60000, (m / 1000) % 60);
}

// Leaves ASCII letters, digits and "-._~" as they are and writes each other byte as "%" and two
// hex digits. A space becomes "%20", and "é", two bytes in UTF-8, becomes "%C3%A9".
std::string percent_encode_component(std::string_view text) {
    std::string out;
    for (const char c : text) {
        // char may be signed; without the cast, bytes from 0x80 up could be negative and would not
        // format as two hex digits.
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
            c == '-' || c == '.' || c == '_' || c == '~') {
            out += c;
        } else {
            out += fmt::format("%{:02X}", byte);
        }
    }
    return out;
}

std::string render_meeting_markdown(const MeetingExport& meeting, const ExportDateStyle& style) {
    // The text lines cannot fail, so neither can the render.
    return *render(meeting, style,
                   [](const MeetingScreenshot& shot) -> std::expected<std::string, brund::IoError> {
                       return screenshot_text(shot);
                   });
}

// Writes the document to `target` and the images into a sibling folder, "notes-assets" for
// "notes.md". A screenshot that cannot be found or read becomes a text line and the export goes
// on; failing to create the folder or write a copy ends it before the document is written.
std::expected<void, brund::IoError> markdown_export(const MeetingExport& meeting,
                                                    const std::optional<fs::path>& recording_folder,
                                                    const fs::path& target, const ExportDateStyle& style) {
    const std::string assets_name = target_stem(target) + "-assets";
    const fs::path assets = target.parent_path() / assets_name;
    // The link needs the encoded name, as a space or parenthesis would break the Markdown target,
    // while the folder on disk keeps the plain one.
    const std::string assets_link = percent_encode_component(assets_name);
    int number = 0;
    auto document = render(
        meeting, style, [&](const MeetingScreenshot& shot) -> std::expected<std::string, brund::IoError> {
            // Every screenshot takes its number, copied or not, so the names
            // stay the same from one export to the next.
            const int own = ++number;
            std::optional<fs::path> source;
            if (recording_folder) {
                // Without a recording folder, or when the path cannot be joined to it, `source`
                // stays empty and the placeholder is used.
                if (auto joined = join_asset_path(*recording_folder, shot.relative_path)) source = *joined;
            }
            if (!source) {
                spdlog::warn("markdown export: screenshot {} has no source", shot.relative_path);
                return screenshot_text(shot);
            }
            auto bytes = brund::read_file(*source);
            if (!bytes) {
                spdlog::warn("markdown export: screenshot {} unreadable: {}", shot.relative_path,
                             bytes.error().message());
                return screenshot_text(shot);
            }
            std::error_code ec;
            // Reached once an image has been read, so an export with no readable screenshot
            // creates no assets folder. Repeating the call for later images is no error when the
            // folder exists.
            fs::create_directories(assets, ec);
            if (ec) return std::unexpected(brund::IoError::from_error_code(ec, "create " + assets.string()));
            // If the second of three screenshots is unreadable, the copies are screenshot-0001.png
            // and screenshot-0003.png.
            const std::string copy = fmt::format("screenshot-{:04}.png", own);
            if (auto written = brund::write_file_atomic(assets / copy, *bytes); !written)
                return std::unexpected(std::move(written.error()));
            return fmt::format("![Screenshot at {}]({}/{})", format_entry_time(shot.timestamp_ms),
                               assets_link, copy);
        });
    if (!document) return std::unexpected(std::move(document.error()));
    return brund::write_file_atomic(target, *document);
}

}  // namespace norv
