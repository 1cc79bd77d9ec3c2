/*
 * Carries a call's hand-off through to a stored meeting and then clears the hand-off away. The
 * blocking first part finds or inserts the meeting by call id and puts its transcript or its media
 * files in place. The coroutine then transcribes audio if there is any, summarizes, asks for a
 * title and runs the finishing step. Failures on the way to a ready meeting are gathered into one
 * staged error, which either marks the meeting failed or, on a quit, leaves it as it is. The
 * hand-off is removed last, so a run that ends early can be repeated from it.
 */
#include "norv-app/processing/call_import.h"

#include <algorithm>
#include <limits>
#include <system_error>

#include "brund-support/atomic_file.h"
#include "norv-app/processing/call_handoff.h"
#include "norv-app/processing/call_result.h"
#include "norv-app/processing/call_tracks.h"
#include "norv-app/processing/recorded_meeting.h"
#include "norv-app/state/localize.h"
#include "norv-app/state/log_if_failed.h"
#include "norv-storage/repo_meetings.h"
#include "norv-storage/repo_read.h"
#include "norv-storage/repo_transcripts.h"

namespace norv {
namespace fs = std::filesystem;

namespace {

using Kind = CallImportOutcome::Kind;

// Kept in the recordings folder, named by digest only: the publication was
// confirmed but the hand-off is still to be removed.
fs::path published_marker(const fs::path& recordings, std::string_view call_id) {
    // GCC 12 at -O3 takes the text put before a string for an overlapping copy: a false positive.
#ifndef __clang__
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
    // The name is built from the call's media folder name, so a later run for the same id reaches
    // the same marker. A folder named `abc` gives `.abc-published`.
    return recordings / ("." + call_media_folder(recordings, call_id).filename().string() + "-published");
#ifndef __clang__
#pragma GCC diagnostic pop
#endif
}

// Looks at the entry itself and not at a link's target, so a dangling link still counts as
// present. The error code overload keeps a failed lookup from throwing.
bool entry_exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

StagedError failed_at(ProcessingError error, ProcessingStage stage) {
    return {std::move(error), stage};
}

// A quit is no failure of the call: the meeting is left as the quit found
// it and the hand-off stays, so the next start resumes the import.
CallImportOutcome fail(const Database& db, CallImportHost& host, std::int64_t meeting_id,
                       const StagedError& error) {
    if (error.error.kind == ProcessingErrorKind::Quit) {
        host.log_info("call import: stopped — norv is quitting, hand-off stays");
        return {Kind::Stopped, meeting_id, false};
    }
    host.log_error("call import: processing failed — meeting kept as failed, hand-off stays");
    mark_call_failed(db, host, meeting_id, error.stage,
                     localize("The call could not be imported: %@", {error.error.message}));
    return {Kind::Failed, meeting_id, false};
}

// The new meeting's row, or none when the call's times do not fit.
std::optional<Meeting> meeting_for(CallImportHost& host, std::string_view call_id,
                                   const CallHandoff& handoff) {
    Meeting meeting;
    // A hand-off without a start time is dated to the moment of the import.
    const brund::UtcTime start = handoff.started_at.value_or(host.now());
    const std::int64_t length_ms = handoff_length_ms(handoff);
    const std::int64_t seconds = length_ms / 1000;
    // Leaves room for the length and for one more second carried over from the nanoseconds. The
    // length is subtracted from the limit instead of being added to the start, so the check cannot
    // overflow itself.
    if (start.seconds > std::numeric_limits<std::int64_t>::max() / 2 - seconds - 1) return std::nullopt;
    // Adds the sub-second parts apart from the whole seconds. With start nanos of 900,000,000 and
    // a length of 61,250 ms, seconds is 61 and nanos becomes 1,150,000,000; the end is then 62
    // seconds after the start's second, with 150,000,000 nanos.
    std::int64_t nanos =
        static_cast<std::int64_t>(start.nanos % 1'000'000'000) + (length_ms % 1000) * 1'000'000;
    brund::UtcTime end{start.seconds + seconds + nanos / 1'000'000'000,
                       static_cast<std::uint32_t>(nanos % 1'000'000'000)};
    meeting.title = meeting_date_title(std::nullopt, start);
    meeting.template_id = host.default_template().id;
    meeting.started_at = start;
    meeting.created_at = host.now();
    meeting.ended_at = end;
    // Whole seconds only: 61,250 ms is stored as 61.
    meeting.duration_seconds = seconds;
    // The lookup at the start of an import searches by this value, so a repeated run finds this
    // row instead of inserting a second one.
    meeting.uuid = std::string(call_id);
    meeting.app_source = std::string(quav_app_source);
    meeting.language = host.settings_language();
    meeting.attendees = handoff.participants;
    // Only a Ready row takes the short way through start_import, so an import cut off after this
    // insert is run in full next time.
    meeting.status = MeetingStatus::Processing;
    const bool attachments = std::ranges::any_of(
        handoff.chat, [](const CallChatMessage& message) { return !message.attachments.empty(); });
    // Chat attachments need the media folder too, so a hand-off without audio can still have a
    // recording path.
    if (handoff.audio || attachments) {
        meeting.recording_path = call_media_folder(host.recordings_folder(), handoff.call_uuid).string();
    }
    return meeting;
}

// Reads the manifest and logs why it was refused; the error itself is still handed back to the
// caller.
ProcessingResult<CallHandoff> usable_manifest(CallImportHost& host, std::string_view call_id) {
    auto handoff = host.read_manifest(call_id);
    if (!handoff) {
        host.log_error("call import: the manifest is not usable (" + handoff.error().message +
                       ") — hand-off stays");
    }
    return handoff;
}

}  // namespace

// Renders the outcome for the log, for example `Imported { meeting_id: 7, confirmed: true }`. The
// confirmed flag is printed for the two kinds that carry the result of finish_call_handoff.
std::string describe(const CallImportOutcome& outcome) {
    const auto with = [&](std::string name, bool confirmed) {
        name += " { meeting_id: " + std::to_string(outcome.meeting_id);
        if (confirmed) name += outcome.confirmed ? ", confirmed: true" : ", confirmed: false";
        return name + " }";
    };
    switch (outcome.kind) {
        case Kind::AlreadyImported:
            return "AlreadyImported";
        case Kind::TailRan:
            return with("TailRan", true);
        case Kind::ManifestUnavailable:
            return "ManifestUnavailable";
        case Kind::StoreUnavailable:
            return "StoreUnavailable";
        case Kind::NotCreated:
            return "NotCreated";
        case Kind::Imported:
            return with("Imported", true);
        case Kind::Failed:
            return with("Failed", false);
        case Kind::Stopped:
            return with("Stopped", false);
    }
    // Reached only when the kind holds a value that no case above lists.
    return "Failed";
}

namespace {

// The import's blocking first part: the meeting found or made and its files
// in place. `ended` holds the outcome when the import ends there.
struct ImportStart {
    std::optional<CallImportOutcome> ended;
    std::int64_t meeting_id = 0;
    // Kept beyond the start because saving the context, building the chat text and finishing the
    // hand-off all read it later.
    CallHandoff handoff;
    // None for a hand-off without audio, whose transcript is stored already.
    std::optional<std::vector<CallTrack>> tracks;
    std::vector<std::pair<std::string, std::string>> names;
    // Whether the transcript already stored for this meeting may be used again;
    // transcribe_call_audio receives it.
    bool reuse = false;
};

ImportStart ended(CallImportOutcome outcome) {
    ImportStart start;
    start.ended = outcome;
    return start;
}

// Distinguishes three cases: no row yet, which inserts one; a Ready row, which needs only its
// hand-off finished; and a row in another state, which is imported again under its existing id. It
// touches the store and the disk, so call_import_process runs it on the blocking pool.
ImportStart start_import(const Database& db, CallImportHost& host, std::string_view call_id) {
    if (!call_id_valid(call_id)) {
        host.log_error("call import: the manifest is not usable (not a call id) — hand-off stays");
        return ended({Kind::ManifestUnavailable});
    }
    // Two layers: the outer one is empty when the store could not be read, the inner one when no
    // meeting has this id. Mixing them up would insert a duplicate after a failed read.
    auto found = find_meeting_by_uuid(db, call_id);
    if (!found) {
        host.log_error("call import: the store could not be read — nothing imported");
        return ended({Kind::StoreUnavailable});
    }
    const bool manifest_present = host.manifest_exists(call_id);
    std::int64_t meeting_id = 0;
    CallHandoff handoff;
    if (*found) {
        meeting_id = **found;
        auto meeting = fetch_meeting(db, meeting_id);
        if (meeting && *meeting && (*meeting)->status == MeetingStatus::Ready) {
            // A ready meeting whose manifest is gone has nothing left to finish.
            if (!manifest_present) return ended({Kind::AlreadyImported});
            auto read = host.read_manifest(call_id);
            if (!read) return ended({Kind::ManifestUnavailable});
            // The context comes from the manifest, so it is saved before the finishing step may
            // remove the hand-off. A failure here returns directly and does not go through fail(),
            // so the ready meeting is not marked as failed.
            if (auto saved = save_call_context(db, host.recordings_folder(), meeting_id, *read); !saved) {
                host.log_error("call import: saving the context failed — hand-off stays: " +
                               saved.error().message);
                return ended({Kind::Failed, meeting_id, false});
            }
            return ended(
                {Kind::TailRan, meeting_id, finish_call_handoff(db, host, meeting_id, call_id, *read)});
        }
        auto read = usable_manifest(host, call_id);
        if (!read) return ended({Kind::ManifestUnavailable});
        handoff = std::move(*read);
    } else {
        auto read = usable_manifest(host, call_id);
        if (!read) return ended({Kind::ManifestUnavailable});
        handoff = std::move(*read);
        // Built before anything is written, so a manifest with times out of range leaves no row
        // behind.
        auto meeting = meeting_for(host, call_id, handoff);
        if (!meeting) {
            host.log_error(
                "call import: the manifest is not usable (its times are out of range) — hand-off stays");
            return ended({Kind::ManifestUnavailable});
        }
        auto inserted = insert_meeting(db, *meeting);
        if (!inserted) {
            host.log_error("call import: the meeting could not be created: " + inserted.error().message());
            return ended({Kind::NotCreated});
        }
        meeting_id = *inserted;
    }

    ImportStart start;
    start.meeting_id = meeting_id;
    const fs::path recordings = host.recordings_folder();
    // Without audio the transcript is taken from the hand-off itself. Tracks then stays unset,
    // which makes call_import_process skip both transcription and its own saving of the context,
    // already done here.
    if (!handoff.audio) {
        if (auto stored = replace_transcript(db, meeting_id, recap_transcript(handoff, meeting_id));
            !stored) {
            return ended(fail(db, host, meeting_id,
                              failed_at({ProcessingErrorKind::Failed, stored.error().message()},
                                        ProcessingStage::Summarizing)));
        }
        if (auto saved = save_call_context(db, recordings, meeting_id, handoff); !saved) {
            return ended(fail(db, host, meeting_id, failed_at(saved.error(), ProcessingStage::Summarizing)));
        }
        // A speaker name that cannot be stored is only logged; the import goes on.
        for (const auto& speaker : handoff.speakers)
            log_if_failed(host, fmt::format("speaker name {} of call meeting {}", speaker.label, meeting_id),
                          set_speaker_name(db, meeting_id, speaker.label, speaker.name));
    } else {
        const fs::path folder = call_media_folder(recordings, handoff.call_uuid);
        // Failures of the media steps below share the Transcribing stage and end the import
        // through fail().
        const auto transcribing = [&](ProcessingError error) {
            return ended(
                fail(db, host, meeting_id, failed_at(std::move(error), ProcessingStage::Transcribing)));
        };
        if (auto made = create_call_media_folder(folder); !made) return transcribing(made.error());
        // Written here as well as in meeting_for, because a row found from an earlier run did not
        // pass through meeting_for this time.
        if (auto set = set_recording_path(db, meeting_id, folder.string()); !set) {
            return transcribing({ProcessingErrorKind::Failed, set.error().message()});
        }
        auto tracks = handoff_tracks_store(handoff.tracks, folder);
        if (!tracks) return transcribing({ProcessingErrorKind::Failed, tracks.error().message()});
        if (auto videos = handoff_videos_store(handoff.videos, folder); !videos)
            return transcribing({ProcessingErrorKind::Failed, videos.error().message()});
        host.meeting_changed(meeting_id);
        start.reuse = transcript_is_reusable(db, meeting_id);
        start.names = call_track_speakers(handoff.tracks);
        // A set value is what tells call_import_process that there is audio to transcribe.
        start.tracks = std::move(*tracks);
    }
    // Moved last, since the steps above still read the hand-off's tracks, videos and speakers.
    start.handoff = std::move(handoff);
    return start;
}

}  // namespace

// The database and the host are held by reference across suspensions, so the caller must keep both
// alive until the task ends. The id is taken by value, so the lambdas below refer to the
// coroutine's own copy.
brund::Task<CallImportOutcome> call_import_process(const Database& db, CallImportHost& host,
                                                   std::string call_id) {
    auto starting = [&db, &host, &call_id] { return start_import(db, host, call_id); };
    ImportStart start = blocking_value(co_await brund::spawn_blocking(std::move(starting)));
    if (start.ended) co_return *start.ended;
    const std::int64_t meeting_id = start.meeting_id;
    // Once this is set, the remaining steps up to Ready are skipped and the single failure exit
    // below handles it.
    std::optional<StagedError> failure;
    if (start.tracks) {
        const TrackTranscriber transcribe = [&host](std::int64_t id, const fs::path& track,
                                                    std::span<const CallTrackTranscript> references) {
            return host.transcribe(id, track, references);
        };
        auto done = co_await transcribe_call_audio(db, host, transcribe, meeting_id, *start.tracks,
                                                   start.names, start.reuse);
        if (!done) failure = std::move(done.error());
    }
    // Saved only after transcription has succeeded and before the summary.
    if (start.tracks && !failure) {
        auto saving = [&db, &host, &start, meeting_id] {
            return save_call_context(db, host.recordings_folder(), meeting_id, start.handoff);
        };
        auto saved = blocking_value(co_await brund::spawn_blocking(std::move(saving)));
        if (!saved) failure = failed_at(std::move(saved.error()), ProcessingStage::Summarizing);
    }
    if (!failure) {
        const std::string context = recap_chat_context_text(start.handoff.chat).value_or("");
        auto ready = co_await summarize_and_mark_call_ready(db, host, meeting_id, context);
        if (!ready) failure = std::move(ready.error());
    }
    // Marking the meeting failed writes to the store, so this runs on the blocking pool too.
    if (failure) {
        auto failing = [&db, &host, meeting_id, &failure] { return fail(db, host, meeting_id, *failure); };
        co_return blocking_value(co_await brund::spawn_blocking(std::move(failing)));
    }
    // The meeting is already ready, and the title call returns no result, so a missing title does
    // not change the outcome. It is awaited first so that publishing starts after the title
    // attempt has ended.
    co_await host.ai_title(meeting_id);
    auto finishing = [&db, &host, &start, &call_id, meeting_id] {
        const bool confirmed = finish_call_handoff(db, host, meeting_id, call_id, start.handoff);
        host.meeting_changed(meeting_id);
        // The import counts as Imported even when finishing was not confirmed; the flag then says
        // that the hand-off is still there.
        return CallImportOutcome{Kind::Imported, meeting_id, confirmed};
    };
    co_return blocking_value(co_await brund::spawn_blocking(std::move(finishing)));
}

// Runs the steps in a fixed order: result package, publication, marker, removal, webhook. False
// means that the hand-off stays, and a later run comes back here through the Ready branch of
// start_import.
bool finish_call_handoff(const Database& db, CallImportHost& host, std::int64_t meeting_id,
                         std::string_view call_id, const CallHandoff& handoff) {
    if (handoff.audio) {
        if (auto written = write_call_result_package(db, host, meeting_id, call_id, false); !written) {
            host.log_error(
                "call import: the result package for quav could not be written — hand-off stays: " +
                written.error().message);
            return false;
        }
    }
    const fs::path marker = published_marker(host.recordings_folder(), call_id);
    // The marker saves a repeated publication. If publishing succeeds but the removal fails, the
    // next run finds the marker, skips publication and project assignment, and only retries the
    // removal before sending the webhook.
    if (!entry_exists(marker)) {
        if (!host.publish_meeting(meeting_id)) {
            host.log_error(
                "call import: the graph publish was not confirmed — hand-off stays, the backstop retries");
            return false;
        }
        if (handoff.engagement_id && !handoff.engagement_id->empty())
            host.assign_project(call_id, *handoff.engagement_id);
        // Failing to write the marker does not stop the removal. The cost is that a retry, if the
        // removal fails as well, publishes again.
        if (auto marked = brund::overwrite_file(marker, "", brund::FileAccess::OwnerOnly); !marked) {
            host.log_warn("call import: the publication could not be noted: " + marked.error().message());
        }
    }
    // The webhook follows the removal: a hand-off that stays is finished
    // again by the next scan, which must not announce the meeting twice.
    if (auto removed = host.remove_handoff(call_id); !removed) {
        host.log_error("call import: the hand-off could not be removed — the backstop retries: " +
                       removed.error().message);
        return false;
    }
    host.emit_webhook(meeting_id);
    std::error_code ec;
    // Deleted only once the hand-off is gone, since until then a retry still depends on it. An
    // error is ignored because the call is finished.
    fs::remove(marker, ec);
    return true;
}

}  // namespace norv
