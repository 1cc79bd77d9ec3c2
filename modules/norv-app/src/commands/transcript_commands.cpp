// The transcript editor's commands: segment texts, merges, splits and
// labels, the free-text editor's result, and speakers with their link to a
// person and that person's voiceprint.
#include <fmt/format.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "brund-support/text.h"
#include "command_call.h"
#include "norv-app/state/app_state.h"
#include "norv-app/state/events.h"
#include "norv-app/state/snapshot.h"
#include "norv-app/state/status.h"
#include "norv-storage/repo_actions.h"
#include "norv-storage/repo_people.h"
#include "norv-storage/repo_transcripts.h"

namespace norv::commands {

namespace {

CommandAnswer failed(std::string_view text, const StorageError& error) {
    return std::unexpected(localize_storage_error(text, error));
}

void show_meeting_change(AppState& state, std::int64_t meeting_id) {
    refresh_meetings(state);
    emit_meeting_changed(state, meeting_id);
}

std::string skipped_detail(const VoiceprintUpdate& update) {
    return fmt::format("skipped: other embedding model (profile {}-d, offered {}-d)", update.profile_dims,
                       update.offered_dims);
}

// A segment id as the editor sends it: none, null and 0 all mark a new one.
std::optional<std::int64_t> existing_id(const TranscriptSegment& segment) {
    if (!segment.id || *segment.id == 0) return std::nullopt;
    return segment.id;
}

}  // namespace

// A segment's owner is looked up before the edit: the edit names its
// meeting, and the events go to it. A failed look-up is answered, not taken
// for a missing segment, so an edit is never reported saved unsaved.
brund::Task<CommandAnswer> update_segment_text(CommandCall call) {
    constexpr std::string_view error_text = "Could not save the transcript edit: %@";
    const std::int64_t segment_id = call.arg<std::int64_t>("segmentId");
    AppState& state = *call.state;
    auto owner = meeting_id_of_segment(state.db, segment_id);
    if (!owner) co_return failed(error_text, owner.error());
    if (!*owner) co_return null_answer();
    if (auto stored = set_segment_text(state.db, **owner, segment_id, call.arg<std::string>("text")); !stored)
        co_return failed(error_text, stored.error());
    retitle_quick_note(state, **owner);
    show_meeting_change(state, **owner);
    co_return null_answer();
}

brund::Task<CommandAnswer> merge_segments(CommandCall call) {
    constexpr std::string_view error_text = "Could not merge segments: %@";
    const auto& ids = call.arg<std::vector<std::int64_t>>("segmentIds");
    if (ids.size() < 2) co_return failed(error_text, SegmentEditError::InvalidMerge);
    AppState& state = *call.state;
    auto owner = meeting_id_of_segment(state.db, ids.front());
    if (!owner) co_return failed(error_text, owner.error());
    if (!*owner) co_return failed(error_text, SegmentEditError::InvalidMerge);
    if (auto merged = merge_transcript_segments(state.db, **owner, ids); !merged)
        co_return failed(error_text, merged.error());
    show_meeting_change(state, **owner);
    co_return null_answer();
}

brund::Task<CommandAnswer> split_segment(CommandCall call) {
    constexpr std::string_view error_text = "Could not split segment: %@";
    const std::int64_t segment_id = call.arg<std::int64_t>("segmentId");
    const std::uint64_t before = call.arg<std::uint64_t>("beforeToken");
    AppState& state = *call.state;
    auto owner = meeting_id_of_segment(state.db, segment_id);
    if (!owner) co_return failed(error_text, owner.error());
    if (!*owner) co_return failed(error_text, SegmentEditError::SegmentNotFound);
    auto split = split_transcript_segment(state.db, **owner, segment_id, static_cast<std::size_t>(before));
    if (!split) co_return failed(error_text, split.error());
    show_meeting_change(state, **owner);
    co_return std::to_string(*split);
}

brund::Task<CommandAnswer> reassign_segments(CommandCall call) {
    const std::int64_t meeting_id = call.arg<std::int64_t>("meetingId");
    const auto& ids = call.arg<std::vector<std::int64_t>>("segmentIds");
    AppState& state = *call.state;
    // Segments of another meeting are refused by the repository, and the
    // whole relabel with them.
    if (!ids.empty()) {
        if (auto moved = relabel_segments(state.db, meeting_id, ids, call.arg<std::string>("label")); !moved)
            co_return failed("Could not reassign segment: %@", moved.error());
    }
    show_meeting_change(state, meeting_id);
    co_return null_answer();
}

brund::Task<CommandAnswer> rename_speaker(CommandCall call) {
    const std::int64_t meeting_id = call.arg<std::int64_t>("meetingId");
    const std::string_view name = brund::trim(call.arg<std::string>("name"));
    AppState& state = *call.state;
    if (auto renamed = set_speaker_name(state.db, meeting_id, call.arg<std::string>("label"), name); !renamed)
        co_return std::unexpected(renamed.error().message());
    show_meeting_change(state, meeting_id);
    co_return null_answer();
}

// The editor sends the transcript it showed and the whole new one. Labels
// and texts of kept segments are applied in place, segments it left out are
// deleted and segments without an id are added, in one transaction. A kept
// id the editor never showed is refused rather than its text dropped.
brund::Task<CommandAnswer> apply_transcript_edit(CommandCall call) {
    constexpr std::string_view error_text = "Could not save transcript edits: %@";
    const std::int64_t meeting_id = call.arg<std::int64_t>("meetingId");
    const auto& original = call.arg<std::vector<TranscriptSegment>>("original");
    const auto& edited = call.arg<std::vector<TranscriptSegment>>("edited");

    std::map<std::int64_t, const TranscriptSegment*> shown;
    for (const TranscriptSegment& segment : original) {
        if (auto id = existing_id(segment)) shown.emplace(*id, &segment);
    }
    TranscriptEditPlan plan;
    std::map<std::int64_t, bool> kept;
    for (const TranscriptSegment& segment : edited) {
        const auto id = existing_id(segment);
        if (!id) {
            TranscriptSegment added = segment;
            added.id.reset();
            added.meeting_id = meeting_id;
            plan.new_segments.push_back(std::move(added));
            continue;
        }
        const auto found = shown.find(*id);
        if (found == shown.end()) co_return failed(error_text, SegmentEditError::SegmentNotFound);
        kept[*id] = true;
        if (segment.speaker_label != found->second->speaker_label) plan.relabels[*id] = segment.speaker_label;
        if (segment.text != found->second->text) plan.texts[*id] = segment.text;
    }
    for (const auto& [id, segment] : shown) {
        if (!kept.contains(id)) plan.deleted_segment_ids.push_back(id);
    }
    if (plan.relabels.empty() && plan.texts.empty() && plan.deleted_segment_ids.empty() &&
        plan.new_segments.empty())
        co_return null_answer();

    AppState& state = *call.state;
    if (auto applied = apply_transcript_text_edit(state.db, meeting_id, plan); !applied)
        co_return failed(error_text, applied.error());
    retitle_quick_note(state, meeting_id);
    show_meeting_change(state, meeting_id);
    co_return null_answer();
}

brund::Task<CommandAnswer> assign_speaker(CommandCall call) {
    const std::int64_t meeting_id = call.arg<std::int64_t>("meetingId");
    const std::string& label = call.arg<std::string>("label");
    std::optional<std::int64_t> person_id;
    if (const auto* sent = call.args.find<std::int64_t>("personId")) person_id = *sent;
    AppState& state = *call.state;
    // A voiceprint just seeded from this speaker has counted its sample;
    // the repository does not blend it in a second time.
    auto outcome = assign_speaker_tx(state.db, meeting_id, label, person_id);
    if (!outcome) co_return failed("Could not assign speaker: %@", outcome.error());
    if (person_id && outcome->kind == VoiceprintUpdate::Kind::DimensionMismatch) {
        state.log_info(fmt::format("Voice memory: assignment in meeting {} to person {} {}", meeting_id,
                                   *person_id, skipped_detail(*outcome)));
    }
    show_meeting_change(state, meeting_id);
    co_return null_answer();
}

brund::Task<CommandAnswer> unlink_speaker(CommandCall call) {
    const std::int64_t meeting_id = call.arg<std::int64_t>("meetingId");
    const std::int64_t person_id = call.arg<std::int64_t>("personId");
    AppState& state = *call.state;
    auto outcome = unlink_speaker_from_person(state.db, meeting_id, call.arg<std::string>("label"), person_id,
                                              state.env.now());
    if (!outcome) co_return failed("Could not update: %@", outcome.error());
    if (outcome->kind == VoiceprintUpdate::Kind::DimensionMismatch) {
        state.log_info(fmt::format("Voice memory: unlink in meeting {} for person {} {}", meeting_id,
                                   person_id, skipped_detail(*outcome)));
    }
    show_meeting_change(state, meeting_id);
    co_return null_answer();
}

}  // namespace norv::commands
