/*
 * Keeps the list of past dictations in the shared status in step with the folders on disk, and
 * offers the latest text again for copying or typing. That text comes from a cached copy first and
 * from the newest folder second; whether there is one is mirrored in has_last, which feeds the
 * tray flags together with the enable setting. After a change, has_last is worked out last, once
 * both the files and the cache are settled. Pasting runs on its own detached thread and reports
 * its result through the dictation window's phase.
 */
#include <fmt/format.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <system_error>
#include <thread>

#include "brund-desktop/remote_desktop.h"
#include "brund-support/text.h"
#include "dictation_internal.h"
#include "norv-app/injection/clipboard.h"
#include "norv-app/injection/injection.h"
#include "norv-app/sessions/dictation.h"
#include "norv-app/state/app_state.h"
#include "norv-app/state/dictation_state.h"
#include "norv-app/state/events.h"
#include "norv-app/state/localize.h"
#include "norv-app/state/services.h"

namespace norv {
namespace {

namespace fs = std::filesystem;

std::vector<DictationHistoryEntry> as_entries(const std::vector<DictationHistoryItem>& items) {
    std::vector<DictationHistoryEntry> entries;
    entries.reserve(items.size());
    for (const DictationHistoryItem& item : items) {
        entries.push_back({item.id, item.started_at, item.duration_seconds, item.text});
    }
    return entries;
}

// With refresh_tray_when_changed the tray flags are rewritten only if has_last flipped; without it
// they are rewritten every time. The status lock ends with the inner block because
// refresh_dictation_tray_flags takes it again.
void store_has_last(AppState& state, bool has_last, bool refresh_tray_when_changed) {
    bool changed = false;
    {
        auto status = state.lock_status();
        changed = status->dictation.has_last != has_last;
        status->dictation.has_last = has_last;
    }
    if (changed || !refresh_tray_when_changed) refresh_dictation_tray_flags(state);
}

void update_has_last(AppState& state) {
    store_has_last(state, last_dictation_text(state).has_value(), false);
}

// The untrimmed final text: inserted, else cleaned, else raw, when not blank.
std::optional<std::string> final_text(const DictationRecord& record) {
    // An absent cleaned_text becomes a null pointer and is skipped. Trimming serves only the blank
    // test: inserted "  ", no cleaned text and raw "hello " give "hello ", trailing space
    // included.
    for (const std::string* text :
         {&record.inserted_text, record.cleaned_text ? &*record.cleaned_text : nullptr, &record.raw_text}) {
        if (text && !brund::trim(*text).empty()) return *text;
    }
    return std::nullopt;
}

// Copied covers two routes: a deliberate copy while the program's own window has the focus, and an
// injection that ended with the text on the clipboard.
enum class PasteOutcome { Inserted, Copied, Failed };

void show_paste_outcome(const std::shared_ptr<AppState>& state, PasteOutcome outcome) {
    std::uint64_t generation = 0;
    {
        auto locked = state->lock_status();
        // The new number is taken under the same lock as the phase change, so the auto-close
        // started below belongs to exactly this result and one still pending from an earlier
        // result no longer matches.
        generation = ++locked->dictation_window.generation;
        DictationStatus& status = locked->dictation;
        switch (outcome) {
            case PasteOutcome::Inserted:
                status.phase = DictationPhase::Inserted;
                status.message.reset();
                break;
            case PasteOutcome::Copied:
                status.phase = DictationPhase::Copied;
                status.message.reset();
                break;
            case PasteOutcome::Failed:
                status.phase = DictationPhase::Failed;
                status.message = localize("The last dictation could not be typed or copied.");
                break;
        }
    }
    emit_snapshot(*state);
    const auto delay =
        outcome == PasteOutcome::Inserted ? std::chrono::milliseconds(900) : std::chrono::milliseconds(4000);
    asio::co_spawn(state->executor, dictation_window_autoclose(state, generation, delay), asio::detached);
}

bool dictation_busy_or_running(AppState& state) {
    // The temporary lock is gone at the end of this statement, so dictation_is_running is called
    // without it.
    const bool busy = state.lock_status()->dictation_window.busy;
    return busy || dictation_is_running(state);
}

void paste_last_dictation_thread(const std::shared_ptr<AppState>& state) {
    // The click on the program's window or menu hands the focus back first.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    // Looked up only after the wait, since the last dictation can change or be deleted in those
    // 250 ms; the busy check is repeated for the same reason.
    const std::optional<std::string> text = last_dictation_text(*state);
    if (!text) return;
    if (dictation_busy_or_running(*state)) return;
    PasteOutcome outcome = PasteOutcome::Failed;
    if (windows_have_focus(*state)) {
        // Typing would land in norv's own window.
        auto copied = copy_text_to_clipboard(*state, *text);
        if (copied) {
            outcome = PasteOutcome::Copied;
        } else {
            state->log_warn("paste last dictation: clipboard copy failed: " + copied.error());
        }
    } else {
        std::shared_ptr<TextInjector> injector = choose_injection_backend(*state);
        injector->prepare();
        InjectionContext context(state, std::move(injector));
        type_text(context, *text, TextPiece::Final);
        const bool kept = state->current_settings().keep_dictation_history;
        const InjectionSummary summary =
            finish_injection(std::move(context), kept ? TextKept::InDictationsFolder : TextKept::Nowhere);
        // Inserted wins when both flags are set; Copied needs the text on the clipboard without an
        // insertion.
        outcome = summary.inserted       ? PasteOutcome::Inserted
                  : summary.on_clipboard ? PasteOutcome::Copied
                                         : PasteOutcome::Failed;
    }
    show_paste_outcome(state, outcome);
}

}  // namespace

// Does its disk work before taking the status lock, then replaces the whole list. With history
// switched off the list becomes empty, but the folders on disk are left alone.
void reload_dictation_history(AppState& state) {
    const AppSettings settings = state.current_settings();
    const fs::path folder = state.folders.dictations_dir();
    std::vector<DictationHistoryEntry> entries;
    if (settings.keep_dictation_history) {
        // A retention below 1 day, such as 0, means nothing is pruned. Pruning precedes the
        // listing so that deleted entries don't show up in it.
        if (settings.dictation_retention_days >= 1) {
            const std::uint64_t removed =
                prune_dictations_older_than(folder, settings.dictation_retention_days, state.env.now());
            if (removed > 0) {
                state.log_info(fmt::format("dictation history: {} older than {} days deleted", removed,
                                           settings.dictation_retention_days));
            }
        }
        entries = as_entries(list_dictation_history(folder));
    }
    auto status = state.lock_status();
    status->dictation.history = std::move(entries);
}

// The cache is asked before the history setting, so the last text stays available with history
// off. On disk only the newest folder counts: if its record can't be read or is blank, older ones
// are not tried.
std::optional<std::string> last_dictation_text(AppState& state) {
    if (auto cached = cached_last_dictation(state)) return cached;
    if (!state.current_settings().keep_dictation_history) return std::nullopt;
    const auto newest = latest_dictation_folder(state.folders.dictations_dir());
    if (!newest) return std::nullopt;
    auto record = read_dictation_record(*newest);
    if (!record) return std::nullopt;
    return final_text(*record);
}

void record_dictation(AppState& state, const DictationRecord& record) {
    reload_dictation_history(state);
    // A blank record leaves the cache as it was, so the dictation before it can still be pasted.
    if (auto text = final_text(record)) store_last_dictation(state, std::move(text));
    store_has_last(state, last_dictation_text(state).has_value(), true);
}

void refresh_dictation_tray_flags(AppState& state) {
    const bool enabled = state.current_settings().enable_dictation;
    bool has_last = false;
    {
        auto status = state.lock_status();
        has_last = status->dictation.has_last;
    }
    // Both bits are written in one store, replacing the old value: enabled without a last
    // dictation gives tray_dictation_enabled alone.
    store_dictation_tray_flags(state, static_cast<std::uint8_t>((enabled ? tray_dictation_enabled : 0) |
                                                                (has_last ? tray_has_last_dictation : 0)));
    // The tray menu reads the flags when it is rebuilt; there is no tray yet.
}

std::expected<void, std::string> delete_dictation_entry(AppState& state, std::string_view id) {
    std::optional<std::string> entry_text;
    {
        // The text has to be fetched before the folder goes, because the reload below drops the
        // entry from the list.
        auto status = state.lock_status();
        for (const DictationHistoryEntry& entry : status->dictation.history) {
            if (entry.id == id) entry_text = entry.text;
        }
    }
    // A failed removal returns before the cache, the list or the flags are touched.
    if (auto removed = remove_dictation_folder(state.folders.dictations_dir(), id); !removed) {
        return std::unexpected(removed.error().message());
    }
    const std::optional<std::string> cached = cached_last_dictation(state);
    // The cache holds untrimmed text, so a cached " hello " matches the entry "hello". Once it is
    // cleared, last_dictation_text falls back to the newest remaining folder.
    if (cached && entry_text && brund::trim(*cached) == *entry_text)
        store_last_dictation(state, std::nullopt);
    reload_dictation_history(state);
    update_has_last(state);
    emit_snapshot(state);
    return {};
}

std::uint64_t delete_all_dictation_entries(AppState& state) {
    const std::uint64_t count = remove_all_dictation_folders(state.folders.dictations_dir());
    // Without this the cache would go on supplying the deleted text and has_last would stay true.
    store_last_dictation(state, std::nullopt);
    reload_dictation_history(state);
    update_has_last(state);
    emit_snapshot(state);
    return count;
}

std::expected<void, std::string> reveal_dictations_folder(AppState& state) {
    const fs::path folder = state.folders.dictations_dir();
    std::error_code ec;
    // Creates the folder if no dictation has been stored yet; one that already exists is no error.
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(ec.message());
    if (!state.desktop) return std::unexpected(std::string("no file manager is available"));
    return state.desktop->open_with_default_handler(folder.string());
}

std::expected<void, std::string> copy_last_dictation_to_clipboard(AppState& state) {
    const std::optional<std::string> text = last_dictation_text(state);
    if (!text) return std::unexpected(localize("There is no dictation yet."));
    return copy_text_to_clipboard(state, *text);
}

void inject_last_dictation(const std::shared_ptr<AppState>& state) {
    // Spares a thread when there is nothing to paste; the thread checks again after its wait.
    if (dictation_busy_or_running(*state) || !last_dictation_text(*state)) return;
    // The lambda owns both the state and the mark, so they outlive this call although the thread
    // is detached.
    auto thread = state->env.start_thread("norv-dict-paste",
                                          [state, mark = std::make_shared<DictationThreadMark>(*state)] {
                                              paste_last_dictation_thread(state);
                                          });
    if (!thread) {
        state->log_warn("paste last dictation: no thread: " + thread.error().message());
        return;
    }
    thread->detach();
}

void dictation_startup_housekeeping(const std::shared_ptr<AppState>& state) {
    reload_dictation_history(*state);
    // Rewrites the tray flags even if has_last stays the same, which also puts the enabled bit in
    // place at startup.
    update_has_last(*state);
    if (state->current_settings().enable_dictation) {
        schedule_dictation_preload(state);
        // The portal's permission dialog comes now, not at the first dictation.
        retry_text_injection(state);
    }
}

// The new settings must already be in the state: the reload and the tray refresh read
// current_settings(), not `after`.
void apply_dictation_settings(const std::shared_ptr<AppState>& state, const AppSettings& before,
                              const AppSettings& after) {
    // One reload applies both history settings, so a retention change made together with this one
    // needs no second pass.
    if (before.keep_dictation_history != after.keep_dictation_history) {
        reload_dictation_history(*state);
        update_has_last(*state);
    } else if (before.dictation_retention_days != after.dictation_retention_days) {
        reload_dictation_history(*state);
    }
    if (before.enable_dictation == after.enable_dictation) return;
    refresh_dictation_tray_flags(*state);
    if (after.enable_dictation) {
        schedule_dictation_preload(state);
        retry_text_injection(state);
        return;
    }
    reset_injection_backend(*state);
    // No remote-desktop session stays open while dictation is off.
    asio::co_spawn(state->executor, brund::desktop::close_remote_desktop_session(), asio::detached);
    stop_dictation_later(state);
}

}  // namespace norv
