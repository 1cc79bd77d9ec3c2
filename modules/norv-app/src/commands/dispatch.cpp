/*
 * Finds the command a page asked for, gathers what its table row lists, decodes its arguments,
 * runs its body and passes the answer to the invocation's sink. The lookup table is built from the
 * constant rows on first use and is only read afterwards. Synchronous commands run within
 * dispatch_command; asynchronous ones become a coroutine on the state's executor. Each invocation
 * carries a responder that gives at most one answer and answers by itself if it is destroyed
 * unused, so a body that throws still leaves the page with a reply.
 */
#include "norv-app/commands/dispatch.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <cstring>
#include <exception>
#include <functional>
#include <utility>
#include <vector>

#include "command_call.h"
#include "norv-app/shell/file_drops.h"
#include "norv-app/state/app_state.h"

namespace norv {

// Takes over the duty to answer: from here on one call of the sink is due, by answer or by the
// destructor.
CommandResponder::CommandResponder(Sink sink, std::string command)
    : sink_(std::move(sink)), command_(std::move(command)) {}

// The exchange leaves other without a sink, so its destructor stays silent and the answer is due
// from the new object alone.
CommandResponder::CommandResponder(CommandResponder&& other) noexcept
    : sink_(std::exchange(other.sink_, nullptr)), command_(std::move(other.command_)) {}

// A command this object still owes an answer gets the dropped text before its sink is replaced.
// Without the test for self-assignment, moving an object onto itself would end its own pending
// command.
CommandResponder& CommandResponder::operator=(CommandResponder&& other) noexcept {
    if (this != &other) {
        if (sink_) answer(std::unexpected(dropped_answer_text(command_)));
        sink_ = std::exchange(other.sink_, nullptr);
        command_ = std::move(other.command_);
    }
    return *this;
}

// Covers the paths that lose the responder, such as a body that throws or a coroutine that is
// destroyed before it ends. After a regular answer the sink is empty and nothing happens here.
CommandResponder::~CommandResponder() {
    if (sink_) answer(std::unexpected(dropped_answer_text(command_)));
}

// The first answer counts; a later call finds no sink and is ignored.
void CommandResponder::answer(CommandAnswer answer) {
    if (!sink_) return;
    // Emptied first: a sink that throws has still had its one call.
    Sink sink = std::exchange(sink_, nullptr);
    sink(std::move(answer));
}

// For get_snapshot this reads: command get_snapshot ended without an answer.
std::string dropped_answer_text(std::string_view command) {
    return fmt::format("command {} ended without an answer", command);
}

std::string command_unavailable_text(std::string_view command) {
    return fmt::format("command {} is not available in this version", command);
}

// Not anonymous: unity batches join this file with others of the library.
namespace command_dispatch {

using enum CommandKind;
using Source = CommandSource;

constexpr std::span<const Source> none{};
constexpr Source state[] = {Source::State};
constexpr Source app[] = {Source::App};
// The order matters when several sources are missing: extract stops at the first one, and its text
// is the error the page sees. App has no check of its own, so here the state decides.
constexpr Source app_state[] = {Source::App, Source::State};
constexpr Source state_drops[] = {Source::State, Source::Drops};
constexpr Source window_state[] = {Source::Window, Source::State};
constexpr Source window_state_drops[] = {Source::Window, Source::State, Source::Drops};
constexpr Source app_window[] = {Source::App, Source::Window};
constexpr Source app_window_state[] = {Source::App, Source::Window, Source::State};

// One command as written in the table below. The kind decides which body is called, and an
// asynchronous row passes nullptr for sync to reach the async member; a body put into the other
// member would be answered as a command without one.
struct Row {
    std::string_view name;
    CommandKind kind;
    // Views one of the constant arrays above, so it needs no owner.
    std::span<const Source> sources;
    SyncBody sync = nullptr;
    AsyncBody async = nullptr;
};

namespace c = commands;

// Every command of the pages, by family. A row without a body is a command
// this version does not have yet: it reads its parameters and answers
// command_unavailable_text.
constexpr Row rows[] = {
    // Snapshot, settings and fixed answers.
    {"get_snapshot", Sync, state, c::get_snapshot},
    {"clear_error", Sync, state, c::clear_error},
    {"get_permissions", Sync, state, c::get_permissions},
    {"calendar_connected", Sync, state, c::calendar_connected},
    {"update_settings", Sync, state, c::update_settings},
    {"set_secret", Sync, state, c::set_secret},
    {"quit_app", Sync, app, c::quit_app},
    {"webhook_event_types", Sync, none, c::webhook_event_types},
    {"updater_status", Sync, app, c::updater_status},
    {"whats_new_from_other_edition", Sync, none, c::whats_new_from_other_edition},
    // Recording, screenshots, dictation and quick notes.
    {"stop_recording", Sync, state, c::stop_recording},
    {"toggle_recap", Sync, state, c::toggle_recap},
    {"capture_screenshot", Sync, state, c::capture_screenshot},
    {"screenshot_edit_image", Sync, state, c::screenshot_edit_image},
    {"finish_screenshot_edit", Sync, state, c::finish_screenshot_edit},
    {"cancel_screenshot_edit", Sync, state, c::cancel_screenshot_edit},
    {"toggle_dictation", Sync, state, c::toggle_dictation},
    {"stop_dictation", Sync, state, c::stop_dictation},
    {"paste_last_dictation", Sync, state, c::paste_last_dictation},
    {"copy_last_dictation", Sync, state, c::copy_last_dictation},
    {"retry_dictation_injection", Sync, state, c::retry_dictation_injection},
    {"delete_dictation", Sync, state, c::delete_dictation},
    {"delete_all_dictations", Sync, state, c::delete_all_dictations},
    {"show_dictations_folder", Sync, app_state, c::show_dictations_folder},
    {"toggle_quick_note", Sync, state, c::toggle_quick_note},
    {"stop_quick_note", Sync, state, c::stop_quick_note},
    {"retry_quick_note_shortcut", Sync, state, c::retry_quick_note_shortcut},
    {"task_panel_shortcut_state", Sync, none, c::task_panel_shortcut_state},
    {"ignore_detection_prompt", Sync, state, c::ignore_detection_prompt},
    {"never_for_detected_app", Sync, app_state, c::never_for_detected_app},
    // Meeting context and participants.
    {"add_meeting_context_text", Sync, state, c::add_meeting_context_text},
    {"add_meeting_context_files", Sync, state_drops, c::add_meeting_context_files},
    {"add_meeting_context_from_clipboard", Sync, app_state, c::add_meeting_context_from_clipboard},
    {"add_finished_meeting_context_text", Sync, state, c::add_finished_meeting_context_text},
    {"add_finished_meeting_context_from_clipboard", Sync, app_state,
     c::add_finished_meeting_context_from_clipboard},
    {"apply_meeting_participants", Sync, state, c::apply_meeting_participants},
    // Folders, opener, windows and the start at login.
    {"open_external", Sync, app_state, c::open_external},
    {"reveal_path", Sync, app_state, c::reveal_path},
    {"open_data_folder", Sync, app_state, c::open_data_folder},
    {"open_log_folder", Sync, app_state, c::open_log_folder},
    {"open_models_folder", Sync, state, c::open_models_folder},
    {"resize_overlay", Sync, app, c::resize_overlay},
    {"hide_tray_panel", Sync, app, c::hide_tray_panel},
    {"open_privacy_settings", Sync, app, c::open_privacy_settings},
    {"get_launch_at_login", Sync, app, c::get_launch_at_login},
    {"get_launch_at_login_status", Sync, app, c::get_launch_at_login_status},
    {"set_launch_at_login", Sync, app_state, c::set_launch_at_login},
    // Models, processing and retention.
    {"get_local_ai_models", Sync, none, c::get_local_ai_models},
    {"cancel_local_ai_download", Sync, state, c::cancel_local_ai_download},
    {"prepare_model", Sync, state, c::prepare_model},
    {"prepare_focus_model", Sync, state, c::prepare_focus_model},
    {"retry_processing", Sync, state, c::retry_processing},
    {"regenerate_transcript", Sync, state, c::regenerate_transcript},
    {"preview_retention", Sync, state, c::preview_retention},
    {"dismiss_onboarding", Sync, state, c::dismiss_onboarding},

    // Meetings.
    {"set_meeting_language", Async, state, nullptr, c::set_meeting_language},
    {"update_summary_markdown", Async, state, nullptr, c::update_summary_markdown},
    {"delete_meetings", Async, state, nullptr, c::delete_meetings},
    {"delete_meeting", Async, state, nullptr, c::delete_meeting},
    {"rename_meeting", Async, state, nullptr, c::rename_meeting},
    {"get_meeting_detail", Async, state, nullptr, c::get_meeting_detail},
    // Transcripts and speakers.
    {"unlink_speaker", Async, state, nullptr, c::unlink_speaker},
    {"assign_speaker", Async, state, nullptr, c::assign_speaker},
    {"apply_transcript_edit", Async, state, nullptr, c::apply_transcript_edit},
    {"update_segment_text", Async, state, nullptr, c::update_segment_text},
    {"merge_segments", Async, state, nullptr, c::merge_segments},
    {"split_segment", Async, state, nullptr, c::split_segment},
    {"reassign_segments", Async, state, nullptr, c::reassign_segments},
    {"rename_speaker", Async, state, nullptr, c::rename_speaker},
    // Tasks.
    {"set_tasks_archived", Async, state, nullptr, c::set_tasks_archived},
    {"set_tasks_project", Async, state, nullptr, c::set_tasks_project},
    {"add_own_task", Async, state, nullptr, c::add_own_task},
    {"add_action_item", Async, state, nullptr, c::add_action_item},
    {"delete_action_item", Async, state, nullptr, c::delete_action_item},
    {"update_action_item", Async, state, nullptr, c::update_action_item},
    {"all_action_items", Async, state, nullptr, c::all_action_items},
    {"toggle_action_item", Async, state, nullptr, c::toggle_action_item},
    // Templates.
    {"list_templates", Async, state, nullptr, c::list_templates},
    {"delete_custom_template", Async, state, nullptr, c::delete_custom_template},
    {"save_custom_template", Async, state, nullptr, c::save_custom_template},
    // Recording and screenshot annotation.
    {"start_recording", Async, state, nullptr, c::start_recording},
    {"toggle_recording", Async, state, nullptr, c::toggle_recording},
    {"save_screenshot_annotation", Async, state, nullptr, c::save_screenshot_annotation},
    // Webhooks.
    {"send_webhook_samples", Async, state, nullptr, c::send_webhook_samples},
    {"resend_webhook_delivery", Async, state, nullptr, c::resend_webhook_delivery},
    {"list_webhook_deliveries", Async, state, nullptr, c::list_webhook_deliveries},
    {"test_webhook", Async, state, nullptr, c::test_webhook},
    {"delete_webhook", Async, state, nullptr, c::delete_webhook},
    {"save_webhook", Async, state, nullptr, c::save_webhook},
    {"list_webhooks", Async, state, nullptr, c::list_webhooks},
    // Assistant set-up and the suite.
    {"uninstall_mcp", Async, none, nullptr, c::uninstall_mcp},
    {"install_mcp", Async, none, nullptr, c::install_mcp},
    {"suite_status", Async, state, nullptr, c::suite_status},
    {"request_calendar_access", Async, none, nullptr, c::request_calendar_access},
    {"mcp_status", Async, none, nullptr, c::mcp_status},
    // Exports and imports.
    {"follow_up_draft", Async, state, nullptr, c::follow_up_draft},
    {"import_audio_file", Async, window_state_drops, nullptr, c::import_audio_file},
    {"import_meeting_package", Async, state_drops, nullptr, c::import_meeting_package},
    {"export_meeting_package", Async, window_state, nullptr, c::export_meeting_package},
    {"export_all_markdown", Async, window_state, nullptr, c::export_all_markdown},
    {"export_meeting_pdf", Async, window_state, nullptr, c::export_meeting_pdf},
    {"export_meeting_markdown", Async, window_state, nullptr, c::export_meeting_markdown},
    {"meeting_markdown", Async, state, nullptr, c::meeting_markdown},
    {"default_export_file_name", Async, state, nullptr, c::default_export_file_name},
    // Calendars.
    {"refresh_calendar_feeds", Async, state, nullptr, c::refresh_calendar_feeds},
    {"upcoming_events", Async, state, nullptr, c::upcoming_events},
    // Projects.
    {"create_project_and_assign", Async, state, nullptr, c::create_project_and_assign},
    {"suggested_organization", Async, state, nullptr, c::suggested_organization},
    {"list_projects", Async, state, nullptr, c::list_projects},
    {"assign_meetings", Async, state, nullptr, c::assign_meetings},
    {"set_meeting_project", Async, state, nullptr, c::set_meeting_project},
    // People.
    {"load_dossier", Async, state, nullptr, c::load_dossier},
    {"reset_voiceprint", Async, state, nullptr, c::reset_voiceprint},
    {"set_me", Async, state, nullptr, c::set_me},
    {"delete_person", Async, state, nullptr, c::delete_person},
    {"rename_person", Async, state, nullptr, c::rename_person},
    {"create_person", Async, state, nullptr, c::create_person},
    // Suite actions.
    {"run_suite_own_action", Async, state, nullptr, c::run_suite_own_action},
    {"suite_intent_availability", Async, state, nullptr, c::suite_intent_availability},
    {"invoke_suite_action", Async, state, nullptr, c::invoke_suite_action},

    // Windows, onboarding, storage, AI, suite, companion, updates, feedback.
    {"open_main_window", Async, app_window_state, nullptr, c::open_main_window},
    {"open_settings_window", Async, app_window, nullptr, c::open_settings_window},
    {"open_onboarding", Async, app_state, nullptr, c::open_onboarding},
    {"toggle_task_panel", Async, app, nullptr, c::toggle_task_panel},
    {"set_task_panel_collapsed", Async, app, nullptr, c::set_task_panel_collapsed},
    {"configure_system_shortcuts", Async, app, nullptr, c::configure_system_shortcuts},
    {"request_permission", Async, app, nullptr, c::request_permission},
    {"list_audio_inputs", Async, none, nullptr, c::list_audio_inputs},
    {"run_recording_self_test", Async, state, nullptr, c::run_recording_self_test},
    {"accept_detection_prompt", Async, state, nullptr, c::accept_detection_prompt},
    {"complete_onboarding", Async, state, nullptr, c::complete_onboarding},
    {"add_finished_meeting_context_files", Async, window_state_drops, nullptr,
     c::add_finished_meeting_context_files},
    {"storage_usage", Async, state, nullptr, c::storage_usage},
    {"model_storage", Async, state, nullptr, c::model_storage},
    {"delete_all_audio", Async, state, nullptr, c::delete_all_audio},
    {"preview_delete_all_audio", Async, state, nullptr, c::preview_delete_all_audio},
    {"cleanup_old_recordings", Async, state, nullptr, c::cleanup_old_recordings},
    {"delete_downloaded_models", Async, state, nullptr, c::delete_downloaded_models},
    {"delete_speech_model", Async, state, nullptr, c::delete_speech_model},
    {"delete_local_ai_model", Async, state, nullptr, c::delete_local_ai_model},
    {"install_local_ai_model", Async, state, nullptr, c::install_local_ai_model},
    {"check_summary_backend", Async, state, nullptr, c::check_summary_backend},
    {"refresh_ollama_models", Async, state, nullptr, c::refresh_ollama_models},
    {"infer_names", Async, state, nullptr, c::infer_names},
    {"auto_title", Async, state, nullptr, c::auto_title},
    {"regenerate_summary", Async, state, nullptr, c::regenerate_summary},
    {"test_template", Async, state, nullptr, c::test_template},
    {"ask_across", Async, state, nullptr, c::ask_across},
    {"ask_streaming", Async, state, nullptr, c::ask_streaming},
    {"cancel_ask", Async, state, nullptr, c::cancel_ask},
    {"suite_search", Async, state, nullptr, c::suite_search},
    {"suite_commands", Async, state, nullptr, c::suite_commands},
    {"refresh_suite_contacts", Async, state, nullptr, c::refresh_suite_contacts},
    {"resolve_sentence", Async, state, nullptr, c::resolve_sentence},
    {"open_suite_ask_link", Async, app_state, nullptr, c::open_suite_ask_link},
    {"backfill_recaps", Async, state, nullptr, c::backfill_recaps},
    {"companion_status", Async, state, nullptr, c::companion_status},
    {"companion_start_pairing", Async, state, nullptr, c::companion_start_pairing},
    {"companion_revoke", Async, state, nullptr, c::companion_revoke},
    {"check_for_updates", Async, state, nullptr, c::check_for_updates},
    {"install_update", Async, state, nullptr, c::install_update},
    {"whats_new_media", Async, app, nullptr, c::whats_new_media},
    {"send_feedback", Async, state, nullptr, c::send_feedback},
    {"create_diagnostics_bundle", Async, window_state, nullptr, c::create_diagnostics_bundle},
    // The update download.
    {"download_update", Async, state, nullptr, c::download_update},
};

// The length of set_me; the next constant is the length of
// add_finished_meeting_context_from_clipboard. find_index refuses names outside this range before
// it hashes them, so a new row with a shorter or longer name is not found until these bounds are
// changed.
constexpr std::size_t shortest_name = 6;
constexpr std::size_t longest_name = 43;

// The rows ordered by name length, then name, with the first row of each
// length: a lookup compares only with the names of the same length.
// Open addressing over a table more than three times the names: a lookup
// hashes the name once and compares it with one entry, rarely two.
constexpr std::size_t slot_count = 512;

// The value places and finds names within one run of the program and is not stored, so it may
// differ between builds and runs.
std::size_t name_hash(std::string_view name) {
    return std::hash<std::string_view>{}(name);
}

// entries, rows and specs run in parallel: one index gives the public entry, the row with the body
// and the argument spec of the same command. slots leads from a name's hash to that index.
struct Table {
    std::vector<CommandEntry> entries;
    std::vector<const Row*> rows;
    std::vector<const CommandSpec*> specs;
    std::array<std::uint16_t, slot_count> slots{};  // an entry's index + 1; 0 is empty
};

// Sorts pointers, since the rows are constant, then fills the three vectors in that order and
// enters each name into the slots. The slots hold indexes, so the vectors must not be reordered
// after this.
Table build_table() {
    Table table;
    std::vector<const Row*> sorted;
    for (const Row& row : rows) sorted.push_back(&row);
    // Shorter names come first and equal lengths go by character order, so set_me leads.
    // command_entries shows this order; a lookup does not depend on it.
    std::ranges::sort(sorted, [](const Row* a, const Row* b) {
        if (a->name.size() != b->name.size()) return a->name.size() < b->name.size();
        return a->name < b->name;
    });
    for (const Row* row : sorted) {
        // The last field tells whether the row has a body.
        table.entries.push_back({row->name, row->kind, row->sources, row->sync || row->async});
        table.rows.push_back(row);
        // Every row has its arguments in the table of norv-core; a name
        // missing there is a fault of the build.
        const CommandSpec* spec = find_command(row->name);
        if (spec == nullptr) std::terminate();
        table.specs.push_back(spec);
    }
    // At most 170 rows fit, as 170 * 3 is 510. Besides keeping the chains short, this guarantees
    // empty slots, without which the probing below and the search for an unknown name in
    // find_index would not end.
    static_assert(std::size(rows) * 3 < slot_count);
    for (std::size_t i = 0; i < table.entries.size(); ++i) {
        // Linear probing: a name whose slot is taken moves to the next one, and slot 511 is
        // followed by slot 0. find_index must walk the same way to reach it.
        std::size_t slot = name_hash(table.entries[i].name) % slot_count;
        while (table.slots[slot] != 0) slot = (slot + 1) % slot_count;
        // Stored one higher, because the first entry's index 0 would look like an empty slot.
        table.slots[slot] = static_cast<std::uint16_t>(i + 1);
    }
    return table;
}

// Built at the first call; C++ lets one thread build a local static while others wait. The object
// lives until the program ends, so references into it may be kept by a running coroutine.
const Table& table() {
    static const Table built = build_table();
    return built;
}

// The index of the name in the table, or none.
std::optional<std::size_t> find_index(std::string_view name) {
    // No name in the table has a length outside these bounds, so empty or very long input is
    // refused without hashing.
    if (name.size() < shortest_name || name.size() > longest_name) return std::nullopt;
    const Table& t = table();
    // An empty slot ends the search: entries are not removed once built, so there is no gap
    // between a name's hash slot and its place.
    for (std::size_t slot = name_hash(name) % slot_count; t.slots[slot] != 0;
         slot = (slot + 1) % slot_count) {
        const std::size_t index = t.slots[slot] - 1u;
        const std::string_view candidate = t.entries[index].name;
        // The sizes are compared first because memcmp reads name.size() bytes from both.
        if (candidate.size() == name.size() && std::memcmp(candidate.data(), name.data(), name.size()) == 0)
            return index;
    }
    return std::nullopt;
}

// The field is the missing source, state or drops, and not an argument of the page.
std::string not_managed_text(std::string_view field, std::string_view command) {
    return fmt::format(
        "state not managed for field `{}` on command `{}`. You must call `.manage()` before using this "
        "command",
        field, command);
}

// Extracts the row's parameters in order; the first failure's text.
std::expected<CommandCall, std::string> extract(std::size_t index, const CommandServices& services,
                                                const CommandInvocation& invocation) {
    // The index comes from find_index and is valid for all three vectors. On failure the
    // half-filled call is dropped, and no body sees it.
    const Table& t = table();
    const CommandEntry& entry = t.entries[index];
    CommandCall call;
    // The table's own name and not invocation.command, so the view does not depend on the
    // invocation's lifetime.
    call.command = entry.name;
    for (const Source source : entry.sources) {
        switch (source) {
            case Source::State:
                if (!services.state) return std::unexpected(not_managed_text("state", entry.name));
                call.state = services.state;
                break;
            case Source::Drops:
                if (!services.drops) return std::unexpected(not_managed_text("drops", entry.name));
                call.drops = services.drops;
                break;
            case Source::Window:
                // An invocation may come without a window. When there is one, its name is copied
                // so that the call owns it.
                if (!invocation.window)
                    return std::unexpected(std::string("current webview is not a WebviewWindow"));
                call.window = *invocation.window;
                break;
            case Source::App:
                break;
        }
    }
    // The application handle cannot fail; every body may reach the program
    // through it.
    call.app = AppHandle{services.state, services.services};
    // Comes after the sources, so a missing state is reported before a wrong argument is.
    auto decoded = decode_arguments(*t.specs[index], invocation.payload);
    if (!decoded) return std::unexpected(std::move(decoded.error().text));
    call.args = std::move(*decoded);
    return call;
}

// The log belongs to the state, so without one a failure leaves no line; the page is still
// answered by the responder.
void log_failure(const CommandServices& services, std::string_view command, std::string_view what) {
    if (services.state) services.state->log_error(fmt::format("command {} failed: {}", command, what));
}

// Takes the invocation by value, so its responder is destroyed with this call. That is what
// answers the page when the body throws.
void run_sync(std::size_t index, const CommandServices& services, CommandInvocation invocation) {
    auto call = extract(index, services, invocation);
    if (!call) {
        invocation.responder.answer(std::unexpected(std::move(call.error())));
        return;
    }
    // The body is looked at after the extraction, so a command without one still reports a missing
    // source or a bad argument first.
    const Row& row = *table().rows[index];
    if (!row.sync) {
        invocation.responder.answer(std::unexpected(command_unavailable_text(row.name)));
        return;
    }
    // The body runs before answer is entered, so when it throws the responder still holds its
    // sink. The two handlers keep a body's exception from leaving dispatch_command.
    try {
        invocation.responder.answer(row.sync(*call));
    } catch (const std::exception& e) {
        // The responder, destroyed unanswered, answers the page.
        log_failure(services, row.name, e.what());
    } catch (...) {
        log_failure(services, row.name, "unknown exception");
    }
}

// The parameters are values because the coroutine may outlive the objects of dispatch_command's
// caller; its copy of services also keeps the state alive meanwhile.
brund::Task<void> run_async(std::size_t index, CommandServices services, CommandInvocation invocation) {
    auto call = extract(index, services, invocation);
    if (!call) {
        invocation.responder.answer(std::unexpected(std::move(call.error())));
        co_return;
    }
    // Refers to the constant table, so it stays valid across the co_await below.
    const Row& row = *table().rows[index];
    if (!row.async) {
        invocation.responder.answer(std::unexpected(command_unavailable_text(row.name)));
        co_return;
    }
    // Set when the body finished, with a value or an error of its own. It stays empty after an
    // exception, and then the responder, destroyed with this coroutine, gives the answer.
    std::optional<CommandAnswer> answer;
    try {
        // The call is moved into the body's parameter; nothing here may use it afterwards.
        answer = co_await row.async(std::move(*call));
    } catch (const std::exception& e) {
        log_failure(services, row.name, e.what());
    } catch (...) {
        log_failure(services, row.name, "unknown exception");
    }
    // Outside the try block, so that an exception from the sink is not logged as a failure of the
    // command.
    if (answer) invocation.responder.answer(std::move(*answer));
}

}  // namespace command_dispatch

// The span views the static table and stays valid for the rest of the program.
std::span<const CommandEntry> command_entries() {
    return command_dispatch::table().entries;
}

// Null for an unknown name; otherwise a pointer into the static table, which the caller does not
// own.
const CommandEntry* find_command_entry(std::string_view name) {
    auto index = command_dispatch::find_index(name);
    return index ? &command_dispatch::table().entries[*index] : nullptr;
}

// Returns false for an unknown name and leaves the invocation untouched, so the caller still holds
// the responder and has to deal with it. True means that an answer was given or is on its way,
// even if that answer is an error.
bool dispatch_command(const CommandServices& services, CommandInvocation&& invocation) {
    namespace d = command_dispatch;
    const auto index = d::find_index(invocation.command);
    if (!index) return false;
    const CommandEntry& entry = d::table().entries[*index];
    if (entry.kind == CommandKind::Sync) {
        d::run_sync(*index, services, std::move(invocation));
        return true;
    }
    // Applies also to asynchronous rows that do not list the state, such as list_audio_inputs. A
    // synchronous row without State is not held back here.
    if (!services.state) {
        // No runtime to run the task on before the state exists.
        invocation.responder.answer(std::unexpected(d::not_managed_text("state", entry.name)));
        return true;
    }
    auto executor = services.state->executor;
    // The arguments are copied or moved into the coroutine's own parameters. With detached nobody
    // waits for the result, so whatever the page should learn has to go through the responder.
    asio::co_spawn(executor, d::run_async(*index, services, std::move(invocation)), asio::detached);
    return true;
}

}  // namespace norv
