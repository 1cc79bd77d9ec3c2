// A call import host over a temporary suite container, with every step's
// answer chosen by the test and every call written down.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "brund-test/temp_dir.h"
#include "norv-app/processing/call_handoff.h"
#include "norv-app/processing/call_import_host.h"
#include "norv-app/processing/call_jobs.h"

namespace norv::test {

// Steps with an effect are noted in calls, while plain lookups such as manifest_exists or
// default_template leave no entry. Unless a test sets one of the error fields, each step succeeds.
struct FakeCallHost : CallImportHost {
    explicit FakeCallHost(std::filesystem::path recordings_dir) : recordings(std::move(recordings_dir)) {}

    std::filesystem::path handoff_dir(const std::string& call_id) const {
        return call_handoff_root(container.path()) / call_id;
    }
    // A hand-off folder holding manifest.json, read as `handoff`.
    void offer(const std::string& call_id, CallHandoff offered) {
        std::filesystem::create_directories(handoff_dir(call_id));
        // Only the presence of the file matters, its content isn't read. There is one handoff for
        // all call ids, so a second offer also changes what the first call reads.
        brund::test::write_file(handoff_dir(call_id) / "manifest.json", "{}");
        handoff = std::move(offered);
    }
    // Matches by prefix: "transcribe" counts "transcribe me.wav" and "transcribe others_1.wav"
    // together, and a longer text picks out one of them.
    int count(const std::string& what) const {
        int n = 0;
        for (const auto& call : calls) n += call.starts_with(what);
        return n;
    }

    bool manifest_exists(std::string_view call_id) override {
        return handoff_manifest_exists(container.path(), call_id);
    }
    ProcessingResult<CallHandoff> read_manifest(std::string_view call_id) override {
        if (!manifest_exists(call_id)) return processing_failure("no manifest");
        return handoff;
    }
    ProcessingResult<void> remove_handoff(std::string_view call_id) override {
        // Noted before the outcome is known, so failed attempts count too. With removal_error set
        // the folder stays on disk; otherwise it is really removed.
        calls.push_back("remove");
        if (removal_error) return processing_failure(*removal_error);
        if (auto removed = call_handoff_remove(container.path(), call_id); !removed)
            return processing_failure(std::move(removed.error()));
        return {};
    }
    std::filesystem::path recordings_folder() override { return recordings; }
    Template default_template() override {
        Template t;
        t.id = "standard";
        return t;
    }
    std::optional<std::string> settings_language() override { return "de"; }
    brund::Task<ProcessingResult<std::vector<TranscriptSegment>>> transcribe(
        std::int64_t, const std::filesystem::path& track, std::span<const CallTrackTranscript>) override {
        // The meeting id and the transcripts passed in are ignored; only the track's file name is
        // noted.
        calls.push_back("transcribe " + track.filename().string());
        if (transcribe_error)
            co_return std::unexpected(ProcessingError{transcribe_error_kind, *transcribe_error});
        TranscriptSegment said;
        // The own track starts later, at 100 ms against 0, so a merge by time puts the others
        // first and can be told from one that merely keeps the track order.
        said.start_ms = track.filename() == "me.wav" ? 100 : 0;
        said.end_ms = said.start_ms + 50;
        said.text = "words of " + track.stem().string();
        co_return std::vector{said};
    }
    brund::Task<ProcessingResult<void>> summarize(std::int64_t, const std::string& context) override {
        // The context is part of the entry, so a test can check which text reached the summary.
        calls.push_back("summarize " + context);
        if (summary_error) co_return std::unexpected(ProcessingError{summary_error_kind, *summary_error});
        co_return ProcessingResult<void>();
    }
    brund::Task<void> ai_title(std::int64_t) override {
        calls.push_back("title");
        co_return;
    }
    bool publish_meeting(std::int64_t) override {
        calls.push_back("publish");
        return publish_confirmed;
    }
    void assign_project(std::string_view, const std::string& engagement) override {
        calls.push_back("project " + engagement);
    }
    void emit_webhook(std::int64_t) override { calls.push_back("webhook"); }
    void meeting_changed(std::int64_t) override { calls.push_back("changed"); }
    std::optional<std::filesystem::path> find_handoff_folder(std::string_view call_id) override {
        return call_handoff_find(container.path(), call_id);
    }
    ProcessingResult<void> publish_call_processed(std::string_view) override {
        calls.push_back("processed");
        if (processed_error) return processing_failure(*processed_error);
        return {};
    }
    // Time stands still here, so stored times can be compared exactly.
    brund::UtcTime now() override { return {1'800'000'000, 0}; }
    // Log lines go to their own list with the level in front, and don't disturb the order of steps
    // in calls.
    void log_info(std::string message) override { logs.push_back("info " + message); }
    void log_warn(std::string message) override { logs.push_back("warn " + message); }
    void log_error(std::string message) override { logs.push_back("error " + message); }

    brund::test::TempDir container;
    std::filesystem::path recordings;
    CallHandoff handoff;
    std::vector<std::string> calls;
    std::vector<std::string> logs;
    std::optional<std::string> transcribe_error;
    // Has an effect only together with transcribe_error, as summary_error_kind does with
    // summary_error.
    ProcessingErrorKind transcribe_error_kind = ProcessingErrorKind::Failed;
    std::optional<std::string> summary_error;
    ProcessingErrorKind summary_error_kind = ProcessingErrorKind::Failed;
    std::optional<std::string> processed_error;
    std::optional<std::string> removal_error;
    bool publish_confirmed = true;
};

// The suite side of calls over a temporary container.
struct FakeSuite : CallSuite {
    std::filesystem::path container() const override { return folder.path(); }
    ProcessingResult<CallHandoff> read_manifest(const std::filesystem::path& dir) override {
        // Needs a manifest file to exist but answers with the handoff field, whatever the file
        // says.
        if (!std::filesystem::exists(dir / "manifest.json")) return processing_failure("no manifest");
        return handoff;
    }
    ProcessingResult<void> publish_call_processed(std::string_view call_id) override {
        std::lock_guard lock(mutex);
        processed.emplace_back(call_id);
        return {};
    }
    ProcessingResult<void> assign_meeting_engagement(std::string_view, const std::string&) override {
        return {};
    }
    std::vector<std::string> poll_call_events() override {
        // The counter is atomic and raised outside the lock, so a test can wait for polls without
        // taking the mutex. Events aren't used up: each poll returns the same list until the test
        // changes it.
        ++polls;
        std::lock_guard lock(mutex);
        return events;
    }

    brund::test::TempDir folder;
    // Read without the lock, so set it before another thread uses the suite. The mutex covers
    // events and processed.
    CallHandoff handoff;
    std::vector<std::string> events;
    std::atomic<int> polls{0};
    std::mutex mutex;
    std::vector<std::string> processed;
};

}  // namespace norv::test
