/*
 * Finds nodes in the projection stores by text or by recency and turns them into hits with typed
 * facts, a link and actions. suite_search_query works in two stages: each store's own index
 * supplies candidates per kind, then richer texts built from props and looked-up names go into one
 * in-memory index that decides the match and the order. suite_recent_entries skips both stages and
 * takes the newest rows. Both pass one SearchLookups through the call, so names and contact
 * actions are fetched once and reused. graph_fts_search is a separate path that ranks on the
 * stores' indexes alone and returns plain nodes.
 */
#include "brund-graph/search.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <set>
#include <tuple>

#include "brund-graph/declarations.h"
#include "brund-sqlite/sqlite.h"
#include "brund-support/text.h"
#include "brund-support/try.h"
#include "brund-support/uuid.h"
#include "graph_internal.h"

namespace brund::graph {

namespace {

using json::Value;

struct KindInfo {
    std::string_view type;
    SuiteApp app;
};

// A row's position is the numeric value of its SearchKind: kind_at casts an index to the enum and
// search_kind_type indexes back. The order must therefore match the enum, and it also sets the
// order of kinds in the results.
constexpr std::array<KindInfo, 8> kinds{{
    {"meeting", SuiteApp::Norv},
    {"task", SuiteApp::Norv},
    {"decision", SuiteApp::Norv},
    {"timeentry", SuiteApp::Wesk},
    {"call", SuiteApp::Quav},
    {"contact", SuiteApp::Quav},
    {"invoice", SuiteApp::Sorle},
    {"expense", SuiteApp::Sorle},
}};

// This limit and max_term_chars count decoded characters, not bytes, because first_chars applies
// them.
constexpr std::size_t max_query_chars = 256;
constexpr std::size_t max_terms = 8;
constexpr std::size_t max_term_chars = 64;
constexpr std::int64_t first_stage_rows = 200;
constexpr std::int64_t newest_money_rows = 2000;
constexpr std::size_t max_link_id_bytes = 160;
constexpr std::array<std::string_view, 2> contact_action_ids{"quav.knockContact", "quav.openContactChat"};

// suite_search_query and suite_recent_entries use the result as a count per kind: 0 becomes 1 and
// 500 becomes 50.
unsigned clamp_limit(unsigned limit) {
    return std::clamp(limit, 1u, 50u);
}

SearchKind kind_at(std::size_t i) {
    return static_cast<SearchKind>(i);
}

bool is_task_kind(const GraphNode& node, SearchKind kind) {
    return (kind == SearchKind::Task || kind == SearchKind::Decision) &&
           (node.type == "task" || node.type == "decision");
}

std::optional<TaskProps> task_of(const GraphNode& node, SearchKind kind) {
    if (!is_task_kind(node, kind)) return std::nullopt;
    return task_props_from_node(node);
}

// A node with no task props, which covers the kinds other than task and decision, counts as not
// archived and stays in the results.
bool is_archived_task(const GraphNode& node, SearchKind kind) {
    auto task = task_of(node, kind);
    return task && task->archived;
}

bool is_done_task(const GraphNode& node, SearchKind kind) {
    auto task = task_of(node, kind);
    return task && task->done;
}

// Moves forward by whole decoded characters, so the cut does not fall inside a well-formed one:
// two characters of "aéb" are three bytes.
std::string first_chars(std::string_view text, std::size_t count) {
    std::size_t end = 0;
    for (std::size_t n = 0; n < count && end < text.size(); ++n) end += decode_utf8(text, end).size;
    return std::string(text.substr(0, end));
}

std::expected<std::vector<GraphNode>, GraphError> read_nodes(const Env& env, sqlite::Statement& stmt,
                                                             const std::string& path) {
    std::vector<GraphNode> out;
    while (BRUND_TRY(stmt.step())) {
        // Rows other programs wrote that do not read are skipped, not the
        // rest of the store with them.
        if (auto node = keep_readable(env, graph_node_read_row(stmt.row()), "nodes", path)) {
            out.push_back(std::move(*node));
        }
    }
    return out;
}

// Rows with equal timestamps come highest rowid first, which keeps the order fixed. SQLite sorts
// NULL as smallest, so nodes with no timestamp come last and are the first to fall to the limit.
std::expected<std::vector<GraphNode>, GraphError> store_nodes_recent(const Env& env, sqlite::Connection& db,
                                                                     const std::string& path, SearchKind kind,
                                                                     std::int64_t limit) {
    auto stmt = db.prepare(
        "SELECT urn, title, subtitle, timestamp, propsJSON, searchText, updatedAt FROM nodes\n"
        "             WHERE type = ?1 ORDER BY timestamp DESC, rowid DESC LIMIT ?2");
    if (!stmt) return std::unexpected(stmt.error());
    BRUND_TRY(stmt->bind_all(search_kind_type(kind), limit));
    return read_nodes(env, *stmt, path);
}

// FTS5 gives better matches a lower bm25 value, so ascending order puts the best first and the
// limit drops the weakest.
std::expected<std::vector<GraphNode>, GraphError> store_nodes_matching(const Env& env, sqlite::Connection& db,
                                                                       const std::string& path,
                                                                       SearchKind kind,
                                                                       const std::string& expression) {
    auto stmt = db.prepare(
        "SELECT n.urn, n.title, n.subtitle, n.timestamp, n.propsJSON, n.searchText, n.updatedAt\n"
        "             FROM nodes_fts JOIN nodes n ON n.rowid = nodes_fts.rowid\n"
        "             WHERE nodes_fts MATCH ?1 AND n.type = ?2 ORDER BY bm25(nodes_fts) LIMIT ?3");
    if (!stmt) return std::unexpected(stmt.error());
    BRUND_TRY(stmt->bind_all(expression, search_kind_type(kind), first_stage_rows));
    return read_nodes(env, *stmt, path);
}

void add(std::vector<std::string>& parts, const std::optional<std::string>& text) {
    if (text) parts.push_back(*text);
}

void add_all(std::vector<std::string>& parts, const std::vector<std::string>& texts) {
    parts.insert(parts.end(), texts.begin(), texts.end());
}

// Builds the text the second stage searches. A candidate found by its store's index still drops
// out if the query does not match this text, so whatever suite_search_query should find has to be
// added here. Dates and amounts go in under several spellings.
std::string match_text(SearchLookups& lookups, const GraphNode& node, SearchKind kind) {
    std::vector<std::string> parts{node.title};
    switch (kind) {
        case SearchKind::Meeting:
            if (auto p = meeting_props_from_node(node)) {
                if (p->attendees) add_all(parts, *p->attendees);
                add_all(parts, date_search_variants(p->start));
            }
            break;
        case SearchKind::Task:
        case SearchKind::Decision:
            if (auto p = task_of(node, kind)) {
                parts.push_back(p->text);
                add(parts, p->assignee);
            }
            break;
        case SearchKind::TimeEntry: {
            auto labels = engagement_labels(lookups, node);
            add(parts, labels.project);
            add(parts, labels.client);
            add_all(parts, date_search_variants(PropsKeys(node.props_json).text("startTime")));
            break;
        }
        case SearchKind::Call:
            if (auto p = call_props_from_node(node)) {
                if (p->participants) add_all(parts, *p->participants);
                add_all(parts, date_search_variants(p->start));
            }
            break;
        case SearchKind::Contact:
            break;
        case SearchKind::Invoice:
            if (auto p = invoice_props_from_node(node)) {
                add(parts, p->number);
                add(parts, p->state);
                add(parts, organization_name_lookup(lookups, p->org_id));
                // Query and text are both split at punctuation, so spellings matter: the query
                // 1.234,56 becomes the words 1, 234 and 56, which match the grouped variant
                // "1.234,56" of 123456 cents but not "1234,56".
                add_all(parts, money_search_variants(p->gross_cents));
                add_all(parts, money_search_variants(p->net_cents));
                add_all(parts, date_search_variants(p->issue_date));
            }
            break;
        case SearchKind::Expense: {
            const auto keys = expense_keys(node.props_json);
            add(parts, keys.vendor_name);
            add(parts, keys.category);
            add_all(parts, money_search_variants(keys.gross_cents));
            add_all(parts, date_search_variants(keys.date));
            break;
        }
    }
    std::string out;
    for (const auto& part : parts) {
        if (!out.empty()) out += ' ';
        out += part;
    }
    return out;
}

struct Candidate {
    GraphNode node;
    SearchKind kind;
};

using Identity = std::tuple<SuiteApp, std::string, std::string>;

Identity identity_of(const GraphNode& node) {
    return {node.urn.app, node.urn.type, node.urn.id};
}

std::expected<std::vector<Candidate>, GraphError> collect_candidates(SuiteReader& reader,
                                                                     const std::string& expression,
                                                                     SuiteApp excluded) {
    std::vector<GraphNode> nodes;
    for (auto& store : reader.projections) {
        if (store.app == excluded) continue;
        for (std::size_t i = 0; i < kinds.size(); ++i) {
            if (kinds[i].app != store.app) continue;
            const SearchKind kind = kind_at(i);
            auto rows = BRUND_TRY(store_nodes_matching(reader.env, *store.db, store.path, kind, expression));
            // Amounts and dates are spelled out in match_text, not necessarily in the store's
            // index, so an index query could miss them. The newest invoices and expenses are
            // therefore added whether they matched or not, and rank_candidates leaves out those
            // that do not fit.
            if (kind == SearchKind::Invoice || kind == SearchKind::Expense) {
                std::set<Identity> seen;
                for (const auto& n : rows) seen.insert(identity_of(n));
                auto newest =
                    BRUND_TRY(store_nodes_recent(reader.env, *store.db, store.path, kind, newest_money_rows));
                for (auto& n : newest) {
                    if (!seen.contains(identity_of(n))) rows.push_back(std::move(n));
                }
            }
            std::move(rows.begin(), rows.end(), std::back_inserter(nodes));
        }
    }
    std::vector<Candidate> out;
    for (auto& node : nodes) {
        // The queries filter on the type column without returning it, so the kind is worked out
        // again from the node itself. A node whose app and type form no known pair is dropped, as
        // is an archived task.
        auto kind = search_kind_of(node.app, node.type);
        if (!kind || is_archived_task(node, *kind)) continue;
        out.push_back({std::move(node), *kind});
    }
    return out;
}

// Puts the texts into one temporary FTS5 table so that nodes from different stores are scored
// against the same statistics. The rowid is the index into texts, which is how a result leads back
// to its candidate. Texts that do not match are absent from the returned order, and equal scores
// keep the candidates' order through the rowid sort.
std::expected<std::vector<std::size_t>, GraphError> rank_candidates(const std::vector<std::string>& texts,
                                                                    const std::string& expression) {
    auto index = BRUND_TRY(sqlite::Connection::open(":memory:"));
    BRUND_TRY(index.execute_batch("CREATE VIRTUAL TABLE m USING fts5(fields)"));
    {
        auto insert = BRUND_TRY(index.prepare("INSERT INTO m(rowid, fields) VALUES (?1, ?2)"));
        for (std::size_t i = 0; i < texts.size(); ++i) {
            // SQLite refuses new bindings on a statement that has been stepped and not reset.
            insert.reset();
            BRUND_TRY(insert.bind_all(static_cast<std::int64_t>(i), texts[i]));
            BRUND_TRY(insert.execute());
        }
    }
    auto select = BRUND_TRY(index.prepare("SELECT rowid FROM m WHERE m MATCH ?1 ORDER BY bm25(m), rowid"));
    BRUND_TRY(select.bind_all(expression));
    std::vector<std::size_t> order;
    while (BRUND_TRY(select.step())) {
        const auto id = BRUND_TRY(select.row().get_int64(0));
        if (id >= 0 && static_cast<std::size_t>(id) < texts.size())
            order.push_back(static_cast<std::size_t>(id));
    }
    return order;
}

// Ids go into link URLs unescaped, so only characters that need no escaping there pass; an empty
// or overlong id yields no link.
bool is_link_id(std::string_view id) {
    if (id.empty() || id.size() > max_link_id_bytes) return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
               c == '_';
    });
}

bool is_hex_uuid(std::string_view id) {
    if (id.size() == 36) return is_canonical_uuid(id);
    return id.size() == 32 && std::all_of(id.begin(), id.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

std::string ascii_upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

// Reads hit.facts, so the facts must be set first. A task or decision links to its meeting, not to
// itself, and gets no link when it has none; calls, contacts and expenses get none either.
std::optional<std::string> deep_link(const SearchHit& hit, SearchKind kind, const GraphNode& node) {
    const auto* task = std::get_if<TaskFacts>(&hit.facts);
    const bool via_meeting = task && task->meeting;
    std::string target = node.urn.id;
    if (via_meeting) {
        if (auto urn = urn_parse(task->meeting->urn)) target = urn->id;
    }
    if (!is_link_id(target)) return std::nullopt;
    if (kind == SearchKind::Meeting || via_meeting) return "norv://meeting?uuid=" + target;
    // A UUID is written in upper case for this link, while ids of other shapes go in unchanged.
    if (kind == SearchKind::TimeEntry)
        return "wesk://timeentry?id=" + (is_hex_uuid(target) ? ascii_upper(target) : target);
    if (kind == SearchKind::Invoice) return "sorle://invoice?id=" + target;
    return std::nullopt;
}

// Filled once per SearchLookups and then served from there. A failed registry read is cached as an
// empty list, so contacts lose their actions but the search goes on. The reference points into
// lookups; a caller that adds parameters must copy the list first.
const std::vector<HitAction>& contact_actions(SearchLookups& lookups) {
    if (lookups.contact_actions) return *lookups.contact_actions;
    std::vector<HitAction> actions;
    auto registered = lookups.reader->action_registry_list(SuiteApp::Quav);
    if (registered) {
        for (std::string_view id : contact_action_ids) {
            auto found = std::find_if(registered->begin(), registered->end(),
                                      [&](const RegisteredAction& a) { return a.action_id == id; });
            if (found == registered->end()) continue;
            const auto declaration = declaration_title_and_safety(found->dispatch_json);
            if (!declaration.safe) continue;
            actions.push_back({found->action_id, found->title, declaration.title_de, declaration.title_en});
        }
    }
    lookups.contact_actions = std::move(actions);
    return *lookups.contact_actions;
}

// The alternative returned follows the kind even when the props do not read; the fields then keep
// their defaults. Failed lookups of meetings, engagements or organizations leave fields empty too,
// so no error reaches the caller.
HitFacts facts_of(const GraphNode& node, SearchKind kind, SearchLookups& lookups) {
    switch (kind) {
        case SearchKind::Meeting: {
            MeetingFacts f;
            if (auto p = meeting_props_from_node(node)) {
                f.start = p->start;
                f.duration_seconds = p->duration_seconds;
                f.attendee_count = p->attendees ? p->attendees->size() : 0;
            }
            return f;
        }
        case SearchKind::Task:
        case SearchKind::Decision: {
            TaskFacts f;
            if (auto p = task_of(node, kind)) {
                f.done = p->done;
                f.assignee = p->assignee;
                if (auto urn = p->meeting_urn ? urn_parse(*p->meeting_urn) : std::nullopt) {
                    // The meeting's URN is kept before the node is looked up. If node_get finds
                    // nothing or fails, title and start stay empty but deep_link can still work
                    // from the URN.
                    TaskMeeting meeting{urn->text(), std::nullopt, std::nullopt};
                    if (auto found = lookups.reader->node_get(*urn); found && *found) {
                        meeting.title = (*found)->title;
                        if (auto props = meeting_props_from_node(**found)) meeting.start = props->start;
                    }
                    f.meeting = std::move(meeting);
                }
            }
            return f;
        }
        case SearchKind::TimeEntry: {
            const auto labels = engagement_labels(lookups, node);
            const auto keys = time_entry_keys(node.props_json);
            TimeEntryFacts f{labels.project, labels.client, keys.start_time, keys.duration_minutes};
            // Minutes given in the props win; seconds are the fallback, so 5400 seconds with no
            // minutes gives 90.
            if (!f.duration_minutes && keys.duration_seconds)
                f.duration_minutes = *keys.duration_seconds / 60;
            return f;
        }
        case SearchKind::Call: {
            CallFacts f;
            if (auto p = call_props_from_node(node)) {
                f.start = p->start;
                f.duration_seconds = p->duration_seconds;
                f.participant_count = p->participants ? p->participants->size() : 0;
            }
            return f;
        }
        case SearchKind::Contact:
            // Nothing is read from the node here: status, observation time and running state keep
            // their defaults, and write_facts writes a missing status as null.
            return ContactFacts{};
        case SearchKind::Invoice: {
            InvoiceFacts f;
            if (auto p = invoice_props_from_node(node)) {
                f = {p->number,      organization_name_lookup(lookups, p->org_id),
                     p->gross_cents, p->currency_code,
                     p->issue_date,  p->state};
            }
            return f;
        }
        case SearchKind::Expense: {
            const auto keys = expense_keys(node.props_json);
            return ExpenseFacts{keys.vendor_name, keys.gross_cents, keys.currency_code, keys.date};
        }
    }
    return MeetingFacts{};
}

// The type field tells a reader which fields follow. It has fewer values than there are kinds,
// since tasks and decisions are both written as task.
void write_facts(json::Writer& w, const HitFacts& facts) {
    w.begin_object();
    std::visit(
        [&](const auto& f) {
            using F = std::decay_t<decltype(f)>;
            if constexpr (std::is_same_v<F, MeetingFacts>) {
                w.field("type", "meeting")
                    .field("start", f.start)
                    .field("durationSeconds", f.duration_seconds);
                w.field("attendeeCount", f.attendee_count);
            } else if constexpr (std::is_same_v<F, TaskFacts>) {
                w.field("type", "task").field("done", f.done).field("assignee", f.assignee).key("meeting");
                if (f.meeting) {
                    w.begin_object().field("urn", f.meeting->urn).field("title", f.meeting->title);
                    w.field("start", f.meeting->start).end_object();
                } else {
                    w.null();
                }
            } else if constexpr (std::is_same_v<F, TimeEntryFacts>) {
                w.field("type", "timeEntry").field("project", f.project).field("client", f.client);
                w.field("start", f.start).field("durationMinutes", f.duration_minutes);
            } else if constexpr (std::is_same_v<F, CallFacts>) {
                w.field("type", "call").field("start", f.start).field("durationSeconds", f.duration_seconds);
                w.field("participantCount", f.participant_count);
            } else if constexpr (std::is_same_v<F, ContactFacts>) {
                w.field("type", "contact").key("status");
                if (f.status) {
                    w.value(contact_status_text(*f.status));
                } else {
                    w.null();
                }
                w.field("observedAt", f.observed_at).field("quavRunning", f.quav_running);
            } else if constexpr (std::is_same_v<F, InvoiceFacts>) {
                w.field("type", "invoice").field("number", f.number).field("customer", f.customer);
                w.field("grossCents", f.gross_cents).field("currencyCode", f.currency_code);
                w.field("issueDate", f.issue_date).field("state", f.state);
            } else {
                // This last branch takes whatever type was not named above, so a new alternative
                // in HitFacts needs its own branch before it.
                w.field("type", "expense").field("vendor", f.vendor).field("grossCents", f.gross_cents);
                w.field("currencyCode", f.currency_code).field("date", f.date);
            }
        },
        facts);
    w.end_object();
}

}  // namespace

std::string_view search_kind_type(SearchKind kind) {
    return kinds[static_cast<std::size_t>(kind)].type;
}

SuiteApp search_kind_app(SearchKind kind) {
    return kinds[static_cast<std::size_t>(kind)].app;
}

std::optional<SearchKind> search_kind_of(SuiteApp app, std::string_view type) {
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        if (kinds[i].app == app && kinds[i].type == type) return kind_at(i);
    }
    return std::nullopt;
}

// Turns free text into an FTS5 expression that asks for each kept word as a prefix: Inv-42, Berg
// becomes "Inv"* "42"* "Berg"*. FTS5 joins terms side by side with an implicit AND. The quotes
// make words such as OR or NOT plain terms, and need no escaping because the cleaning step has
// already replaced quote characters by spaces. A query with no letter or digit gives an empty
// result, which the searches answer with an empty list.
std::optional<std::string> search_match_expression(std::string_view query) {
    const std::string head = first_chars(query, max_query_chars);
    std::string cleaned;
    for (std::size_t i = 0; i < head.size();) {
        const auto c = decode_utf8(head, i);
        if (c.well_formed && is_letter_or_digit(c.value)) {
            cleaned.append(head, i, c.size);
        } else {
            cleaned += ' ';
        }
        i += c.size;
    }
    auto words = split_white_space(cleaned);
    if (words.empty()) return std::nullopt;
    if (words.size() > max_terms) words.resize(max_terms);
    std::string out;
    for (auto word : words) {
        if (!out.empty()) out += ' ';
        out += '"' + first_chars(word, max_term_chars) + "\"*";
    }
    return out;
}

// The limit counts hits per kind, so 5 allows up to 40 in total. Results come grouped in the order
// of kinds, with rank deciding only inside a group.
std::expected<std::vector<SearchHit>, GraphError> suite_search_query(SuiteReader& reader,
                                                                     std::string_view query,
                                                                     SuiteApp excluded, unsigned limit) {
    auto expression = search_match_expression(query);
    if (!expression) return std::vector<SearchHit>{};
    const unsigned per_kind = clamp_limit(limit);
    auto candidates = BRUND_TRY(collect_candidates(reader, *expression, excluded));
    if (candidates.empty()) return std::vector<SearchHit>{};

    SearchLookups lookups(reader);
    std::vector<std::string> texts;
    texts.reserve(candidates.size());
    for (const auto& c : candidates) texts.push_back(match_text(lookups, c.node, c.kind));
    auto order = BRUND_TRY(rank_candidates(texts, *expression));
    // Finished tasks move behind all other entries while rank order holds on both sides. As groups
    // fill in this order, open tasks take the places first: with 5 places, 4 open and 3 done
    // tasks, all open ones and one done task are kept.
    std::stable_partition(order.begin(), order.end(), [&](std::size_t i) {
        return !is_done_task(candidates[i].node, candidates[i].kind);
    });

    std::array<std::vector<SearchHit>, kinds.size()> groups;
    for (std::size_t i : order) {
        auto& group = groups[static_cast<std::size_t>(candidates[i].kind)];
        if (group.size() >= per_kind) continue;
        group.push_back(search_hit_from_node(candidates[i].node, candidates[i].kind, lookups));
    }
    std::vector<SearchHit> out;
    for (auto& group : groups) std::move(group.begin(), group.end(), std::back_inserter(out));
    return out;
}

std::expected<std::vector<SearchHit>, GraphError> suite_recent_entries(SuiteReader& reader, SuiteApp excluded,
                                                                       unsigned limit) {
    const unsigned per_kind = clamp_limit(limit);
    SearchLookups lookups(reader);
    std::vector<SearchHit> out;
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        const SearchKind kind = kind_at(i);
        if (kinds[i].app == excluded) continue;
        auto store = std::find_if(reader.projections.begin(), reader.projections.end(),
                                  [&](const SuiteReader::Projection& p) { return p.app == kinds[i].app; });
        if (store == reader.projections.end()) continue;
        // Archived tasks are filtered out only after the read, so four times the needed rows are
        // fetched: for 5 places, 20 rows, of which 15 may be dropped. With more archived ones than
        // that, the kind comes back short.
        auto nodes = BRUND_TRY(store_nodes_recent(reader.env, *store->db, store->path, kind, 4 * per_kind));
        unsigned taken = 0;
        for (const auto& node : nodes) {
            if (taken == per_kind) break;
            if (search_kind_of(node.app, node.type) != kind || is_archived_task(node, kind)) continue;
            out.push_back(search_hit_from_node(node, kind, lookups));
            ++taken;
        }
    }
    return out;
}

// Accepts text that begins like YYYY-MM-DD and ignores what follows: "2024-03-09T10:00" gives
// "2024-03-09" and "09.03.2024". Only digits and hyphens are checked, not the calendar, and
// anything else gives no variants.
std::vector<std::string> date_search_variants(const std::optional<std::string>& value) {
    if (!value || value->size() < 10 || !is_char_boundary(*value, 10)) return {};
    const std::string_view v(*value);
    auto digits = [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) {
            if (v[i] < '0' || v[i] > '9') return false;
        }
        return true;
    };
    if (!digits(0, 4) || v[4] != '-' || !digits(5, 7) || v[7] != '-' || !digits(8, 10)) return {};
    std::string dotted =
        std::string(v.substr(8, 2)) + "." + std::string(v.substr(5, 2)) + "." + std::string(v.substr(0, 4));
    return {std::string(v.substr(0, 10)), std::move(dotted)};
}

// Gives decimal comma, grouped with decimal comma, and decimal point: 123456 gives "1234,56",
// "1.234,56" and "1234.56". For amounts under 1000 units the first two are equal. Working on the
// magnitude keeps the sign when the units are zero, so -5 gives "-0,05".
std::vector<std::string> money_search_variants(std::optional<std::int64_t> cents) {
    if (!cents) return {};
    const bool negative = *cents < 0;
    // The magnitude of the smallest value does not fit a signed integer.
    const std::uint64_t magnitude =
        negative ? static_cast<std::uint64_t>(-(*cents + 1)) + 1 : static_cast<std::uint64_t>(*cents);
    const std::string sign = negative ? "-" : "";
    const std::string units = std::to_string(magnitude / 100);
    char rest[3];
    std::snprintf(rest, sizeof rest, "%02u", static_cast<unsigned>(magnitude % 100));
    std::string grouped;
    for (std::size_t i = 0; i < units.size(); ++i) {
        // A dot goes in wherever the digits still to come are a multiple of three: 1234567 gets
        // one before index 1 (six left) and one before index 4 (three left), giving 1.234.567.
        if (i > 0 && (units.size() - i) % 3 == 0) grouped += '.';
        grouped += units[i];
    }
    return {sign + units + "," + rest, sign + grouped + "," + rest, sign + units + "." + rest};
}

// Looks for the engagement named in the props first and takes its title as project and its
// organization's name as client. Without one, the project falls back to the part of the subtitle
// after the first spaced middle dot, so "2 h · Website" gives Website and no client.
EngagementLabels engagement_labels(SearchLookups& lookups, const GraphNode& node) {
    if (auto id = engagement_id_from_props(node.props_json)) {
        auto cached = lookups.engagements.find(*id);
        if (cached == lookups.engagements.end()) {
            SearchLookups::EngagementEntry entry;
            if (auto found = lookups.reader->engagement_get(*id); found && *found) {
                entry = {(*found)->title, (*found)->org_id};
            }
            // Misses and failed reads are stored as an entry with no title, so an id that many
            // time entries share is queried once per SearchLookups.
            cached = lookups.engagements.emplace(*id, std::move(entry)).first;
        }
        if (cached->second.title) {
            const auto org = cached->second.org_id;
            return {cached->second.title, org ? organization_name_lookup(lookups, org) : std::nullopt};
        }
    }
    if (node.subtitle) {
        constexpr std::string_view separator = " \u00b7 ";
        if (auto at = node.subtitle->find(separator); at != std::string::npos) {
            return {node.subtitle->substr(at + separator.size()), std::nullopt};
        }
    }
    return {};
}

// Accepts a URN or a bare id. A bare id is lower-cased, and the resulting id is both cache key and
// query value, so spellings that differ in case share one entry. Names not found are cached as
// empty.
std::optional<std::string> organization_name_lookup(SearchLookups& lookups,
                                                    const std::optional<std::string>& organization) {
    if (!organization) return std::nullopt;
    auto urn = urn_parse(*organization);
    const std::string id = urn ? urn->id : to_lower(*organization);
    auto cached = lookups.organizations.find(id);
    if (cached == lookups.organizations.end()) {
        std::optional<std::string> name;
        if (auto found = lookups.reader->organization_get(id); found && *found) name = (*found)->name;
        cached = lookups.organizations.emplace(id, std::move(name)).first;
    }
    return cached->second;
}

SearchHit search_hit_from_node(const GraphNode& node, SearchKind kind, SearchLookups& lookups) {
    SearchHit hit;
    hit.kind = std::string(search_kind_type(kind));
    hit.app = node.app;
    hit.urn = node.urn.text();
    hit.title = node.title;
    hit.facts = facts_of(node, kind, lookups);
    // deep_link reads the facts, so they have to be filled before it is called.
    hit.deep_link = deep_link(hit, kind, node);
    if (kind == SearchKind::Contact) {
        hit.actions = contact_actions(lookups);
        // hit.actions is a copy of the cached list, so this contact's id does not end up in other
        // hits.
        for (auto& action : hit.actions) action.params = Value{{"contactId", node.urn.id}};
    }
    return hit;
}

// Ranks across the stores by their own bm25 scores, without the second stage of
// suite_search_query. Each store gives up to limit rows; the lists are merged by score and cut to
// limit. Rows dropped after ranking are not replaced, so fewer can return.
std::expected<std::vector<GraphNode>, GraphError> graph_fts_search(
    SuiteReader& reader, std::string_view query, std::int64_t limit,
    const std::vector<std::string>& excluded_types) {
    auto expression = search_match_expression(query);
    // The early return matters for SQLite, where a negative LIMIT means no limit, and for the
    // unsigned cast further down.
    if (!expression || limit <= 0) return std::vector<GraphNode>{};
    // The excluded types travel as one JSON array that json_each unpacks in the query, so one SQL
    // text serves any number of them; an empty list excludes nothing.
    Value excluded = Value::array();
    for (const auto& type : excluded_types) excluded.push_back(type);
    const std::string excluded_text = json::dump(excluded);
    struct Scored {
        GraphNode node;
        double score;
    };
    std::vector<Scored> hits;
    for (auto& store : reader.projections) {
        // The best matches are ranked on the full-text index alone, the
        // excluded types left out by rowid through the type index; only the
        // kept rows are read from the table, in rank order. Joining the table
        // on every match cost as much as the ranking.
        auto ranked = store.db->prepare(
            "SELECT rowid, bm25(nodes_fts) AS score FROM nodes_fts\n"
            "  WHERE nodes_fts MATCH ?1 AND rowid NOT IN\n"
            "    (SELECT rowid FROM nodes WHERE type IN (SELECT value FROM json_each(?3)))\n"
            "  ORDER BY score ASC LIMIT ?2");
        if (!ranked) return std::unexpected(ranked.error());
        auto lookup = store.db->prepare(
            "SELECT urn, title, subtitle, timestamp, propsJSON, searchText, updatedAt FROM nodes WHERE rowid "
            "= ?1");
        if (!lookup) return std::unexpected(lookup.error());
        BRUND_TRY(ranked->bind_all(*expression, limit, excluded_text));
        while (BRUND_TRY(ranked->step())) {
            const auto rowid = BRUND_TRY(ranked->row().get_int64(0));
            const auto score = BRUND_TRY(ranked->row().get_optional_double(1));
            lookup->reset();
            BRUND_TRY(lookup->bind_all(rowid));
            if (!BRUND_TRY(lookup->step())) continue;
            auto node = keep_readable(reader.env, graph_node_read_row(lookup->row()), "nodes", store.path);
            if (!node) continue;
            hits.push_back({std::move(*node), score.value_or(0.0)});
        }
    }
    // Each store's hits arrive in score order; the stable sort merges them, and on a tie the store
    // earlier in projections goes first.
    std::stable_sort(hits.begin(), hits.end(),
                     [](const Scored& a, const Scored& b) { return a.score < b.score; });
    if (hits.size() > static_cast<std::uint64_t>(limit)) hits.resize(static_cast<std::size_t>(limit));
    std::vector<GraphNode> out;
    out.reserve(hits.size());
    for (auto& hit : hits) out.push_back(std::move(hit.node));
    return out;
}

std::string search_hits_to_json(const std::vector<SearchHit>& hits) {
    std::string out;
    json::Writer w(out);
    w.begin_array();
    for (const auto& hit : hits) {
        w.begin_object().field("kind", hit.kind).field("app", suite_app_text(hit.app));
        w.field("urn", hit.urn).field("title", hit.title).key("facts");
        write_facts(w, hit.facts);
        w.field("deepLink", hit.deep_link);
        // The actions key appears only when there are some, while deepLink is written for each
        // hit.
        if (!hit.actions.empty()) {
            w.key("actions").begin_array();
            for (const auto& action : hit.actions) {
                w.begin_object().field("actionId", action.action_id).field("title", action.title);
                w.field("titleDe", action.title_de).field("titleEn", action.title_en);
                w.key("params").value(action.params).end_object();
            }
            w.end_array();
        }
        w.end_object();
    }
    w.end_array();
    return out;
}

}  // namespace brund::graph
