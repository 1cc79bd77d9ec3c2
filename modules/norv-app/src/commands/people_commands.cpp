// The people register: persons, the one who is the user, voiceprints and a
// person's dossier. Every change is one repository transaction on the
// blocking pool, followed by a reload of the shown state.
#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "brund-support/text.h"
#include "command_call.h"
#include "norv-app/shell/command_support.h"
#include "norv-app/state/app_state.h"
#include "norv-app/state/localize.h"
#include "norv-app/state/snapshot.h"
#include "norv-asr/speaker_turns.h"
#include "norv-core/command_results.h"
#include "norv-storage/repo_people.h"
#include "norv-storage/repo_read.h"

namespace norv::commands {

// Not anonymous: unity batches join this file with others of the library.
namespace people_detail {

// Runs `job` on the blocking pool; a job that did not end normally answers
// the pool's text.
template <class Job>
brund::Task<CommandAnswer> answer_blocking(Job job) {
    // Two layers of failure meet here: the outer result says whether the job ended normally, while
    // the inner CommandAnswer is the job's own answer and may itself be an error, which is passed
    // on untouched.
    auto done = co_await brund::spawn_blocking(std::move(job));
    if (!done) co_return std::unexpected(done.error().description());
    co_return std::move(*done);
}

// A write that succeeded reloads the shown state before it is answered.
template <class T>
CommandAnswer answer_write(AppState& state, const StorageResult<T>& written, CommandAnswer success) {
    // The success answer was built by the caller before this check; on a failed write it is
    // dropped, the storage message is answered and no reload takes place.
    if (!written) return std::unexpected(written.error().message());
    refresh_meetings(state);
    return success;
}

// Gathers the dossier in one pass over the appearances, collecting per-meeting labels, clips,
// voice similarities and the distinct meetings, then derives tasks, dates and the average from
// those. The person must have an id, since it is dereferenced near the end. Lookups that fail in
// here only leave their part empty or zero; they never fail the dossier.
std::optional<PersonDossier> build_dossier(const AppState& state, Person person,
                                           const std::vector<PersonAppearance>& appearances,
                                           const std::vector<float>& voiceprint) {
    PersonDossier dossier;
    std::vector<std::pair<std::int64_t, float>> similarity;  // per meeting, in first-seen order
    std::vector<Meeting> meetings;
    for (const auto& [speaker, meeting] : appearances) {
        const std::int64_t meeting_id = meeting.id.value_or(speaker.meeting_id);
        const std::string key = fmt::format("{}", meeting_id);
        // With several speakers of this person in one meeting, the last label wins but the first
        // available clip stays. If A and then B both have clips in meeting 7, the dossier shows
        // label B with A's clip.
        dossier.speaker_label_by_meeting.insert_or_assign(key, speaker.label);
        if (speaker.clip_path && !dossier.clip_path_by_meeting.contains(key)) {
            std::optional<std::filesystem::path> base;
            if (meeting.recording_path) base = std::filesystem::path(*meeting.recording_path);
            dossier.clip_path_by_meeting.emplace(key, resolve_stored_path(base, *speaker.clip_path));
        }
        auto embedding = fetch_speaker_embedding(state.db, meeting_id, speaker.label);
        // A similarity needs both sides: a failed lookup, a missing or empty embedding, or a
        // person without a voiceprint adds nothing, so such meetings do not pull the average down.
        if (embedding && *embedding && !(*embedding)->empty() && !voiceprint.empty()) {
            const float value = cosine_similarity(**embedding, voiceprint);
            auto at = std::ranges::find(similarity, meeting_id, &std::pair<std::int64_t, float>::first);
            if (at == similarity.end()) {
                similarity.emplace_back(meeting_id, value);
            } else {
                // Replacing instead of appending keeps one value per meeting. If meeting 7 gives
                // 0.6 and then 0.8, and meeting 9 gives 0.4, the average is (0.8 + 0.4) / 2 = 0.6.
                at->second = value;
            }
        }
        // An appearance is listed per speaker, so the same meeting can come up repeatedly; only
        // its first copy is kept. The ids compared are optionals, and two missing ids count as
        // equal.
        if (std::ranges::none_of(meetings, [&](const Meeting& m) { return m.id == meeting.id; })) {
            meetings.push_back(meeting);
        }
    }
    // Newest first; this order is also the order of the dossier's meeting list. Meetings with the
    // same start keep their order of appearance.
    std::ranges::stable_sort(meetings,
                             [](const Meeting& a, const Meeting& b) { return a.started_at > b.started_at; });

    std::vector<ActionItem> items = fetch_all_action_items(state.db).value_or(std::vector<ActionItem>{});
    const std::string name = brund::to_lower(person.name);
    for (auto& item : items) {
        if (item.done || !item.assignee || !item.meeting_id) continue;
        // Tasks are limited to meetings this person appears in, so an equal name in an unrelated
        // meeting does not match.
        if (std::ranges::none_of(meetings, [&](const Meeting& m) { return m.id == item.meeting_id; }))
            continue;
        // The assignee is free text, so the link is by name: surrounding blanks and letter case
        // are ignored, and " Anna " matches a person called "anna".
        if (brund::to_lower(brund::trim(*item.assignee)) != name) continue;
        dossier.open_tasks.push_back(std::move(item));
    }

    for (const auto& meeting : meetings) {
        dossier.meetings.push_back({meeting.id.value_or(0), meeting.title, meeting.started_at});
        if (!dossier.first_seen || meeting.started_at < *dossier.first_seen)
            dossier.first_seen = meeting.started_at;
        if (!dossier.last_seen || meeting.started_at > *dossier.last_seen)
            dossier.last_seen = meeting.started_at;
    }
    // Without any comparison the average keeps its initial value, which also avoids dividing by
    // zero.
    if (!similarity.empty()) {
        float sum = 0;
        for (const auto& [meeting_id, value] : similarity) sum += value;
        dossier.average_confidence = sum / static_cast<float>(similarity.size());
    }
    // Has to run before person is moved into the dossier below, because it still reads the id.
    dossier.voice_sources = fetch_person_voice_sources(state.db, *person.id).value_or(0);
    dossier.has_voiceprint = !voiceprint.empty();
    dossier.person = std::move(person);
    return dossier;
}

// Person, appearances and voiceprint are required reads, and an error in any of them becomes the
// answer. A person who does not exist is no error: the answer is null.
CommandAnswer load_dossier_blocking(const AppState& state, std::int64_t person_id) {
    auto person = fetch_person(state.db, person_id);
    if (!person) return std::unexpected(person.error().message());
    if (!*person) return null_answer();
    auto appearances = fetch_person_speakers(state.db, person_id);
    if (!appearances) return std::unexpected(appearances.error().message());
    auto voiceprint = fetch_person_voiceprint(state.db, person_id);
    if (!voiceprint) return std::unexpected(voiceprint.error().message());
    // Fills in the requested id when the row came without one, since build_dossier dereferences it
    // unchecked.
    if (!(*person)->id) (*person)->id = person_id;
    // A person without a stored voiceprint is passed on as an empty vector, which build_dossier
    // reads as "no voiceprint".
    return write_person_dossier(
        build_dossier(state, std::move(**person), *appearances, voiceprint->value_or(std::vector<float>{})));
}

}  // namespace people_detail

brund::Task<CommandAnswer> create_person(CommandCall call) {
    const std::string name(brund::trim(call.arg<std::string>("name")));
    if (name.empty()) co_return std::unexpected(localize("Enter a name."));
    auto job = [state = call.state, name] {
        auto id = insert_person(state->db, name);
        // The answer is the new id as text, such as 12 for id 12. The empty string stands in only
        // when the insert failed, and answer_write then returns the error instead.
        return people_detail::answer_write(*state, id, id ? fmt::format("{}", *id) : std::string());
    };
    co_return co_await people_detail::answer_blocking(std::move(job));
}

brund::Task<CommandAnswer> rename_person(CommandCall call) {
    const std::string name(brund::trim(call.arg<std::string>("name")));
    // A blank name is not an error here, unlike in create_person: the old name stays, nothing is
    // written or reloaded, and the answer is null.
    if (name.empty()) co_return null_answer();
    const std::int64_t person_id = call.arg<std::int64_t>("personId");
    auto job = [state = call.state, person_id, name] {
        return people_detail::answer_write(*state, rename_person_everywhere(state->db, person_id, name),
                                           null_answer());
    };
    co_return co_await people_detail::answer_blocking(std::move(job));
}

brund::Task<CommandAnswer> delete_person(CommandCall call) {
    const std::int64_t person_id = call.arg<std::int64_t>("personId");
    auto job = [state = call.state, person_id] {
        return people_detail::answer_write(*state, delete_person_row(state->db, person_id), null_answer());
    };
    co_return co_await people_detail::answer_blocking(std::move(job));
}

brund::Task<CommandAnswer> set_me(CommandCall call) {
    std::optional<std::int64_t> person_id;
    // The id is optional for this command; when it is absent, an empty optional is handed to
    // set_me_person.
    if (const auto* given = call.args.find<std::int64_t>("personId")) person_id = *given;
    auto job = [state = call.state, person_id] {
        return people_detail::answer_write(*state, set_me_person(state->db, person_id), null_answer());
    };
    co_return co_await people_detail::answer_blocking(std::move(job));
}

brund::Task<CommandAnswer> reset_voiceprint(CommandCall call) {
    const std::int64_t person_id = call.arg<std::int64_t>("personId");
    auto job = [state = call.state, person_id] {
        return people_detail::answer_write(*state, clear_person_voiceprint(state->db, person_id),
                                           null_answer());
    };
    co_return co_await people_detail::answer_blocking(std::move(job));
}

brund::Task<CommandAnswer> load_dossier(CommandCall call) {
    const std::int64_t person_id = call.arg<std::int64_t>("personId");
    // Only reads, so it skips answer_write and leaves the shown state without a reload.
    auto job = [state = call.state, person_id] {
        return people_detail::load_dossier_blocking(*state, person_id);
    };
    co_return co_await people_detail::answer_blocking(std::move(job));
}

}  // namespace norv::commands
