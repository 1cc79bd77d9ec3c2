// The settings file at start-up and the two ways of writing the record; the
// settings store's load with repair and its flushed save, each beside the
// bare file operations it is made of.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "brund-json/json.h"
#include "brund-support/atomic_file.h"
#include "norv-app/lifecycle/settings_store.h"
#include "norv-core/settings.h"
#include "norv-core/settings_import.h"
#include "norv-core/settings_json.h"
#include "settings_diff.h"

namespace {

using norv::AppSettings;

using norv::test::full_settings;

// An empty optional becomes an explicit null instead of a missing key, so the set of keys does not
// depend on the values. A present but empty string stays "". Both branches build an ordered_json
// because the conditional needs one common type.
nlohmann::ordered_json optional_text(const std::optional<std::string>& v) {
    return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

// The same record as a generic tree, keys in field order.
nlohmann::ordered_json settings_tree(const AppSettings& s) {
    // The ordered variant keeps keys in insertion order, where plain nlohmann::json would sort
    // them, so the order of the assignments below is the order of the output. The value starts as
    // null and turns into an object at the first keyed assignment.
    nlohmann::ordered_json j;
    j["backend"] = norv::json_name(s.backend);
    j["claudeModel"] = s.claude_model;
    j["claudeCodeModel"] = s.claude_code_model;
    j["crossMeetingClaudeModel"] = s.cross_meeting_claude_model;
    j["integratedModel"] = s.integrated_model;
    j["ollamaModel"] = s.ollama_model;
    j["ollamaBaseUrl"] = s.ollama_base_url;
    j["openAICompatibleBaseURL"] = s.open_ai_compatible_base_url;
    j["openAICompatibleModel"] = s.open_ai_compatible_model;
    j["defaultTemplateID"] = s.default_template_id;
    j["language"] = optional_text(s.language);
    j["focusLanguage"] = optional_text(s.focus_language);
    j["outputLanguage"] = s.output_language;
    j["deleteAudioAfterTranscription"] = s.delete_audio_after_transcription;
    j["ignoredAppIDs"] = s.ignored_app_ids;
    j["enableDiarization"] = s.enable_diarization;
    j["hasCompletedOnboarding"] = s.has_completed_onboarding;
    j["detectBrowserMeetings"] = s.detect_browser_meetings;
    j["extractSpeakerClips"] = s.extract_speaker_clips;
    j["transcriptionEngine"] = norv::json_name(s.transcription_engine);
    j["focusTranscriptionEngine"] = norv::json_name(s.focus_transcription_engine);
    j["focusDigestModel"] = norv::json_name(s.focus_digest_model);
    j["enableEchoCancellation"] = s.enable_echo_cancellation;
    j["enableNoiseSuppression"] = s.enable_noise_suppression;
    j["enableVoiceActivityFilter"] = s.enable_voice_activity_filter;
    j["sendToWesk"] = s.send_to_wesk;
    j["liveDiarizeInPerson"] = s.live_diarize_in_person;
    j["enableQuickNotes"] = s.enable_quick_notes;
    j["quickNoteShortcut"] = s.quick_note_shortcut;
    j["enableDictation"] = s.enable_dictation;
    j["dictationShortcut"] = s.dictation_shortcut;
    j["dictationCleanup"] = norv::json_name(s.dictation_cleanup);
    j["dictationCustomInstruction"] = s.dictation_custom_instruction;
    j["customVocabulary"] = s.custom_vocabulary;
    j["keepDictationHistory"] = s.keep_dictation_history;
    j["dictationRetentionDays"] = s.dictation_retention_days;
    j["taskPanelShortcut"] = s.task_panel_shortcut;
    j["audioRetentionDays"] = s.audio_retention_days;
    j["audioMaxGigabytes"] = s.audio_max_gigabytes;
    j["taskAutoArchiveWeeks"] = s.task_auto_archive_weeks;
    j["appearance"] = norv::json_name(s.appearance);
    j["systemAudioSource"] = norv::json_name(s.system_audio_source);
    j["microphoneDevice"] = optional_text(s.microphone_device);
    j["calendarICSURLs"] = s.calendar_ics_urls;
    j["showRecorderOverlay"] = s.show_recorder_overlay;
    j["consentReminder"] = s.consent_reminder;
    j["meetingMainAction"] = norv::json_name(s.meeting_main_action);
    j["uiLanguage"] = optional_text(s.ui_language);
    j["automaticUpdateChecks"] = s.automatic_update_checks;
    j["closeHintShown"] = s.close_hint_shown;
    j["calendarPromptDismissed"] = s.calendar_prompt_dismissed;
    j["recordMeetingShortcut"] = s.record_meeting_shortcut;
    j["panelShortcut"] = s.panel_shortcut;
    j["useSystemCalendar"] = s.use_system_calendar;
    j["exportRecapsToSorle"] = s.export_recaps_to_sorle;
    j["shareContentWithAi"] = s.share_content_with_ai;
    j["dismissedVocabularySuggestions"] = s.dismissed_vocabulary_suggestions;
    return j;
}

void BM_ImportSettingsFile(benchmark::State& state) {
    // Encoded once before the loop, so only the import is timed.
    const std::string file = norv::encode_settings_file(full_settings());
    for (auto _ : state) {
        auto result = norv::import_settings_text(file);
        benchmark::DoNotOptimize(result);
    }
    // Set after the loop, when the iteration count is final. With a 3,000-byte file and 1,000
    // iterations this reports 3,000,000 bytes, which the library divides by the measured time.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
}
BENCHMARK(BM_ImportSettingsFile);

void BM_TypedWriterFile(benchmark::State& state) {
    const AppSettings settings = full_settings();
    for (auto _ : state) {
        // The string is built and destroyed inside the loop, so its allocation counts here as it
        // does in the tree benchmark.
        std::string file = norv::encode_settings_file(settings);
        benchmark::DoNotOptimize(file);
    }
}
BENCHMARK(BM_TypedWriterFile);

void BM_OrderedJsonTreeFile(benchmark::State& state) {
    const AppSettings settings = full_settings();
    for (auto _ : state) {
        // The tree is rebuilt in every iteration, so the time covers filling it as well as
        // printing it. The argument 2 asks for line breaks and a two-space indent.
        std::string file = settings_tree(settings).dump(2);
        benchmark::DoNotOptimize(file);
    }
}
BENCHMARK(BM_OrderedJsonTreeFile);

void BM_TypedWriterCompact(benchmark::State& state) {
    const AppSettings settings = full_settings();
    for (auto _ : state) {
        // A fresh string and writer for each iteration: the writer puts its text into this string,
        // so a shared one would carry output over from one iteration to the next.
        std::string out;
        brund::json::Writer writer(out);
        norv::write_settings_object(writer, settings);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_TypedWriterCompact);

void BM_OrderedJsonTreeCompact(benchmark::State& state) {
    const AppSettings settings = full_settings();
    for (auto _ : state) {
        // Without an argument, dump writes everything on one line with no spaces, the counterpart
        // of the compact typed writer.
        std::string out = settings_tree(settings).dump();
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_OrderedJsonTreeCompact);

// A folder in the working folder (so on the disk being measured: /tmp may
// be a file system without flushes), removed afterwards.
class BenchFolder {
public:
    BenchFolder() {
        std::string pattern = (std::filesystem::current_path() / "norv-settings-bench-XXXXXX").string();
        // mkdtemp replaces the six X characters in place, which is why it gets the string's own
        // mutable buffer, and path_ is taken only afterwards. If this throws, the destructor does
        // not run, and there is no folder to remove.
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~BenchFolder() {
        // The overload with an error code reports a failed removal there instead of throwing; an
        // exception leaving a destructor would end the program.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The sink drops each event it receives, so printing log lines does not add to the measured time.
brund::Env quiet_env() {
    return brund::Env::for_test().with_log_sink([](const brund::LogEvent&) {});
}

// A file written by another version: every field, and one key this version
// does not have, so every load repairs it.
std::string repaired_file() {
    std::string file = norv::encode_settings_file(full_settings());
    // Position 1 is just behind the opening brace, so the text must start with that brace. The
    // inserted comma is valid because the record's own fields follow: {"a": 0} would become {, a
    // new line, "olderKey": 1,"a": 0}.
    file.insert(1, "\n  \"olderKey\": 1,");
    return file;
}

void write_whole(const std::filesystem::path& path, const std::string& bytes) {
    // Stops the benchmark at once, so that no loop runs on an absent or partial file.
    if (!brund::overwrite_file(path, bytes)) throw std::runtime_error("cannot write " + path.string());
}

// read_settings_file on a repaired file with its identical copy beside it,
// as every start after the first finds it: the read, the parse, the folder
// listing and the comparison with the copy.
void BM_LoadWithRepair(benchmark::State& state) {
    BenchFolder folder;
    const auto file = folder.path() / "settings.json";
    write_whole(file, repaired_file());
    const brund::Env env = quiet_env();
    // This first load is untimed and leaves the copy that the timed loads find. Checking for it
    // proves that the input really takes the repair path.
    if (!norv::read_settings_file(env, file)->kept_copy) throw std::runtime_error("no copy kept");
    for (auto _ : state) {
        auto outcome = norv::read_settings_file(env, file);
        benchmark::DoNotOptimize(outcome);
    }
}
BENCHMARK(BM_LoadWithRepair);

// Reference: the same file read and parsed, nothing else.
void BM_LoadReferenceReadAndParse(benchmark::State& state) {
    BenchFolder folder;
    const auto file = folder.path() / "settings.json";
    // No load with repair runs in this folder, so the settings file is alone in it.
    write_whole(file, repaired_file());
    for (auto _ : state) {
        auto bytes = brund::read_file(file);
        auto result = norv::import_settings_text(*bytes);
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_LoadReferenceReadAndParse);

// save_settings_file: serialise, a new temporary file written and flushed,
// renamed over the file, the folder flushed.
void BM_SaveSettingsFile(benchmark::State& state) {
    BenchFolder folder;
    // Declared after the folder, so the store is destroyed before its folder is removed.
    norv::SettingsStore store(quiet_env(), folder.path() / "settings.json");
    // Runs once outside the timing, while the folder holds no settings file yet.
    norv::settings_load_repair(store);
    const AppSettings settings = full_settings();
    for (auto _ : state) {
        if (!norv::save_settings_file(store, settings)) state.SkipWithError("save failed");
    }
}
// Flushing is mostly waiting, which CPU time would miss, so wall time decides the results and the
// number of iterations.
BENCHMARK(BM_SaveSettingsFile)->UseRealTime();

// Reference: the same bytes by hand: open a new file, write, fsync, close,
// rename, fsync the folder.
void BM_SaveReferenceWriteFsyncRename(benchmark::State& state) {
    BenchFolder folder;
    const auto file = folder.path() / "settings.json";
    const auto temp = folder.path() / ".settings.json.tmp";
    const std::string bytes = norv::encode_settings_file(full_settings());
    for (auto _ : state) {
        // O_EXCL makes the open fail if the temporary name exists. The rename at the end of each
        // iteration frees that name, so the next one again creates a new file.
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        // The order matters: the data is flushed before the rename, so after a crash the final
        // name does not point to unwritten contents. A short write counts as a failure, and the
        // first failing step keeps the later ones from running.
        if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
            ::fsync(fd) != 0 || ::close(fd) != 0 || ::rename(temp.c_str(), file.c_str()) != 0) {
            state.SkipWithError("write failed");
            // SkipWithError only marks the run as failed; the break is what leaves the loop.
            break;
        }
        // The rename changes the folder's entry, which flushing the file itself does not cover, so
        // the folder is opened and flushed too.
        const int dir = ::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::fsync(dir);
        ::close(dir);
    }
}
// Wall time again, so that the figures compare directly with those of BM_SaveSettingsFile.
BENCHMARK(BM_SaveReferenceWriteFsyncRename)->UseRealTime();

}  // namespace
