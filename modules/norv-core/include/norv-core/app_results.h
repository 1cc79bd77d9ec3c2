// JSON forms of the results of the suite, AI model, assistant client,
// update, companion, audio device, storage preview and calendar commands.
// Compact, keys in each record's order, absent values as null except where
// a member is marked as left out.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "brund-json/json.h"
#include "brund-support/ids.h"
#include "brund-support/time.h"
#include "norv-core/ai_requests.h"
#include "norv-core/command_args.h"
#include "norv-core/record_input.h"
#include "norv-core/result_text.h"
#include "norv-core/status_records.h"

namespace norv {

struct IntentOption {
    std::string value;
    std::string label;
};

struct IntentChoice {
    std::vector<IntentOption> options;
    std::string value;                // chosen now
    std::optional<std::string> note;  // left out when absent
};

struct IntentFact {
    std::string id;
    std::string label;
    std::string value;
    bool assumed = false;
    std::optional<IntentChoice> choice;  // left out when absent
};

struct IntentCandidate {
    std::string id;
    brund::SuiteApp app = brund::SuiteApp::Norv;
    std::string action_id;
    std::string title;
    std::vector<IntentFact> facts;
    brund::json::Value params = brund::json::Value::object();  // keys come out sorted
    bool adjust_in_app = false;
};

struct SuiteCommandEntry {
    std::string id;
    std::string action_id;
    brund::SuiteApp app = brund::SuiteApp::Norv;
    std::string title;
    std::optional<std::string> client;
    std::string params_json;
    bool asks = false;
    bool running = false;
    bool starts_in_background = false;
};

struct HitAction {
    std::string action_id;
    std::string title;
    std::optional<std::string> title_de;
    std::optional<std::string> title_en;
    brund::json::Value params = brund::json::Value::object();
};

// Times and dates inside the facts are the suite store's own texts.
struct MeetingHitFacts {
    std::optional<std::string> start;
    std::optional<std::int64_t> duration_seconds;
    std::uint64_t attendee_count = 0;
};
struct HitMeetingRef {
    std::string urn;
    std::optional<std::string> title;
    std::optional<std::string> start;
};
struct TaskHitFacts {
    bool done = false;
    std::optional<std::string> assignee;
    std::optional<HitMeetingRef> meeting;
};
struct TimeEntryHitFacts {
    std::optional<std::string> project;
    std::optional<std::string> client;
    std::optional<std::string> start;
    std::optional<std::int64_t> duration_minutes;
};
struct CallHitFacts {
    std::optional<std::string> start;
    std::optional<std::int64_t> duration_seconds;
    std::uint64_t participant_count = 0;
};
struct ContactHitFacts {
    std::optional<std::string> status;  // "available", "dnd", "busy", "away"
    std::optional<std::string> observed_at;
    bool quav_running = false;
};
struct InvoiceHitFacts {
    std::optional<std::string> number;
    std::optional<std::string> customer;
    std::optional<std::int64_t> gross_cents;
    std::optional<std::string> currency_code;
    std::optional<std::string> issue_date;
    std::optional<std::string> state;
};
struct ExpenseHitFacts {
    std::optional<std::string> vendor;
    std::optional<std::int64_t> gross_cents;
    std::optional<std::string> currency_code;
    std::optional<std::string> date;
};
using HitFacts = std::variant<MeetingHitFacts, TaskHitFacts, TimeEntryHitFacts, CallHitFacts, ContactHitFacts,
                              InvoiceHitFacts, ExpenseHitFacts>;

struct SuiteSearchHit {
    std::string kind;  // the node type's text
    brund::SuiteApp app = brund::SuiteApp::Norv;
    std::string urn;
    std::string title;
    HitFacts facts;
    std::optional<std::string> deep_link;
    std::vector<HitAction> actions;  // left out when empty
};

enum class SuiteOutcome {
    Done,
    Failed,
    Queued,
    TimerRunning,
    NotInstalled,
    UnknownAction,
    NotOffered,
    InvalidParams
};

struct SuiteActionOutcome {
    SuiteOutcome outcome = SuiteOutcome::Done;
    brund::SuiteApp app = brund::SuiteApp::Norv;
    std::optional<std::string> line;
};

enum class IntentState { Ready, Cloud, NeedsModel, NeedsConsent };

struct IntentAvailability {
    IntentState state = IntentState::Ready;
    std::optional<std::string> host;
    std::optional<std::string> settings;
    std::optional<std::string> reason;  // left out when absent
};

struct SuiteStatus {
    std::optional<bool> wesk_installed;  // none when unknown
    std::optional<bool> sorle_installed;
    std::uint64_t missing_recaps = 0;
};

struct LocalAiModelInfo {
    bool embedding = false;
    std::string id;
    std::string label;
    std::uint64_t bytes = 0;
    std::uint64_t downloaded_bytes = 0;
    bool installed = false;
};

struct SpeechModelStorage {
    ModelId id = ModelId::ParakeetTdtV3;
    std::string title;
    std::uint64_t bytes = 0;
    bool downloaded = false;
};

struct ModelStorage {
    std::vector<SpeechModelStorage> speech;
    std::uint64_t speech_bytes = 0;
    std::uint64_t builtin_bytes = 0;
    std::string speech_folder;
};

struct McpClientStatus {
    McpClient client = McpClient::ClaudeDesktop;
    std::string display_name;
    bool installed = false;
    bool available = false;
    std::string config_path;
};

enum class UpdateChannel { InApp, NotConfigured, None };

struct UpdaterStatus {
    UpdateChannel channel = UpdateChannel::None;
    bool can_check_for_updates = false;
    std::optional<std::string> update_available;
    std::optional<std::string> update_notes;
    std::optional<std::string> notice;
};

struct UpdateCheck {
    bool available = false;
    std::optional<std::string> version;
    std::optional<std::string> notes;
    std::optional<std::string> message;
};

enum class PairingState { Waiting, Expired, Active };

// Times in seconds since 1970-01-01 UTC.
struct CompanionPairing {
    std::string id;
    PairingState state = PairingState::Waiting;
    std::optional<std::string> device_name;
    std::int64_t created_at = 0;
    std::int64_t expires_at = 0;
    std::optional<std::int64_t> claimed_at;
    std::optional<std::int64_t> last_seen_at;
    std::optional<std::string> claim_code;
};

struct CompanionStatus {
    bool enabled = false;
    bool listening = false;
    std::optional<std::uint16_t> port;
    std::optional<std::string> error;
    std::vector<CompanionPairing> pairings;
    std::uint32_t received_this_session = 0;
};

struct PairingOffer {
    std::string id;
    std::string qr_svg;
    std::int64_t expires_at = 0;
};

struct AudioInput {
    std::string id;
    std::string name;
    bool is_default = false;
};

struct SelfTestResult {
    bool mic_ok = false;
    bool system_ok = false;
    float mic_peak = 0;  // null when not finite
    float system_peak = 0;
    std::string message;
};

struct RetentionPreview {
    std::uint64_t audio_meetings = 0;
    std::uint64_t audio_bytes = 0;
    std::uint64_t dictations = 0;
};

struct AudioDeletionPreview {
    std::uint64_t meetings = 0;
    std::uint64_t bytes = 0;
    std::uint64_t kept_without_transcript = 0;
};

struct UpcomingEvent {
    std::string title;
    brund::UtcTime start;
    brund::UtcTime end;
    std::uint64_t attendee_count = 0;
    std::optional<std::string> provider;
};

// The task panel's shortcut as its set-up left it; before any set-up:
// disabled, no accelerator, no command and no message.
enum class TaskPanelShortcutStatus { Disabled, Active, Rejected, Unavailable };
std::string_view to_text(TaskPanelShortcutStatus value);

struct TaskPanelShortcutState {
    TaskPanelShortcutStatus status = TaskPanelShortcutStatus::Disabled;
    std::string accelerator;
    std::optional<std::string> command;
    std::optional<std::string> message;
};

// A template test run, written with its "status" first.
struct TemplateTestDone {
    std::string markdown;
    std::vector<TemplateTestItem> action_items;
    std::string model;
};
struct TemplateTestNoTranscript {
    std::string message;
};
struct TemplateTestAiNotReady {
    std::string message;
};
struct TemplateTestFailed {
    std::string message;
};
using TemplateTestResult =
    std::variant<TemplateTestDone, TemplateTestNoTranscript, TemplateTestAiNotReady, TemplateTestFailed>;

ResultText write_task_panel_shortcut_state(const TaskPanelShortcutState& state);
ResultText write_template_test_result(const TemplateTestResult& result);
// {"bytes":N}, N unsigned.
ResultText write_storage_usage(std::uint64_t bytes);

ResultText write_intent_candidates(std::span<const IntentCandidate> candidates);
ResultText write_suite_commands(std::span<const SuiteCommandEntry> entries);
ResultText write_suite_search_hits(std::span<const SuiteSearchHit> hits);
ResultText write_suite_action_outcome(const SuiteActionOutcome& outcome);
ResultText write_intent_availability(const IntentAvailability& availability);
ResultText write_suite_status(const SuiteStatus& status);
ResultText write_local_ai_models(std::span<const LocalAiModelInfo> models);
ResultText write_model_storage(const ModelStorage& storage);
ResultText write_mcp_status(std::span<const McpClientStatus> clients);
ResultText write_updater_status(const UpdaterStatus& status);
ResultText write_update_check(const UpdateCheck& check);
ResultText write_companion_status(const CompanionStatus& status);
ResultText write_pairing_offer(const PairingOffer& offer);
ResultText write_audio_inputs(std::span<const AudioInput> inputs);
ResultText write_self_test_result(const SelfTestResult& result);
ResultText write_retention_preview(const RetentionPreview& preview);
ResultText write_audio_deletion_preview(const AudioDeletionPreview& preview);
ResultText write_upcoming_events(std::span<const UpcomingEvent> events);

}  // namespace norv
