#include "norv-app/processing/package_export.h"

#include <fmt/format.h>

#include "brund-json/json.h"
#include "brund-support/atomic_file.h"
#include "norv-core/records_json.h"
#include "norv-storage/repo_context.h"
#include "norv-storage/repo_read.h"

namespace norv {

ProcessingResult<MeetingFull> load_meeting_full(const Database& db, std::int64_t meeting_id) {
    MeetingFull full;
    auto meeting = fetch_meeting(db, meeting_id);
    if (!meeting) return processing_failure(meeting.error().message());
    if (!*meeting) return processing_failure(fmt::format("Meeting {} not found.", meeting_id));
    full.meeting = std::move(**meeting);
    auto segments = fetch_segments(db, meeting_id);
    if (!segments) return processing_failure(segments.error().message());
    full.segments = std::move(*segments);
    auto speakers = fetch_speakers(db, meeting_id);
    if (!speakers) return processing_failure(speakers.error().message());
    full.speakers = std::move(*speakers);
    auto summary = fetch_latest_summary(db, meeting_id);
    if (!summary) return processing_failure(summary.error().message());
    full.summary = std::move(*summary);
    auto actions = fetch_action_items(db, meeting_id);
    if (!actions) return processing_failure(actions.error().message());
    full.action_items = std::move(*actions);
    auto context = fetch_context_items(db, meeting_id);
    if (!context) return processing_failure(context.error().message());
    full.context_items = std::move(*context);
    auto screenshots = list_meeting_screenshots(db, meeting_id);
    if (!screenshots) return processing_failure(screenshots.error().message());
    full.screenshots = std::move(*screenshots);
    return full;
}

ProcessingResult<void> package_export(const MeetingFull& full, const std::filesystem::path&,
                                      const std::filesystem::path& target, std::string_view name_hint,
                                      PackageExportOptions) {
    std::string out;
    brund::json::Writer writer(out);
    writer.begin_object();
    writer.key("name").value(name_hint);
    writer.key("meeting");
    write_meeting(writer, full.meeting);
    writer.key("segments").begin_array();
    for (const auto& segment : full.segments) write_segment(writer, segment);
    writer.end_array();
    writer.key("speakers").begin_array();
    for (const auto& speaker : full.speakers) write_speaker(writer, speaker);
    writer.end_array();
    writer.key("summary");
    if (full.summary) {
        writer.begin_object();
        writer.key("template").value(full.summary->template_id);
        writer.key("markdown").value(full.summary->markdown);
        writer.key("model").value(full.summary->model);
        writer.end_object();
    } else {
        writer.null();
    }
    writer.key("actionItems");
    write_action_items(writer, full.action_items);
    writer.key("contextItems").begin_array();
    for (const auto& item : full.context_items) write_context_item(writer, item);
    writer.end_array();
    writer.key("screenshots").begin_array();
    for (const auto& shot : full.screenshots) write_screenshot(writer, shot);
    writer.end_array();
    writer.end_object();
    if (auto written = brund::overwrite_file(target, out, brund::FileAccess::OwnerOnly); !written) {
        return processing_failure(written.error().message());
    }
    return {};
}

bool safe_relative_path(std::string_view path) {
    return !path.empty() && path != "." && path != ".." && path.find('/') == std::string_view::npos &&
           path.find('\0') == std::string_view::npos;
}

}  // namespace norv
