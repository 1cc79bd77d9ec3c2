/*
 * Loads the settings file at startup, saves it later, and applies changed settings to the running
 * application. settings_load_repair turns the result of read_settings_file into usable settings
 * and records in the store whether saves are refused; save_settings_file looks at that refusal
 * before it touches the disk. A file that cannot be used is moved aside, and one that differs from
 * what would be written is copied next to the original, both up to settings_aside_limit. Saves
 * carry tickets, so a late write of older settings cannot replace newer ones.
 */
#include "norv-app/lifecycle/settings_store.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

#include "brund-support/atomic_file.h"
#include "brund-support/fd_io.h"
#include "brund-support/io_error.h"
#include "brund-support/text.h"
#include "brund-support/unique_fd.h"
#include "norv-app/state/app_state.h"
#include "norv-app/state/events.h"
#include "norv-app/state/localize.h"
#include "norv-app/state/status.h"
#include "norv-core/settings_json.h"

namespace norv {

namespace {

void log_line(const brund::Env& env, brund::LogLevel level, std::string message,
              const std::filesystem::path& path) {
    env.log({level, std::move(message), "", path.string()});
}

// For a file called settings.json and a marker `m` this gives `settings.json.m-`. Names made by
// brund::aside_path have to start this way, or list_aside_copies would miss them and the limit on
// copies would not hold.
std::string copy_prefix(const std::filesystem::path& path, std::string_view marker) {
    return fmt::format("{}.{}-", settings_file_name(path), marker);
}

// A file name can hold arbitrary bytes, so it is made valid UTF-8 before it goes into messages or
// is compared with a prefix.
std::string final_name(const std::filesystem::path& path) {
    return brund::to_valid_utf8(path.filename().string());
}

// A new file holding `bytes` under the first free copy name; never replaces
// an entry that appears meanwhile. Not flushed: the original is still in
// place until the next save.
std::expected<std::filesystem::path, brund::IoError> write_copy(const brund::Env& env,
                                                                const std::filesystem::path& path,
                                                                std::string_view bytes) {
    // The name is worked out anew on each round. EEXIST is retried for attempts 0 to 15, so the
    // 17th collision is returned as an error and the loop cannot run forever.
    for (int attempt = 0;; ++attempt) {
        std::filesystem::path copy = aside_copy_path(path, settings_repaired_marker, env.now());
        brund::UniqueFd file(::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (!file) {
            // errno is saved first, because building the message below could change it.
            const int error = errno;
            if (error == EEXIST && attempt < 16) continue;
            return std::unexpected(brund::IoError::from_errno(error, "create " + copy.string()));
        }
        auto written = brund::write_all(file.get(), bytes);
        if (!written) {
            // The descriptor is closed and the partial file removed, so a truncated copy does not
            // count towards the limit. A failed removal is ignored; the write error is the one
            // worth reporting.
            file.reset();
            std::error_code ignored;
            std::filesystem::remove(copy, ignored);
            return std::unexpected(std::move(written.error()));
        }
        // Closed by hand because some write errors only show up at close, and a destructor could
        // not return them. release() gives up ownership first, so the descriptor is not closed
        // twice.
        if (::close(file.release()) != 0) {
            return std::unexpected(brund::IoError::from_errno(errno, "close " + copy.string()));
        }
        return copy;
    }
}

// The earliest copy with exactly these bytes (byte-order mark included).
std::optional<std::filesystem::path> identical_copy(const std::vector<std::filesystem::path>& copies,
                                                    std::string_view bytes) {
    for (const auto& copy : copies) {
        auto held = brund::read_file(copy, bytes.size());
        // A copy that cannot be read counts as different, and the search goes on with the next
        // one.
        if (held && *held == bytes) return copy;
    }
    return std::nullopt;
}

}  // namespace

SettingsStore::SettingsStore(brund::Env env, std::filesystem::path path)
    : env_(std::move(env)), path_(std::move(path)) {}

// Returns the text by value, so the caller can use it without holding the mutex. An empty optional
// means that saving is allowed.
std::optional<std::string> SettingsStore::save_refusal() const {
    brund::MutexLock lock(refusal_mutex_);
    return refusal_;
}

void SettingsStore::set_save_refusal(std::optional<std::string> refusal) {
    brund::MutexLock lock(refusal_mutex_);
    refusal_ = std::move(refusal);
}

// fetch_add returns the number before the addition, so concurrent callers get different tickets. A
// higher number stands for newer settings, which is what save_settings_file compares.
SettingsSaveTicket SettingsStore::take_save_ticket() {
    return {next_ticket_.fetch_add(1)};
}

std::string settings_file_name(const std::filesystem::path& path) {
    // A path such as `dir/` has no file name part. aside_copy_path uses the same fallback, and the
    // two must agree for copies to be found by their prefix.
    if (path.filename().empty()) return "settings.json";
    return final_name(path);
}

std::filesystem::path aside_copy_path(const std::filesystem::path& path, std::string_view marker,
                                      brund::UtcTime now) {
    const std::filesystem::path file = path.filename().empty() ? path.parent_path() / "settings.json" : path;
    return brund::aside_path(file, marker, now);
}

std::vector<std::filesystem::path> list_aside_copies(const std::filesystem::path& path,
                                                     std::string_view prefix) {
    std::filesystem::path folder = path.parent_path();
    // A bare file name has an empty parent path, which cannot be opened as a directory.
    if (folder.empty()) folder = ".";
    std::vector<std::filesystem::path> found;
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    // An error from opening or advancing the iterator ends the loop without being reported. A
    // missing folder therefore gives an empty list.
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (final_name(it->path()).starts_with(prefix)) found.push_back(it->path());
    }
    // Directory order is unspecified, so sorting by name makes the result, and the copy that
    // identical_copy picks from it, repeatable.
    std::sort(found.begin(), found.end(),
              [](const auto& a, const auto& b) { return a.native() < b.native(); });
    return found;
}

// An absent file gives defaults, a file that is not a settings object is moved aside and replaced
// by defaults, and a readable one is returned with its import report. An error is returned when
// the file could not be read, could not be moved, or must stay in place because of the limit; the
// caller then has to block saves.
std::expected<SettingsLoadOutcome, SettingsFileError> read_settings_file(const brund::Env& env,
                                                                         const std::filesystem::path& path) {
    SettingsLoadOutcome outcome;
    auto bytes = brund::read_file(path);
    if (!bytes) {
        // Only ENOENT counts as a file that does not exist yet. Any other failure, such as a
        // denied permission, must not look like a fresh start, or the next save would replace
        // settings that are still there.
        if (bytes.error().code == ENOENT) {
            outcome.settings = default_settings();
            return outcome;
        }
        return std::unexpected(SettingsFileError{bytes.error().display_text()});
    }

    auto imported = import_settings_text(*bytes);
    if (!imported) {
        const auto earlier = list_aside_copies(path, copy_prefix(path, settings_unreadable_marker));
        // Checked before the move, so at the limit the file stays where it is and the error leads
        // to a save refusal in settings_load_repair.
        if (earlier.size() >= settings_aside_limit) {
            return std::unexpected(SettingsFileError{fmt::format(
                "it is not a settings object, and {} earlier unreadable files (settings.json.{}-…) are kept "
                "next to it already - they are never deleted automatically, remove the ones you no longer "
                "need",
                earlier.size(), settings_unreadable_marker)});
        }
        // Logged before the move, so the reason is on record even if the move fails.
        log_line(env, brund::LogLevel::Error,
                 fmt::format("settings.json is not a settings object ({}); moving it aside",
                             imported.error().message()),
                 path);
        auto moved = brund::set_aside(path, settings_unreadable_marker, env.now());
        if (!moved) return std::unexpected(SettingsFileError{moved.error().display_text()});
        outcome.settings = default_settings();
        outcome.kind = SettingsLoadKind::MovedAside;
        outcome.moved_to = std::move(*moved);
        return outcome;
    }

    outcome.kind = SettingsLoadKind::Read;
    outcome.settings = std::move(imported->settings);
    outcome.report = std::move(imported->report);
    if (outcome.report.empty()) return outcome;

    // The file differs from what this version writes: keep its bytes once
    // before a save replaces it.
    const auto copies = list_aside_copies(path, copy_prefix(path, settings_repaired_marker));
    // Looked for before the limit is checked. Starting repeatedly with the same file reuses its
    // first copy instead of adding one each time, and a file that is already kept can still be
    // saved over when the limit is reached.
    if (auto same = identical_copy(copies, *bytes)) {
        outcome.kept_copy = std::move(*same);
    } else if (copies.size() < settings_aside_limit) {
        if (auto copy = write_copy(env, path, *bytes)) {
            outcome.kept_copy = std::move(*copy);
        } else {
            log_line(env, brund::LogLevel::Warn,
                     fmt::format("could not keep a copy of the original settings.json ({})",
                                 copy.error().display_text()),
                     path);
        }
    } else {
        // No copy exists and none may be added, so this flag makes settings_load_repair refuse
        // saves that would destroy the only original.
        outcome.copy_limit_reached = true;
    }
    return outcome;
}

// Always returns settings to run with, whatever happened to the file. It also sets or clears the
// save refusal, so it has to run before the first save for that protection to work.
AppSettings settings_load_repair(SettingsStore& store) {
    const brund::Env& env = store.env();
    auto outcome = read_settings_file(env, store.path());
    if (!outcome) {
        const std::string& text = outcome.error().message();
        log_line(
            env, brund::LogLevel::Error,
            fmt::format("settings.json could not be read ({}); running on defaults without touching the file",
                        text),
            store.path());
        // The defaults returned below are only for this run. Without the refusal, the first save
        // would write them over a file that may still hold the user's settings.
        store.set_save_refusal(
            fmt::format("settings.json could not be read at startup ({}), so it is not being overwritten; "
                        "fix the file or its "
                        "permissions and restart",
                        text));
        return default_settings();
    }
    if (outcome->kind == SettingsLoadKind::Read && !outcome->report.empty()) {
        log_line(env, brund::LogLevel::Warn,
                 fmt::format("settings.json: {} (original kept as: {})",
                             settings_import_report_text(outcome->report),
                             outcome->kept_copy ? final_name(*outcome->kept_copy) : std::string("none")),
                 store.path());
    }
    // read_settings_file sets moved_to together with this kind, which is why it can be
    // dereferenced here without a check.
    if (outcome->kind == SettingsLoadKind::MovedAside) {
        log_line(env, brund::LogLevel::Error,
                 fmt::format("settings.json was not a settings object; moved to {} and started on defaults",
                             final_name(*outcome->moved_to)),
                 store.path());
    }
    if (outcome->copy_limit_reached) {
        log_line(
            env, brund::LogLevel::Error,
            fmt::format(
                "settings.json differs from what norv writes and the limit of {} kept copies is reached; "
                "it is not being overwritten",
                settings_aside_limit),
            store.path());
        store.set_save_refusal(fmt::format(
            "settings.json is not what this version writes, and {} copies of earlier such files are kept "
            "next to "
            "it already (settings.json.{}-…), so it is not being overwritten; the copies are never deleted "
            "automatically - remove the ones you no longer need and restart",
            settings_aside_limit, settings_repaired_marker));
    } else {
        // Clears a refusal that an earlier load may have left in the store.
        store.set_save_refusal(std::nullopt);
    }
    // The settings are a member of a local object, so they would be copied without the explicit
    // move.
    return std::move(outcome->settings);
}

// The ticket is drawn at the moment of this call. A caller that changed the settings earlier
// should pass the ticket from that change, as apply_settings does, so that the order of changes
// decides and not the order of saves.
std::expected<void, SettingsFileError> save_settings_file(SettingsStore& store, const AppSettings& settings) {
    return save_settings_file(store, settings, store.take_save_ticket());
}

std::expected<void, SettingsFileError> save_settings_file(SettingsStore& store, const AppSettings& settings,
                                                          SettingsSaveTicket ticket) {
    if (auto refusal = store.save_refusal()) return std::unexpected(SettingsFileError{std::move(*refusal)});

    brund::MutexLock lock(store.save_mutex_);
    // A newer save has been written already: this one's settings are stale,
    // and writing them would bring the older settings back.
    if (ticket.sequence <= store.written_ticket_) {
        if (store.written_error_) return std::unexpected(*store.written_error_);
        return {};
    }
    auto write = [&]() -> std::expected<void, SettingsFileError> {
        const std::string bytes = encode_settings_file(settings);
        const std::filesystem::path folder = store.path().parent_path();
        // A bare file name has no folder to create. For a folder that already exists,
        // create_directories reports no error.
        if (!folder.empty()) {
            std::error_code ec;
            std::filesystem::create_directories(folder, ec);
            if (ec)
                return std::unexpected(SettingsFileError{brund::IoError::from_error_code(ec).display_text()});
        }
        auto written = brund::write_file_atomic(store.path(), bytes);
        if (!written) return std::unexpected(SettingsFileError{written.error().display_text()});
        return {};
    };
    auto result = write();
    // The ticket is recorded even when the write failed, so older settings cannot slip in after a
    // newer failed save. The stored error is what those older saves then return.
    store.written_ticket_ = ticket.sequence;
    store.written_error_ = result ? std::nullopt : std::optional<SettingsFileError>(result.error());
    return result;
}

// Changes the settings in memory first and then on disk. A failed save is logged, shown to the
// user and returned, but the language, the tray and the snapshot are still updated, because the
// new settings are in force.
std::expected<void, std::string> apply_settings(AppState& state, AppSettings settings) {
    // Compared before store_settings replaces the current settings; afterwards the two languages
    // would be equal.
    const bool language_changed = state.current_settings().ui_language != settings.ui_language;
    const SettingsSaveTicket ticket = state.store_settings(settings);
    std::expected<void, std::string> result;
    if (state.settings_store) {
        // Uses the ticket that store_settings returned, so concurrent calls are written in the
        // order in which they changed the settings in memory.
        if (auto saved = save_settings_file(*state.settings_store, settings, ticket); !saved) {
            state.log_error("Could not save settings: " + saved.error().message());
            result = std::unexpected(localize("Could not save settings: %@", {saved.error().message()}));
            // The settings stay applied in memory.
            report_user_error(state, result.error());
        }
    }
    if (language_changed) {
        set_ui_language(state.env, settings.ui_language);
        // The tray's texts are localized too.
        if (TrayUpdate tray = state.tray_update())
            tray(state.lock_status()->recording.state == RecordingState::Recording);
    }
    emit_snapshot(state);
    return result;
}

}  // namespace norv
