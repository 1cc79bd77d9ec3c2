/*
 * Keeps the actions that suite programs offer and a lasting queue of requests to run them, in the
 * SQLite tables action_registry and action_queue. A request enters as 'pending', 'pending-app' or
 * 'pending-confirm'. A claim moves it to 'running', or to 'confirming' and from there through
 * mark_running to 'running'; complete or fail then ends it. Writes go through core_write, and a
 * claim repeats the expected state in its UPDATE so that a row which has moved on is not taken.
 * The clean-up calls touch just the requests whose action is registered to the given program.
 */
#include "brund-graph/actions.h"

#include <fmt/format.h>

#include "brund-graph/log.h"
#include "brund-graph/nodes.h"
#include "brund-json/json.h"
#include "graph_internal.h"
#include "store_internal.h"
#include "text_internal.h"

namespace brund::graph {

namespace {

// The text stops inside the subquery: the caller has to append a parameter and the closing
// parenthesis, as claim does with "?1)". A request whose action has no registry row matches no
// program.
constexpr std::string_view owned_by = "AND actionId IN (SELECT actionId FROM action_registry WHERE app = ";

// Returns how many rows the statement changed. SQLite keeps that number per connection and the
// next write replaces it, so it has to be read right after execute.
std::expected<std::uint64_t, GraphError> run_counting(sqlite::Statement& stmt, sqlite::Connection& db) {
    BRUND_TRY(stmt.execute());
    return static_cast<std::uint64_t>(db.changes());
}

}  // namespace

// Adds or refreshes all given actions in one core_write call. An id that another program holds is
// left as it is and the call still succeeds, so such a refusal shows up in the log and not in the
// result.
std::expected<void, GraphError> action_registry_upsert(CoreStore& store, Timeout timeout,
                                                       const std::vector<RegisteredAction>& actions) {
    std::vector<std::string> refused;
    auto written = core_write(store, timeout, [&](auto& db) -> std::expected<void, GraphError> {
        // Starting empty keeps ids from an earlier run of the callback out of the log, should
        // core_write run it again.
        refused.clear();
        for (const auto& a : actions) {
            // The conflict clause only updates a row the same program owns.
            auto stmt = db.prepare(
                "INSERT INTO action_registry (actionId, app, title, paramSchemaJSON, dispatchJSON, "
                "updatedAt)\n"
                "                     VALUES (?1, ?2, ?3, ?4, ?5, ?6)\n"
                "                     ON CONFLICT(actionId) DO UPDATE SET\n"
                "                       app = excluded.app, title = excluded.title, paramSchemaJSON = "
                "excluded.paramSchemaJSON,\n"
                "                       dispatchJSON = excluded.dispatchJSON, updatedAt = "
                "excluded.updatedAt\n"
                "                     WHERE action_registry.app = excluded.app");
            if (!stmt) return std::unexpected(stmt.error());
            BRUND_TRY(stmt->bind_all(a.action_id, suite_app_text(a.app), a.title, a.param_schema_json,
                                     a.dispatch_json, datetime_to_column(a.updated_at)));
            BRUND_TRY(stmt->execute());
            // When the WHERE of the conflict clause is false, SQLite leaves the row alone and
            // reports 0 changes; an insert or an accepted update reports 1.
            if (db.changes() == 0) refused.push_back(a.action_id);
        }
        return {};
    });
    // Refusals are logged after the write has succeeded; on failure the caller gets the error
    // instead.
    if (written) {
        for (const auto& id : refused) {
            log_event(store.env, LogLevel::Warn,
                      fmt::format("action registry: {} belongs to another app; not taken over", id), {},
                      store.path.string());
        }
    }
    return written;
}

namespace {

// Picks the starting state and adds the row. A fixed_state is stored as given, without a look at
// the registry. Otherwise an action of another program than Wesk starts as 'pending-app', while
// one of Wesk, or one with no registry row yet, starts as 'pending'. Callers run this inside their
// core_write callback, so lookup and insert belong to the same write.
std::expected<void, GraphError> action_queue_insert(
    sqlite::Connection& db, std::string_view id, std::string_view action_id, std::string_view params_json,
    std::string_view now, std::optional<std::string_view> fixed_state = std::nullopt) {
    std::string state = "pending";
    if (fixed_state) {
        state = std::string(*fixed_state);
    } else {
        auto stmt = db.prepare("SELECT app FROM action_registry WHERE actionId = ?1");
        if (!stmt) return std::unexpected(stmt.error());
        BRUND_TRY(stmt->bind_all(action_id));
        if (BRUND_TRY(stmt->step())) {
            std::string app = BRUND_TRY(stmt->row().get_text("app"));
            if (app != suite_app_text(SuiteApp::Wesk)) state = "pending-app";
        }
    }
    // ?5 is used twice, so a new row has equal createdAt and updatedAt. Later state changes move
    // updatedAt and leave createdAt alone, which expire relies on.
    auto stmt = db.prepare(
        "INSERT INTO action_queue (id, actionId, paramsJSON, state, createdAt, updatedAt)\n"
        "         VALUES (?1, ?2, ?3, ?4, ?5, ?5)");
    if (!stmt) return std::unexpected(stmt.error());
    BRUND_TRY(stmt->bind_all(id, action_id, params_json, state, now));
    return stmt->execute();
}

}  // namespace

std::expected<std::string, GraphError> ActionQueue::enqueue(std::string_view action_id,
                                                            std::string_view params_json) {
    // Id and time are fixed before the write starts, so the id returned is the one stored even if
    // the callback runs more than once.
    std::string id = graph_id_new_upper();
    std::string now = datetime_to_column(store_->env.now());
    BRUND_TRY(core_write(*store_, core_lock_wait,
                         [&](auto& db) { return action_queue_insert(db, id, action_id, params_json, now); }));
    return id;
}

// Queues a request that has to be confirmed first. The fixed state hides it from claim_next, which
// looks for 'pending' and 'pending-app'; claim_in_state is the call that finds it.
std::expected<std::string, GraphError> ActionQueue::enqueue_confirm(std::string_view action_id,
                                                                    std::string_view params_json) {
    std::string id = graph_id_new_upper();
    std::string now = datetime_to_column(store_->env.now());
    BRUND_TRY(core_write(*store_, core_lock_wait, [&](auto& db) {
        return action_queue_insert(db, id, action_id, params_json, now, "pending-confirm");
    }));
    return id;
}

// Queues the action unless a request for it is already 'pending', 'pending-app' or 'running'; in
// that case the result is an empty optional, not an error. Parameters are not compared, so a
// second request with different params_json is turned down as well. Rows in 'pending-confirm' or
// 'confirming' do not count.
std::expected<std::optional<std::string>, GraphError> ActionQueue::enqueue_unique(
    std::string_view action_id, std::string_view params_json) {
    std::string id = graph_id_new_upper();
    std::string now = datetime_to_column(store_->env.now());
    return core_write(*store_, core_lock_wait,
                      [&](auto& db) -> std::expected<std::optional<std::string>, GraphError> {
                          // The check must stay in the same callback as the insert. Split over two
                          // writes, another caller could add a row between them.
                          auto stmt = db.prepare(
                              "SELECT 1 FROM action_queue WHERE actionId = ?1 AND state IN ('pending', ?2, "
                              "'running') LIMIT 1");
                          if (!stmt) return std::unexpected(stmt.error());
                          BRUND_TRY(stmt->bind_all(action_id, "pending-app"));
                          if (BRUND_TRY(stmt->step())) return std::optional<std::string>();
                          BRUND_TRY(action_queue_insert(db, id, action_id, params_json, now));
                          return std::optional<std::string>(id);
                      });
}

namespace {

// Takes the oldest waiting request of one program and moves it on within the same write. Without
// confirmation, 'pending' or 'pending-app' becomes 'running'. With it, 'pending-confirm' becomes
// 'confirming', and mark_running has to follow before the action may run. An empty optional means
// that there was nothing to take.
std::expected<std::optional<ActionRequest>, GraphError> claim(CoreStore& store, Timeout timeout, SuiteApp app,
                                                              bool for_confirmation) {
    return core_write(
        store, timeout, [&](auto& db) -> std::expected<std::optional<ActionRequest>, GraphError> {
            // Declared outside the block below, which ends the SELECT statement before the UPDATE
            // of the same table is prepared.
            std::optional<ActionRequest> request;
            {
                // Both 'pending' and 'pending-app' are accepted because an action queued before
                // its registration was stored as 'pending' whoever registers it later. Rows with
                // the same createdAt are taken by rowid, so rowid 7 goes before rowid 8.
                auto stmt = db.prepare(
                    fmt::format("SELECT * FROM action_queue\n"
                                "                     WHERE {}\n"
                                "                       {}?1)\n"
                                "                     ORDER BY createdAt ASC, rowid ASC LIMIT 1",
                                for_confirmation ? "state = ?2" : "state IN ('pending', ?2)", owned_by));
                if (!stmt) return std::unexpected(stmt.error());
                const char* waiting = for_confirmation ? "pending-confirm" : "pending-app";
                BRUND_TRY(stmt->bind_all(suite_app_text(app), waiting));
                if (!BRUND_TRY(stmt->step())) return std::optional<ActionRequest>();
                request = BRUND_TRY(action_request_from_row(stmt->row()));
            }
            if (!request) return request;
            UtcTime t = store.env.now();
            // Each UPDATE repeats the state the SELECT asked for. The two texts number their
            // parameters differently, so the binding below has to branch in the same way.
            auto stmt =
                for_confirmation
                    ? db.prepare(
                          "UPDATE action_queue SET state = ?1, updatedAt = ?2 WHERE id = ?3 AND state = ?4")
                    : db.prepare(
                          "UPDATE action_queue SET state = 'running', updatedAt = ?1 WHERE id = ?2 AND state "
                          "IN "
                          "('pending', ?3)");
            if (!stmt) return std::unexpected(stmt.error());
            if (for_confirmation) {
                BRUND_TRY(
                    stmt->bind_all("confirming", datetime_to_column(t), request->id, "pending-confirm"));
            } else {
                BRUND_TRY(stmt->bind_all(datetime_to_column(t), request->id, "pending-app"));
            }
            // A count other than 1 means the row was not taken, and the caller sees the same
            // result as for an empty queue.
            if (BRUND_TRY(run_counting(*stmt, db)) != 1) return std::optional<ActionRequest>();
            // The request was read before the update, so the copy is brought up to date by hand.
            // The confirmation case needs no new state, since action_request_from_row maps both
            // 'pending-confirm' and 'confirming' to Pending.
            if (!for_confirmation) request->state = ActionState::Running;
            request->updated_at = t;
            return request;
        });
}

}  // namespace

// The request returned is already 'running' in the store. The caller has to end it with complete
// or fail, or it stays that way until fail_stale reaches it.
std::expected<std::optional<ActionRequest>, GraphError> ActionQueue::claim_next(Timeout timeout,
                                                                                SuiteApp app) {
    return claim(*store_, timeout, app, false);
}

// Claims a request for confirmation. If it is approved, mark_running must succeed before the
// action is run; if it is declined, fail can end it directly.
std::expected<std::optional<ActionRequest>, GraphError> ActionQueue::claim_in_state(Timeout timeout,
                                                                                    SuiteApp app) {
    return claim(*store_, timeout, app, true);
}

// Second step of a confirmed request. False means the row is no longer 'confirming', for instance
// because expire failed it while the answer was awaited, and the action must then not be run. The
// new updatedAt is also the time from which fail_stale measures.
std::expected<bool, GraphError> ActionQueue::mark_running(Timeout timeout, std::string_view id) {
    std::string now = datetime_to_column(store_->env.now());
    return core_write(*store_, timeout, [&](auto& db) -> std::expected<bool, GraphError> {
        auto stmt = db.prepare(
            "UPDATE action_queue SET state = 'running', updatedAt = ?1 WHERE id = ?2 AND state = ?3");
        if (!stmt) return std::unexpected(stmt.error());
        BRUND_TRY(stmt->bind_all(now, id, "confirming"));
        return BRUND_TRY(run_counting(*stmt, db)) == 1;
    });
}

// Ends a request as 'done' with its result. The row is matched by id alone, so an unknown id
// changes nothing and still returns success.
std::expected<void, GraphError> ActionQueue::complete(Timeout timeout, std::string_view id,
                                                      std::string_view result_json) {
    std::string now = datetime_to_column(store_->env.now());
    return core_write(*store_, timeout, [&](auto& db) -> std::expected<void, GraphError> {
        auto stmt = db.prepare(
            "UPDATE action_queue SET state = 'done', resultJSON = ?1, updatedAt = ?2 WHERE id = ?3");
        if (!stmt) return std::unexpected(stmt.error());
        BRUND_TRY(stmt->bind_all(result_json, now, id));
        return stmt->execute();
    });
}

// Ends a request as 'failed' whatever state it is in, which is why it also serves for requests
// that were not yet running.
std::expected<void, GraphError> ActionQueue::fail(Timeout timeout, std::string_view id,
                                                  std::string_view error_text) {
    std::string now = datetime_to_column(store_->env.now());
    return core_write(*store_, timeout, [&](auto& db) -> std::expected<void, GraphError> {
        auto stmt = db.prepare(
            "UPDATE action_queue SET state = 'failed', errorText = ?1, updatedAt = ?2 WHERE id = ?3");
        if (!stmt) return std::unexpected(stmt.error());
        BRUND_TRY(stmt->bind_all(error_text, now, id));
        return stmt->execute();
    });
}

// Fails requests that have been 'running' since before cutoff and returns their number. With a
// cutoff of 12:00:00, one that started at 11:59:59 is failed and one that started at exactly
// 12:00:00 is kept. now and cutoff have the same type, so the compiler will not notice if they are
// swapped.
std::expected<std::uint64_t, GraphError> ActionQueue::fail_stale(Timeout timeout, std::string_view error_text,
                                                                 UtcTime now, UtcTime cutoff, SuiteApp app) {
    return core_write(*store_, timeout, [&](auto& db) -> std::expected<std::uint64_t, GraphError> {
        auto stmt = db.prepare(
            "UPDATE action_queue SET state = 'failed', errorText = ?1, updatedAt = ?2\n"
            "                 WHERE state = 'running' AND updatedAt < ?3\n"
            "                   AND actionId IN (SELECT actionId FROM action_registry WHERE app = ?4)");
        if (!stmt) return std::unexpected(stmt.error());
        BRUND_TRY(stmt->bind_all(error_text, datetime_to_column(now), datetime_to_column(cutoff),
                                 suite_app_text(app)));
        return run_counting(*stmt, db);
    });
}

// Fails requests that have waited too long in one of the four states before 'running'. Age is
// taken from createdAt, so a claim for confirmation, which renews updatedAt, does not buy a
// request more time.
std::expected<std::uint64_t, GraphError> ActionQueue::expire(Timeout timeout, std::string_view error_text,
                                                             UtcTime now, UtcTime cutoff, SuiteApp app) {
    return core_write(*store_, timeout, [&](auto& db) -> std::expected<std::uint64_t, GraphError> {
        auto stmt = db.prepare(
            "UPDATE action_queue SET state = 'failed', errorText = ?1, updatedAt = ?2\n"
            "                 WHERE state IN ('pending', ?3, ?6, ?7) AND createdAt < ?4\n"
            "                   AND actionId IN (SELECT actionId FROM action_registry WHERE app = ?5)");
        if (!stmt) return std::unexpected(stmt.error());
        // The values follow the numbers ?1 to ?7, not the order in which the SQL text mentions
        // them: ?6 and ?7 stand before ?4 there.
        BRUND_TRY(stmt->bind_all(error_text, datetime_to_column(now), "pending-app",
                                 datetime_to_column(cutoff), suite_app_text(app), "pending-confirm",
                                 "confirming"));
        return run_counting(*stmt, db);
    });
}

// Deletes finished requests whose last change is older than cutoff. A request that expire has just
// failed carries a new updatedAt, so its error text remains readable until the cutoff passes that
// time.
std::expected<std::uint64_t, GraphError> ActionQueue::prune(Timeout timeout, UtcTime cutoff, SuiteApp app) {
    return core_write(*store_, timeout, [&](auto& db) -> std::expected<std::uint64_t, GraphError> {
        auto stmt = db.prepare(
            "DELETE FROM action_queue WHERE state IN ('done', 'failed') AND updatedAt < ?1\n"
            "                   AND actionId IN (SELECT actionId FROM action_registry WHERE app = ?2)");
        if (!stmt) return std::unexpected(stmt.error());
        BRUND_TRY(stmt->bind_all(datetime_to_column(cutoff), suite_app_text(app)));
        return run_counting(*stmt, db);
    });
}

// Builds a request from a row that must hold all the columns named below, as SELECT * gives. A
// state text not listed here yields an empty optional, while a column that cannot be read yields
// an error.
std::expected<std::optional<ActionRequest>, GraphError> action_request_from_row(const sqlite::Row& row) {
    std::string state_text = BRUND_TRY(row.get_text("state"));
    ActionRequest r;
    // The four waiting states become one Pending, so callers cannot tell from the result whether
    // confirmation is needed.
    if (state_text == "pending" || state_text == "pending-app" || state_text == "pending-confirm" ||
        state_text == "confirming") {
        r.state = ActionState::Pending;
    } else if (state_text == "running") {
        r.state = ActionState::Running;
    } else if (state_text == "done") {
        r.state = ActionState::Done;
    } else if (state_text == "failed") {
        r.state = ActionState::Failed;
    } else {
        return std::optional<ActionRequest>();
    }
    r.id = BRUND_TRY(row.get_text("id"));
    r.action_id = BRUND_TRY(row.get_text("actionId"));
    r.params_json = BRUND_TRY(row.get_text("paramsJSON"));
    r.result_json = BRUND_TRY(row.get_optional_text("resultJSON"));
    r.error_text = BRUND_TRY(row.get_optional_text("errorText"));
    r.created_at = BRUND_TRY(row_get_datetime(row, "createdAt"));
    r.updated_at = BRUND_TRY(row_get_datetime(row, "updatedAt"));
    return std::optional<ActionRequest>(std::move(r));
}

// Like action_request_from_row, it separates two cases: an app name that suite_app_parse does not
// know gives an empty optional, so a caller can skip the row, and an unreadable column gives an
// error.
std::expected<std::optional<RegisteredAction>, GraphError> registered_action_from_row(
    const sqlite::Row& row) {
    auto app = suite_app_parse(BRUND_TRY(row.get_text("app")));
    if (!app) return std::optional<RegisteredAction>();
    RegisteredAction a;
    a.app = *app;
    a.action_id = BRUND_TRY(row.get_text("actionId"));
    a.title = BRUND_TRY(row.get_text("title"));
    a.param_schema_json = BRUND_TRY(row.get_text("paramSchemaJSON"));
    a.dispatch_json = BRUND_TRY(row.get_text("dispatchJSON"));
    a.updated_at = BRUND_TRY(row_get_datetime(row, "updatedAt"));
    return std::optional<RegisteredAction>(std::move(a));
}

namespace {

// Drops control characters and keeps at most `max` characters of UTF-8 text.
std::string clean_value(std::string_view text, std::size_t max) {
    std::string out;
    std::size_t count = 0;
    std::size_t i = 0;
    while (i < text.size() && count < max) {
        auto c = static_cast<unsigned char>(text[i]);
        // The lead byte gives the length: C3 >> 5 is 6, so two bytes; E2 >> 4 is 14, so three.
        std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
        // Cut to what is left, so a two-byte lead at the very end becomes length 1 and the read of
        // text[i + 1] below is skipped.
        n = std::min(n, text.size() - i);
        char32_t cp = c;
        // Two-byte characters are decoded because the control characters U+0080 to U+009F take
        // that form: C2 85 gives (2 << 6) | 5 = 0x85. For longer ones the lead byte, E0 or above,
        // stands in, as no control character is that long.
        if (n == 2) cp = ((c & 0x1f) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3f);
        if (!is_control(cp)) {
            out.append(text.substr(i, n));
            // Dropped characters do not use up the limit.
            ++count;
        }
        i += n;
    }
    return out;
}

}  // namespace

// Makes a short text of the parameters, one "key: value" line per member, with at most 8 members
// and 120 characters per value. Input that is not a JSON object gives an empty string. For
// example, a member count with the value 3 becomes "count: 3".
std::string action_params_summary(std::string_view params_json) {
    auto value = json::parse(params_json);
    if (!value || !value->is_object()) return {};
    std::string out;
    int lines = 0;
    for (const auto& [key, member] : value->items()) {
        if (lines == 8) break;
        // Strings are taken without their JSON quotes and escapes; other values, nested ones
        // included, appear as JSON text.
        std::string text = member.is_string() ? member.get<std::string>() : json::dump(member);
        if (lines > 0) out += '\n';
        out += key;
        out += ": ";
        out += clean_value(text, 120);
        ++lines;
    }
    return out;
}

}  // namespace brund::graph
