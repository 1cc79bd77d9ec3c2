/*
 * Keeps the process-wide switch for real deletion and records what dry runs would have removed.
 * Both record functions update one report file in the config folder by reading it, changing only
 * their own fields and writing it back, so the two sets of numbers stand side by side.
 */
#include "norv-app/state/cleanup_mode.h"

#include <atomic>
#include <mutex>

#include "brund-support/atomic_file.h"
#include "brund-support/time.h"
#include "norv-app/lifecycle/data_guard.h"
#include "norv-core/dry_run_report.h"

namespace norv {

namespace {

std::atomic<bool> armed_flag{false};

// One writer at a time, so the sweep's and the clean-up's numbers never
// overwrite each other.
std::mutex& record_mutex() {
    static std::mutex mutex;
    return mutex;
}

template <typename Change>
void update_record(const brund::Env& env, const std::filesystem::path& config_dir, Change change) {
    const std::string counted_at = brund::format_rfc3339_seconds(env.now());
    std::scoped_lock lock(record_mutex());
    const auto file = config_dir / dry_run_file_name;
    DryRunReport report;
    // A missing or undecodable file leaves the report at its defaults, so the first run needs no
    // special case.
    if (auto bytes = brund::read_file(file)) {
        if (auto decoded = decode_dry_run_report(*bytes)) report = *decoded;
    }
    change(report);
    report.counted_at = counted_at;
    // The error is not looked at here: without the folder the write below fails, and that is
    // logged.
    std::error_code ec;
    std::filesystem::create_directories(config_dir, ec);
    if (auto written = brund::write_file_atomic(file, encode_dry_run_report(report)); !written) {
        env.log({brund::LogLevel::Warn, "could not record the dry-run numbers: " + written.error().message(),
                 "", file.string()});
    }
}

}  // namespace

void set_cleanups_armed(bool armed) {
    armed_flag.store(armed);
}

bool cleanups_armed() {
    // Either source is enough, so set_cleanups_armed(false) does not turn deletion off when the
    // clearance allows it.
    return data_guard_clearance().deletes_for_real() || armed_flag.load();
}

void record_cleanup_dry_run(const brund::Env& env, const std::filesystem::path& config_dir, bool dry_run,
                            std::span<const RetentionEntry> entries) {
    // A real run leaves the last recorded numbers alone. A dry run with no entries still writes
    // zeros, and entries of 100 and 250 bytes give a count of 2 and 350 bytes.
    if (!dry_run) return;
    std::uint64_t bytes = 0;
    for (const auto& entry : entries) bytes += entry.bytes_freed;
    update_record(env, config_dir, [&](DryRunReport& report) {
        report.retention_would_delete = entries.size();
        report.retention_bytes = bytes;
    });
}

void record_quit_cleanup_dry_run(const brund::Env& env, const std::filesystem::path& config_dir,
                                 const SweepReport& report) {
    if (!report.dry_run) return;
    update_record(env, config_dir, [&](DryRunReport& record) {
        record.sweep_would_quarantine = report.quarantined;
        record.sweep_would_remove_empty = report.removed_empty;
        record.sweep_bytes = report.quarantined_bytes;
        // A single meeting outside is enough to record the sweep as refused.
        record.sweep_refused = report.meetings_outside > 0;
    });
}

}  // namespace norv
