// The one migration runner of our SQLite files. A file records the steps it
// has had in the table
//   grdb_migrations (identifier TEXT NOT NULL PRIMARY KEY)
// and a run applies the steps of a list that it does not record, in list
// order, each in a transaction of its own that also records the step: a run
// that fails leaves the file as the last step that succeeded left it, and
// the next run goes on from there. What differs between stores (a copy
// before migrating, a marker for readers, foreign-key handling, checking
// again for other processes that migrate the same file) are options.
#pragma once

#include <expected>
#include <functional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "brund-sqlite/sqlite.h"
#include "brund-sqlite/transaction.h"

namespace brund::sqlite {

// The ids the file records; empty when it has no grdb_migrations table
// (which this does not create).
Result<std::set<std::string>> recorded_migrations(Connection& conn);
// CREATE TABLE IF NOT EXISTS grdb_migrations …
Result<void> create_migration_table(Connection& conn);

// A file measured against a list of steps.
struct MigrationState {
    std::vector<std::string> applied;  // ids of the list the file records, in list order
    std::vector<std::string> pending;  // ids of the list it does not record, in list order
    std::vector<std::string> unknown;  // recorded ids neither in the list nor also known, ascending by bytes
};

MigrationState migration_state(std::span<const std::string_view> list, const std::set<std::string>& recorded,
                               std::span<const std::string_view> also_known = {});

// The runner over a list of steps whose failures are E (constructible from
// Error). Runs on the one connection it is given, on the caller's thread.
template <typename E>
class Migrator {
public:
    using Outcome = std::expected<void, E>;

    struct Step {
        std::string_view id;
        std::function<Outcome(Connection&)> apply;  // runs inside the step's transaction
    };

    struct Options {
        // Recorded ids that count as known though no step has them.
        std::vector<std::string_view> also_known;
        // Given: on a connection that enforces foreign keys each step runs with
        // them off (and switched on again after it, however it ended) and
        // ends, before its COMMIT, with "PRAGMA foreign_key_check", whose first
        // row fails the step with the error this makes of the row's table and
        // the table it refers to. Absent: steps run as the connection is set.
        std::function<E(std::string_view table, std::string_view referred)> foreign_key_violation;
        // Inside each step's transaction, ask again whether the id is
        // recorded: another process that migrates the same file may have
        // applied the step meanwhile; it then commits without applying.
        bool recheck_in_transaction = false;
        // Called once before the first pending step, with the state the run
        // found (the table may not exist yet); never when nothing is pending.
        // For a copy of the file or a marker: what it does is its own affair.
        std::function<void(Connection&, const MigrationState&)> before_first_pending;
        // Told about every step whose transaction failed, before the run
        // returns that step's error.
        std::function<void(std::string_view id, const E&)> step_failed;
    };

    explicit Migrator(std::vector<Step> steps, Options options = {})
        : steps_(std::move(steps)), options_(std::move(options)) {}

    const std::vector<Step>& steps() const { return steps_; }

    Result<MigrationState> state(Connection& conn) const {
        auto recorded = recorded_migrations(conn);
        if (!recorded) return std::unexpected(std::move(recorded).error());
        return state_of(*recorded);
    }

    // Reads the recorded ids once, calls before_first_pending when a step is
    // pending, creates the table, and applies the pending steps in order.
    // The first step that fails ends the run with its error; the steps before
    // it stay applied and recorded, later ones are not attempted.
    Outcome run(Connection& conn) const {
        auto recorded = recorded_migrations(conn);
        if (!recorded) return std::unexpected(E(std::move(recorded).error()));
        const MigrationState found = state_of(*recorded);
        if (!found.pending.empty() && options_.before_first_pending)
            options_.before_first_pending(conn, found);
        if (auto made = create_migration_table(conn); !made)
            return std::unexpected(E(std::move(made).error()));
        for (const Step& step : steps_) {
            if (recorded->contains(std::string(step.id))) continue;
            if (auto applied = apply(conn, step); !applied) return applied;
        }
        return {};
    }

private:
    MigrationState state_of(const std::set<std::string>& recorded) const {
        std::vector<std::string_view> list;
        list.reserve(steps_.size());
        for (const Step& step : steps_) list.push_back(step.id);
        return migration_state(list, recorded, options_.also_known);
    }

    Outcome apply(Connection& conn, const Step& step) const {
        if (!options_.foreign_key_violation) return reported(step, in_transaction(conn, step, false));
        auto enforced = conn.query_row("PRAGMA foreign_keys", int64_column0);
        if (!enforced) return std::unexpected(E(std::move(enforced).error()));
        if (*enforced == 0) return reported(step, in_transaction(conn, step, false));
        if (auto off = conn.execute_batch("PRAGMA foreign_keys = OFF"); !off) {
            return std::unexpected(E(std::move(off).error()));
        }
        // Switched on again also when the step throws.
        struct KeysBackOn {
            Connection& conn;
            bool pending = true;
            ~KeysBackOn() {
                if (pending) (void)conn.execute_batch("PRAGMA foreign_keys = ON");
            }
        } back_on{conn};
        auto applied = in_transaction(conn, step, true);
        back_on.pending = false;
        auto on = conn.execute_batch("PRAGMA foreign_keys = ON");
        // A failed step's error wins over one of switching the keys on.
        if (!applied) return reported(step, std::move(applied));
        if (!on) return std::unexpected(E(std::move(on).error()));
        return {};
    }

    Outcome reported(const Step& step, Outcome outcome) const {
        if (!outcome && options_.step_failed) options_.step_failed(step.id, outcome.error());
        return outcome;
    }

    Outcome in_transaction(Connection& conn, const Step& step, bool check_foreign_keys) const {
        auto transaction = Transaction::begin(conn, TransactionKind::Immediate);
        if (!transaction) return std::unexpected(E(std::move(transaction).error()));
        if (options_.recheck_in_transaction) {
            auto done = conn.query_row("SELECT EXISTS(SELECT 1 FROM grdb_migrations WHERE identifier = ?1)",
                                       int64_column0, step.id);
            if (!done) return std::unexpected(E(std::move(done).error()));
            if (*done != 0) return committed(*transaction);
        }
        if (auto applied = step.apply(conn); !applied) return applied;
        if (auto noted = conn.execute("INSERT INTO grdb_migrations (identifier) VALUES (?1)", step.id);
            !noted) {
            return std::unexpected(E(std::move(noted).error()));
        }
        if (check_foreign_keys) {
            auto check = conn.prepare("PRAGMA foreign_key_check");
            if (!check) return std::unexpected(E(std::move(check).error()));
            auto row = check->step();
            if (!row) return std::unexpected(E(std::move(row).error()));
            if (*row) {
                const Row violation = check->row();
                return std::unexpected(
                    options_.foreign_key_violation(violation.raw_bytes(0), violation.raw_bytes(2)));
            }
        }
        return committed(*transaction);
    }

    static Outcome committed(Transaction& transaction) {
        if (auto done = transaction.commit(); !done) return std::unexpected(E(std::move(done).error()));
        return {};
    }

    std::vector<Step> steps_;
    Options options_;
};

}  // namespace brund::sqlite
