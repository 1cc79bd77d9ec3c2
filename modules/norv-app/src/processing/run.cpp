/*
 * Runs one stored meeting from its audio to the summary and records how that ended.
 * run_meeting_processing prepares a shared RunContext, then races process_meeting against the
 * shutdown; that coroutine transcribes or checks the saved transcript, writes the summary or
 * leaves it waiting, and marks the meeting Ready. The outcome then leads to the naming step, to a
 * stored quit or to a stored failure, and finish_run updates what the user sees. The stage in the
 * context moves to Summarizing only once a transcript exists, because a later retry relies on it
 * to skip the transcription.
 */
#include "norv-app/processing/run.h"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <atomic>
#include <variant>

#include "brund-ai/local_catalog.h"
#include "brund-ai/local_model_store.h"
#include "brund-support/text.h"
#include "norv-app/processing/model_readiness.h"
#include "norv-app/processing/queue.h"
#include "norv-app/processing/speaker_clips.h"
#include "norv-app/processing/summary_stage.h"
#include "norv-app/processing/transcription.h"
#include "norv-app/state/app_state.h"
#include "norv-app/state/events.h"
#include "norv-app/state/localize.h"
#include "norv-app/state/log_if_failed.h"
#include "norv-app/state/services.h"
#include "norv-app/state/snapshot.h"
#include "norv-app/state/status.h"
#include "norv-asr/speech_shutdown.h"
#include "norv-core/media_layout.h"
#include "norv-core/records_json.h"
#include "norv-detect/calendar_match.h"
#include "norv-storage/repo_context.h"
#include "norv-storage/repo_meetings.h"
#include "norv-storage/repo_read.h"
#include "norv-storage/repo_transcripts.h"

namespace norv {

namespace {

// Named so that summary_waits_for_builtin_model can turn it down: an embedding model cannot write
// a summary.
constexpr std::string_view embedding_model_id = "qwen3-embedding-0.6b-q8";
// The second sentence holds because this failure is raised before replace_transcript runs.
constexpr std::string_view no_speech_text =
    "The transcription engine returned no speech. Any previous transcript was kept.";
constexpr std::string_view no_saved_transcript_text =
    "The saved transcript is unavailable, so the summary cannot be retried safely.";
// How a run ends early: the quit began, or a step failed with the user's
// text. A quit is never told apart by its text.
enum class RunStop { Quit };
struct ProcessingFailure {
    std::string message;
};
using RunError = std::variant<RunStop, ProcessingFailure>;

std::unexpected<RunError> failure(std::string message) {
    return std::unexpected(RunError{ProcessingFailure{std::move(message)}});
}

std::unexpected<RunError> stopped() {
    return std::unexpected(RunError{RunStop::Quit});
}

// Drops the text of a quit on purpose, so it cannot end up in front of the user as a failure.
std::unexpected<RunError> run_error(ProcessingError error) {
    if (error.kind == ProcessingErrorKind::Quit) return stopped();
    return failure(std::move(error.message));
}

// Asked again between steps and inside the background closures: a wait can be abandoned, but a
// closure that has already started runs on and would keep writing.
bool quitting(const AppState& state) {
    return state.speech_shutdown().requested();
}

// What the run and its process_meeting share; process_meeting may be
// abandoned at any wait, so the stage reached lives here.
struct RunContext {
    std::shared_ptr<AppState> state;
    MeetingRun run;
    // The row as read at the start of the run. Empty if that read failed; the run then goes on
    // without attendees, title hints or a track offset.
    std::optional<Meeting> meeting;
    std::int64_t offset_ms = 0;
    // Written with each processing state of the run, so the row keeps naming the engine that was
    // tried.
    std::optional<std::string> engine;
    ai::AiBackendConfig config;
    // Atomic because process_meeting sets it while closures on other threads read it to record the
    // end.
    std::atomic<ProcessingStage> stage{ProcessingStage::Transcribing};
    // How the run ended, when storing it failed: the list shows it anyway.
    std::optional<ShownOutcome> unstored;
};

using Outcome = std::expected<ProcessingOutcome, RunError>;

// Turns a failure of the background call itself into text. A job that returns its own expected
// stays nested inside, which is why callers test such a result twice.
template <typename F>
brund::Task<std::expected<std::invoke_result_t<F&>, std::string>> blocking(F job) {
    auto result = co_await brund::spawn_blocking(std::move(job));
    if (!result) co_return std::unexpected(result.error().description());
    co_return std::move(*result);
}

// Runs of alphabetic characters in `title` that start with an upper-case letter.
std::vector<std::string> capitalised_words(std::string_view title) {
    // "Budget-Review Q3 notes" gives Budget, Review and Q: a hyphen, a digit or a space ends a
    // word. Single letters like Q are dropped later by speaker_name_hints.
    std::vector<std::string> words;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(title.data());
    const std::int32_t length = static_cast<std::int32_t>(title.size());
    std::int32_t i = 0;
    while (i < length) {
        std::int32_t start = i;
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        // i has already moved past this character, so the loop goes on after digits, punctuation
        // and malformed bytes.
        if (c < 0 || !u_isalpha(c)) continue;
        const bool upper = u_isupper(c);
        std::int32_t end = i;
        // Reads ahead with `next` and moves `end` only after a letter, so the character that ends
        // the word stays outside it and the cut falls between whole UTF-8 characters.
        while (end < length) {
            std::int32_t next = end;
            UChar32 d = 0;
            U8_NEXT(bytes, next, length, d);
            if (d < 0 || !u_isalpha(d)) break;
            end = next;
        }
        if (upper)
            words.emplace_back(
                title.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
        // A word with a small first letter is passed over as a whole, so "eMail" does not yield
        // "Mail".
        i = end;
    }
    return words;
}

// The people with a mature voiceprint that the meeting's attendee names
// pick out, as seeds labelled by their person id.
std::vector<SpeakerSeed> calendar_participant_seeds(std::span<const VoiceCandidate> mature,
                                                    std::span<const std::string> attendees) {
    std::vector<SpeakerSeed> seeds;
    for (const VoiceCandidate& person : seed_calendar_participants(
             mature, attendees,
             [](const VoiceCandidate& candidate) -> const std::string& { return candidate.name; }))
        seeds.push_back(SpeakerSeed{std::to_string(person.person_id), person.name, person.voiceprint});
    return seeds;
}

// Reads just the key of the chosen engine. For the other engines there is none to pass on.
std::optional<std::string> cloud_key(const AppState& state, TranscriptionEngineSetting engine) {
    if (engine == TranscriptionEngineSetting::ElevenLabs)
        return secret_store_read(state, SecretKind::ElevenLabsApiKey);
    if (engine == TranscriptionEngineSetting::OpenAi)
        return secret_store_read(state, SecretKind::OpenAiApiKey);
    return std::nullopt;
}

VoiceMatchInput voice_match_input(const TranscriptionOutput& output) {
    VoiceMatchInput input;
    for (const auto& speaker : output.speakers)
        input.speakers.push_back(SeparatedSpeaker{speaker.label, speaker.name, speaker.embedding});
    // Adds up the speaking time per label: segments of 0 to 1500 ms and 2000 to 2600 ms give 2100
    // ms. A segment that ends before it starts adds nothing.
    for (const auto& segment : output.segments)
        input.speaking_ms[segment.speaker_label] +=
            std::max<std::int64_t>(0, segment.end_ms - segment.start_ms);
    return input;
}

bool regular_file(const std::filesystem::path& path) {
    std::error_code ignored;
    return std::filesystem::is_regular_file(path, ignored);
}

// A bare file name has no parent path. The result is then empty, and the steps that need a folder,
// such as deleting audio, are left out.
std::optional<std::filesystem::path> meeting_folder_of(const MeetingRun& run) {
    const auto folder = run.mic_track.parent_path();
    if (folder.empty()) return std::nullopt;
    return folder;
}

// The transcription part: the transcript saved, voices matched, names and
// language stored.
brund::Task<std::expected<void, RunError>> transcribe_part(std::shared_ptr<RunContext> context) {
    auto& state = context->state;
    const MeetingRun& run = context->run;
    const std::int64_t id = run.meeting_id;
    show_processing_stage(*state, id, stage_text::transcribing);

    auto read_voices = [db = state->db] {
        auto all = fetch_voice_candidates(db);
        auto mature = fetch_mature_voice_candidates(db, 2);
        // A failed read becomes an empty list, so trouble with stored voices costs the name
        // matching and not the transcript. The full list serves matching and hints, the mature one
        // only the seeds.
        return std::make_pair(all ? std::move(*all) : std::vector<VoiceCandidate>{},
                              mature ? std::move(*mature) : std::vector<VoiceCandidate>{});
    };
    auto voices = co_await blocking(std::move(read_voices));
    if (!voices) co_return failure(std::move(voices.error()));
    const std::vector<VoiceCandidate> voiceprints = std::move(voices->first);

    const std::vector<std::string> attendees =
        context->meeting ? context->meeting->attendees : std::vector<std::string>{};
    MeetingTranscriptionOptions options;
    options.seeds = calendar_participant_seeds(voices->second, attendees);
    if (!options.seeds.empty())
        state->log_info(fmt::format("Calendar participant seeding participant_count={} meeting_id={}",
                                    options.seeds.size(), id));
    options.mic_track = run.mic_track;
    options.system_track = run.system_track;
    options.engine = run.settings.transcription_engine;
    options.language = run.settings.language;
    options.inter_track_offset_ms = context->offset_ms;
    options.echo_cancellation = run.settings.enable_echo_cancellation;
    options.noise_suppression = run.settings.enable_noise_suppression;
    options.voice_activity_filter = run.settings.enable_voice_activity_filter;
    options.diarization = run.settings.enable_diarization;
    options.cloud_api_key = cloud_key(*state, options.engine);
    options.speaker_name_hints = speaker_name_hints(context->meeting, voiceprints);
    // The set removes repeated words and gives the engine a sorted list.
    std::set<std::string> vocabulary(run.settings.custom_vocabulary.begin(),
                                     run.settings.custom_vocabulary.end());
    options.vocabulary.assign(vocabulary.begin(), vocabulary.end());

    if (auto refused = test_build_model_gates(*state, options)) co_return failure(std::move(*refused));
    // A path alone is not enough: if the system track's file is missing, the meeting is
    // transcribed as a single track.
    const bool two_tracks = run.system_track && regular_file(*run.system_track);

    auto transcribed = co_await transcribe_meeting_tracks(std::move(options), two_tracks, state, id);
    if (!transcribed) co_return failure(transcribed.error().message());
    TranscriptionOutput output = std::move(*transcribed);
    // Has to stay ahead of the save, since an empty result would otherwise replace an earlier
    // transcript.
    if (output.segments.empty()) co_return failure(localize(no_speech_text));
    for (auto& segment : output.segments) segment.meeting_id = id;

    // The last point at which a quit leaves the old transcript untouched.
    if (quitting(*state)) co_return stopped();
    // Captures copies of the database handle and the segments, because the closure may outlive
    // this coroutine if the wait is abandoned. `output` itself is still needed for the voice
    // matching.
    auto save = [db = state->db, id, segments = output.segments] {
        return replace_transcript(db, id, segments);
    };
    auto saved = co_await blocking(std::move(save));
    if (!saved) co_return failure(std::move(saved.error()));
    if (!*saved) co_return failure(saved->error().message());

    if (quitting(*state)) co_return stopped();
    // These steps enrich a transcript that is already saved, so their failures are logged and do
    // not fail the run. The returned bool is not read; process_meeting asks about the quit itself.
    auto after = [state, id, voice = voice_match_input(output), voiceprints, seeded = output.seed_names,
                  language = output.language, language_setting = run.settings.language] {
        auto matched = match_voice_profiles(state->env, state->db, id, voice, voiceprints);
        if (!matched)
            state->log_error(
                fmt::format("Voice-memory enrichment skipped (meeting {}): {}", id, matched.error().message));
        if (quitting(*state)) return false;
        log_if_failed(*state, fmt::format("seeded speaker names of meeting {}", id),
                      set_seeded_speaker_names(state->db, id, seeded));
        // Stored only if the engine reported a language and the user had not chosen one. The write
        // also leaves a language already in the row alone.
        if (language && !language_setting && !quitting(*state))
            log_if_failed(*state, fmt::format("language of meeting {}", id),
                          set_meeting_language_if_unset(state->db, id, *language));
        if (quitting(*state)) return false;
        refresh_meetings(*state);
        emit_meeting_changed(*state, id);
        return true;
    };
    auto finished = co_await blocking(std::move(after));
    if (!finished) co_return failure(std::move(finished.error()));
    co_return std::expected<void, RunError>{};
}

// Ends with Complete, with SummaryWaiting, or with an error that says whether a quit or a failure
// stopped it. It does not record its own error; the caller does, because this coroutine may be
// dropped halfway.
brund::Task<Outcome> process_meeting(std::shared_ptr<RunContext> context) {
    auto& state = context->state;
    const MeetingRun& run = context->run;
    const std::int64_t id = run.meeting_id;

    // The transcript is only checked for being there, so a summary is not attempted on nothing.
    // The segments read here are not passed on.
    if (run.summary_only) {
        show_processing_stage(*state, id, stage_text::summarizing);
        auto read = [db = state->db, id] { return fetch_segments(db, id); };
        auto segments = co_await blocking(std::move(read));
        if (!segments || !*segments || (*segments)->empty())
            co_return failure(localize(no_saved_transcript_text));
    } else {
        auto transcribed = co_await transcribe_part(context);
        if (!transcribed) co_return std::unexpected(std::move(transcribed.error()));
    }

    // Summary gate: from here a failure or a quit keeps the transcript and
    // is retried from the summary.
    context->stage.store(ProcessingStage::Summarizing);
    if (quitting(*state)) co_return stopped();
    // Written to the row as well as to the context, so the stage survives even if the program dies
    // before an outcome is recorded.
    auto mark = [state, id, engine = context->engine] {
        log_if_failed(
            *state, fmt::format("summarizing stage of meeting {}", id),
            set_processing_state(state->db, id, ProcessingStage::Summarizing, engine, std::nullopt));
    };
    co_await brund::spawn_blocking(std::move(mark));

    ProcessingOutcome outcome = ProcessingOutcome::Complete;
    // Waiting is not a failure: the transcript can be used already, so the meeting goes on to
    // Ready and keeps the stage Summarizing.
    if (summary_waits_for_builtin_model(context->config, state->env)) {
        state->log_info(fmt::format("Meeting {}: summary waits for the built-in model", id));
        outcome = ProcessingOutcome::SummaryWaiting;
    } else {
        show_processing_stage(*state, id, stage_text::summarizing);
        SummaryStageInput input;
        input.meeting_id = id;
        input.settings = run.settings;
        input.summary_template = run.summary_template;
        input.attendees = run.attendees;
        input.config = context->config;
        auto summarized = co_await summary_and_names_stage(state, std::move(input));
        if (!summarized) co_return run_error(std::move(summarized.error()));
        emit_meeting_changed(*state, id);
    }

    if (quitting(*state)) co_return stopped();
    // The order inside matters: clips are cut while the audio exists, the status is stored next,
    // and the audio is deleted last. If storing Ready fails, the recording is still there for a
    // retry.
    auto complete = [context, outcome]() -> std::expected<void, RunError> {
        auto& state = *context->state;
        const MeetingRun& run = context->run;
        const std::int64_t id = run.meeting_id;
        const auto folder = meeting_folder_of(run);
        // Needs both tracks, and is left out when the user wants the audio deleted, as clips would
        // keep parts of it.
        if (run.settings.extract_speaker_clips && !run.settings.delete_audio_after_transcription && folder &&
            run.system_track && std::filesystem::exists(*run.system_track))
            extract_speaker_clips(state, id, *folder, run.mic_track, *run.system_track, context->offset_ms);
        // Cutting clips can take a while, so the quit is checked once more. Past this point the
        // meeting becomes Ready and the run counts as finished.
        if (quitting(state)) return stopped();
        auto ready = set_meeting_status(state.db, id, MeetingStatus::Ready);
        if (!ready) return failure(ready.error().message());
        // When the summary waits, the stage must stay Summarizing, since that marks the meeting as
        // still owed a summary.
        if (outcome == ProcessingOutcome::Complete)
            log_if_failed(state, fmt::format("cleared stage of meeting {}", id),
                          set_processing_state(state.db, id, std::nullopt, context->engine, std::nullopt));
        state.log_info(fmt::format("Meeting {} ready", id));
        if (run.settings.delete_audio_after_transcription && folder) {
            // A failed deletion is logged and the meeting stays Ready, because its transcript no
            // longer depends on the audio.
            auto removed = remove_meeting_audio(*folder);
            if (!removed)
                state.log_error(
                    fmt::format("Deleting audio failed (meeting {}): {}", id, removed.error().message()));
            else if (!*removed)
                log_if_failed(state, fmt::format("removed recording path of meeting {}", id),
                              set_recording_path(state.db, id, std::nullopt));
        }
        return {};
    };
    auto completed = co_await blocking(std::move(complete));
    if (!completed) co_return failure(std::move(completed.error()));
    if (!*completed) co_return std::unexpected(std::move(completed->error()));
    co_return outcome;
}

// Stores how the run ended. Both rows are tried even when the first write
// fails: the next start's resume reads either. What could not be stored is
// kept for the list, so the meeting is not shown processing with no job.
void record_outcome(RunContext& context, std::string_view what, ShownOutcome outcome) {
    auto& state = *context.state;
    const std::int64_t id = context.run.meeting_id;
    const std::string label = fmt::format("{} {}", what, id);
    bool stored = true;
    // process_meeting has already stored Ready by the time that outcome is recorded, so only
    // another status needs this write.
    if (outcome.status != MeetingStatus::Ready)
        stored = log_if_failed(state, label, set_meeting_status(state.db, id, outcome.status));
    // The write stands to the left of &&, so it runs even if the status write has failed; the
    // other way round it would be skipped.
    stored =
        log_if_failed(state, label,
                      set_processing_state(state.db, id, outcome.stage, context.engine, outcome.error)) &&
        stored;
    if (!stored) context.unstored = std::move(outcome);
}

// Stores a failed row with the stage reached, so the work can be taken up again. Unlike
// record_failed it shows the user no error.
void record_stopped(RunContext& context) {
    auto& state = *context.state;
    const std::int64_t id = context.run.meeting_id;
    state.log_info(fmt::format("Meeting {}: processing stopped — norv is quitting", id));
    record_outcome(
        context, "the quit of meeting",
        ShownOutcome{MeetingStatus::Failed, context.stage.load(), localize(quit_during_processing_text)});
}

// The context still holds the stage, so a failure in the summary is stored as Summarizing and a
// retry keeps the transcript.
void record_failed(RunContext& context, const std::string& message) {
    auto& state = *context.state;
    const std::int64_t id = context.run.meeting_id;
    state.log_error(fmt::format("Meeting {} processing failed: {}", id, message));
    record_outcome(context, "the failure of meeting",
                   ShownOutcome{MeetingStatus::Failed, context.stage.load(), message});
    report_processing_failure(state, message);
}

// The meeting itself is done, so it stays Ready. `keep` is Summarizing if the summary still waits
// and empty otherwise.
void record_naming_skipped(RunContext& context, std::optional<ProcessingStage> keep) {
    auto& state = *context.state;
    const std::int64_t id = context.run.meeting_id;
    state.log_info(fmt::format("Meeting {} ready; title/webhook skipped — norv is quitting", id));
    record_outcome(context, "the skipped naming of meeting",
                   ShownOutcome{MeetingStatus::Ready, keep, std::nullopt});
}

// The first steps of a run, before anything is raced.
void start_run(RunContext& context) {
    auto& state = *context.state;
    const MeetingRun& run = context.run;
    if (const auto folder = meeting_folder_of(run))
        log_if_failed(state, fmt::format("staged context items of meeting {}", run.meeting_id),
                      import_staged_context_items(state.db, run.meeting_id, *folder));
    auto meeting = fetch_meeting(state.db, run.meeting_id);
    if (meeting && *meeting) context.meeting = std::move(**meeting);
    // No engine runs in a summary-only pass, so the row keeps the name of the one tried before
    // instead of the current setting.
    if (run.summary_only)
        context.engine = context.meeting ? context.meeting->attempted_transcription_engine : std::nullopt;
    else
        context.engine = std::string(json_name(run.settings.transcription_engine));
    // Also clears the error of an earlier attempt. The stage was preset by the caller, so a
    // summary-only run does not fall back to Transcribing in the row.
    log_if_failed(
        state, fmt::format("processing stage of meeting {}", run.meeting_id),
        set_processing_state(state.db, run.meeting_id, context.stage.load(), context.engine, std::nullopt));
    context.config =
        ai::ai_backend_config(run.settings, secret_store_read(state, SecretKind::AnthropicApiKey),
                              secret_store_read(state, SecretKind::OpenAiCompatibleApiKey));
    context.offset_ms = context.meeting ? context.meeting->inter_track_offset_ms : 0;
}

void finish_run(RunContext& context, std::optional<ProcessedNotice> notice) {
    auto& state = *context.state;
    clear_processing_stage(state);
    refresh_meetings(state);
    // Has to follow the refresh: the refresh works from the stored rows, and this row still lacks
    // the outcome that could not be written.
    if (context.unstored) show_unstored_outcome(state, context.run.meeting_id, *context.unstored);
    emit_meeting_changed(state, context.run.meeting_id);
    // Empty after a quit, so a stopped run sends no notification.
    if (notice) notify_meeting_processed(state, context.run.meeting_id, *notice);
}

}  // namespace

// Collects names the engine may hear: people with a stored voice, attendees, and capitalised words
// of the title. Without a meeting only the stored voices count.
std::vector<std::string> speaker_name_hints(const std::optional<Meeting>& meeting,
                                            std::span<const VoiceCandidate> voiceprints) {
    std::vector<std::string> candidates;
    for (const auto& person : voiceprints) candidates.push_back(person.name);
    if (meeting) {
        candidates.insert(candidates.end(), meeting->attendees.begin(), meeting->attendees.end());
        for (auto& word : capitalised_words(meeting->title)) candidates.push_back(std::move(word));
    }
    std::vector<std::string> hints;
    for (const auto& candidate : candidates) {
        const std::string_view trimmed = brund::trim(candidate);
        // Length is tested after trimming: "Sam", " Sam " and "Q" leave two equal entries and drop
        // the single letter.
        if (brund::char_count(trimmed) >= 2) hints.emplace_back(trimmed);
    }
    // unique removes only neighbours that are equal, so the list must be sorted first.
    std::sort(hints.begin(), hints.end());
    hints.erase(std::unique(hints.begin(), hints.end()), hints.end());
    return hints;
}

// Applies to the integrated backend alone; other backends never wait. An unknown models folder, an
// unknown model id, the embedding model and a file that fails its check all mean waiting, so the
// meeting does not fail over a model that can still be downloaded.
bool summary_waits_for_builtin_model(const ai::AiBackendConfig& config, const brund::Env& env) {
    if (config.backend != AiBackendKind::Integrated) return false;
    auto root = brund::ai::local_ai_root(env);
    if (!root) return true;
    auto model = brund::ai::local_model_by_id(config.local_runtime_model);
    if (!model) return true;
    if ((*model)->id == embedding_model_id) return true;
    return !brund::ai::local_model_file_ok(*root, **model);
}

// Owns the whole run, including its bad ends: a quit or a failure is stored here and not returned,
// so callers get no result to test. The context is shared because background closures may still
// hold it after process_meeting has been abandoned.
brund::Task<void> run_meeting_processing(std::shared_ptr<AppState> state, MeetingRun run) {
    auto context = std::make_shared<RunContext>();
    context->state = state;
    context->run = std::move(run);
    // Must come before start_run, which writes this stage to the row. A quit right at the start is
    // then also recorded as a summary to retry.
    if (context->run.summary_only) context->stage.store(ProcessingStage::Summarizing);

    auto begin = [context] { start_run(*context); };
    co_await brund::spawn_blocking(std::move(begin));

    std::optional<Outcome> result;
    // A quit that has already begun skips the work but not start_run above, so record_stopped has
    // the engine and stage it writes.
    if (!quitting(*state)) {
        // An empty answer means the shutdown won the race. `result` then stays empty, which the
        // branches below treat as a quit.
        auto raced = co_await state->speech_shutdown().unless_shutdown(process_meeting(context));
        if (raced) result = std::move(*raced);
    }

    std::optional<ProcessedNotice> notice;
    if (result && *result) {
        const ProcessingOutcome outcome = **result;
        notice = outcome == ProcessingOutcome::Complete ? ProcessedNotice::Ready
                                                        : ProcessedNotice::TranscriptReady;
        NamingInput naming;
        naming.meeting_id = context->run.meeting_id;
        naming.title_is_automatic = context->run.title_is_automatic;
        naming.outcome = outcome;
        naming.config = context->config;
        naming.settings = context->run.settings;
        if (outcome == ProcessingOutcome::SummaryWaiting) naming.stage_to_keep = ProcessingStage::Summarizing;
        naming.attempted_engine = context->engine;
        // Copied out now because `naming` is moved into the next call, while the skipped case
        // still needs the value.
        const std::optional<ProcessingStage> keep = naming.stage_to_keep;
        auto named =
            co_await state->speech_shutdown().unless_shutdown(name_meeting_step(state, std::move(naming)));
        // Naming is an extra on a finished meeting. If a quit cuts it short, the meeting stays
        // Ready and the notice chosen above is still sent.
        if (!named || quitting(*state)) {
            auto skipped = [context, keep] { record_naming_skipped(*context, keep); };
            co_await brund::spawn_blocking(std::move(skipped));
        }
    } else if (!result || quitting(*state) || std::holds_alternative<RunStop>(result->error())) {
        // A failure that arrives during a quit is recorded as the quit too, since shutting down
        // can itself make a step fail. The user then gets no error for it.
        auto record = [context] { record_stopped(*context); };
        co_await brund::spawn_blocking(std::move(record));
    } else {
        auto failed = [context, message = std::get<ProcessingFailure>(result->error()).message] {
            record_failed(*context, message);
        };
        co_await brund::spawn_blocking(std::move(failed));
        notice = ProcessedNotice::Failed;
    }

    // Runs after the outcome has been stored, so the refreshed list shows the final state.
    auto finish = [context, notice] { finish_run(*context, notice); };
    co_await brund::spawn_blocking(std::move(finish));
}

}  // namespace norv
