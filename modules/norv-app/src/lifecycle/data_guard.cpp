/*
 * Looks over the data folder at start and publishes a verdict that other code can wait for.
 * check_data_migration lays out the folders in a plan, data_folder_guard adds a note about
 * quarantined recordings, and run_data_folder_guard stores the verdict in a clearance cell that
 * can be set once. Until then require_data_guard_clearance returns an error.
 */
#include "norv-app/lifecycle/data_guard.h"

#include <fmt/format.h>

#include "norv-audio/sweep.h"

namespace norv {

namespace {

constexpr int quarantine_note_days = 14;

brund::CivilDate utc_date(brund::UtcTime now) {
    const brund::CivilDateTime civil = brund::to_civil(now);
    return {civil.year, civil.month, civil.day};
}

}  // namespace

bool DataGuardClearance::set(bool counting_only) {
    int unset = 0;
    // Only the change from 0 succeeds: after set(true) the state is 1, and a later set(false)
    // returns false and leaves it so.
    return state_.compare_exchange_strong(unset, counting_only ? 1 : 2);
}

std::optional<bool> DataGuardClearance::get() const {
    switch (state_.load()) {
        case 1:
            return true;
        case 2:
            return false;
        default:
            return std::nullopt;
    }
}

DataGuardClearance& data_guard_clearance() {
    static DataGuardClearance cell;
    return cell;
}

DataGuardPlan check_data_migration(const std::filesystem::path& data_dir,
                                   const std::filesystem::path& config_dir) {
    DataGuardPlan plan;
    plan.config_dir = config_dir;
    plan.data_dir = data_dir;
    plan.recordings_dir = data_dir / "recordings";
    return plan;
}

DataGuardOutcome data_folder_guard(const DataGuardPlan& plan, brund::UtcTime now) {
    DataGuardOutcome outcome = plan.outcome;
    const QuarantineSummary held = quarantine_summary(plan.recordings_dir, utc_date(now));
    // With no quarantined folders no note is added.
    if (held.folders != 0) {
        outcome.notes.push_back(fmt::format("quarantine: {} folder(s), {} bytes, {} held for {} days or more",
                                            held.folders, held.bytes, held.held_two_weeks,
                                            quarantine_note_days));
    }
    return outcome;
}

std::vector<std::string> run_data_folder_guard(const DataGuardPlan& plan, const brund::Env& env,
                                               DataGuardClearance& clearance) {
    DataGuardOutcome outcome = data_folder_guard(plan, env.now());
    // On a repeated run the first verdict stands; the notes are returned either way.
    clearance.set(outcome.counting_only);
    return std::move(outcome.notes);
}

std::expected<void, std::string> require_data_guard_clearance(const DataGuardClearance& clearance) {
    // This asks whether a verdict exists, not which one: a stored false passes as well.
    if (!clearance.get())
        return std::unexpected(std::string("the data-folder guard has not cleared this start yet"));
    return {};
}

}  // namespace norv
