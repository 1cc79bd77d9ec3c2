/*
 * Waits on its own detached thread for the database's integrity result and, only when that says
 * damaged, shows a dialog built around a restorable backup, if one was found. The user's answer
 * goes to answer_damage_dialog together with a busy check, so that it can ask about running work
 * at that moment.
 */
#include "norv-app/shell/db_health.h"

#include <spdlog/spdlog.h>

#include "norv-app/state/app_state.h"
#include "norv-storage/backups.h"
#include "shell/startup_answers.h"

namespace fs = std::filesystem;

namespace norv {

void watch_database_health(const StartupApp& app, const Database& db, const fs::path& data_dir,
                           const std::function<bool()>& busy) {
    const auto outcome = db.wait_integrity_result();
    if (!outcome || outcome->kind != IntegrityOutcome::Kind::Damaged) return;
    const fs::path backups_dir = data_dir / "backups";
    std::optional<Backup> backup = find_restorable_backup(backups_dir);
    display_dialog(app, database_damaged_text(backup), [app, backups_dir, backup, busy](bool accepted) {
        startup_detail::answer_damage_dialog(app, backups_dir, backup, busy, accepted);
    });
}

bool recording_or_processing(const AppState& state) {
    // One lock covers both reads, so the two values belong together.
    const auto status = state.lock_status();
    return status->recording.state != RecordingState::Idle || status->processing_meeting_id.has_value();
}

void start_database_health_watch(const StartupApp& app, const std::shared_ptr<AppState>& state) {
    auto started = app.env.start_thread("norv-db-health", [app, state] {
        // The dialog's callback can outlive this thread, so its busy check holds only a weak
        // reference; once the state is gone it reports not busy.
        std::weak_ptr<AppState> weak = state;
        watch_database_health(app, state->db, state->folders.data_dir, [weak] {
            auto held = weak.lock();
            return held && recording_or_processing(*held);
        });
    });
    if (!started) {
        spdlog::warn("the database health watch did not start: {}", started.error().message());
        return;
    }
    started->detach();
}

}  // namespace norv
