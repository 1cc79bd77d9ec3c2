/*
 * Serves a command palette over the suite's graph: it searches entries, lists commands, looks up a
 * row's ask link and sends a chosen action to the app that owns it. Listing turns stored records
 * into display rows with the help of three predicates about an app's state. Invoking checks the
 * action id first, then calls the dispatch function it was given and maps the variant result to
 * one outcome kind. Graph and dispatch errors leave as plain message strings, while refusals of a
 * request are ordinary outcomes. Nothing is kept between calls, so searching, listing and ask link
 * lookup each open a reader.
 */
#include "brund-mcp/palette.h"

#include "brund-graph/app_registry.h"
#include "brund-graph/contact_presence.h"
#include "brund-support/text.h"

namespace brund::mcp {

namespace {

using json::Value;

// Core only fills the app field here, because the id named no app that may be invoked.
PaletteOutcome unknown_action() {
    return PaletteOutcome{std::nullopt, SuiteApp::Core, PaletteOutcomeKind::UnknownAction};
}

// A reply that is no object, a missing key and a value of another type all give nullopt, so an odd
// reply costs the text and does not throw.
std::optional<std::string> text_member(const Value& reply, std::string_view key) {
    if (!reply.is_object()) return std::nullopt;
    const auto it = reply.find(key);
    if (it == reply.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// The owner found a timer running and asks in its own window instead.
bool asks_about_running_timer(const Value& reply) {
    if (!reply.is_object()) return false;
    const auto asking = reply.find("asking");
    if (asking == reply.end() || !asking->is_boolean() || !asking->get<bool>()) return false;
    // Both members are needed: a reply with asking set but another reason is not a timer question.
    // An empty optional compares unequal to the literal, so a missing reason gives false.
    return text_member(reply, "reason") == "timerRunning";
}

std::string preset_params_text(const Value& params) {
    if (!params.is_object() || params.empty()) return "{}";
    // A throw while dumping costs this one row its preset and leaves the rest of the list intact.
    try {
        return json::dump(params);
    } catch (const std::exception&) {
        return "{}";
    }
}

}  // namespace

// There is no default case, so a compiler that checks enum switches can point at a kind without a
// text. The return after the switch covers values outside the listed ones.
std::string_view palette_outcome_text(PaletteOutcomeKind kind) {
    switch (kind) {
        case PaletteOutcomeKind::Done:
            return "done";
        case PaletteOutcomeKind::Failed:
            return "failed";
        case PaletteOutcomeKind::Queued:
            return "queued";
        case PaletteOutcomeKind::TimerRunning:
            return "timerRunning";
        case PaletteOutcomeKind::NotInstalled:
            return "notInstalled";
        case PaletteOutcomeKind::UnknownAction:
            return "unknownAction";
        case PaletteOutcomeKind::NotOffered:
            return "notOffered";
        case PaletteOutcomeKind::InvalidParams:
            return "invalidParams";
    }
    return "failed";
}

std::expected<std::vector<graph::SearchHit>, std::string> palette_search(const Env& env,
                                                                         const std::filesystem::path& folder,
                                                                         SuiteApp own_app,
                                                                         std::string_view query) {
    // Too long a query is answered with an empty list, not an error, and before a reader is
    // opened.
    if (char_count(query) > palette_query_limit) return std::vector<graph::SearchHit>();
    graph::SuiteReader reader = graph::SuiteReader::open(env, folder);
    // Trimming only picks the branch: a blank query lists recent entries, and any other goes to
    // the search with its outer spaces still on it.
    auto hits = trim(query).empty()
                    ? graph::suite_recent_entries(reader, own_app, palette_recent_limit)
                    : graph::suite_search_query(reader, query, own_app, palette_results_per_kind);
    if (!hits) return std::unexpected(hits.error().message());
    graph::contact_presence_apply(env, folder, *hits, env.now());
    // The local cannot be returned as it stands, because its error type differs from the string
    // this function reports, so the hits are moved out of it.
    return std::move(*hits);
}

// Gives nullopt when the record's app is not available. What is known about apps comes in through
// the predicates, so the mapping itself does no lookup.
std::optional<PaletteCommand> palette_command_from_record(const graph::PaletteCommand& record,
                                                          std::string_view language,
                                                          const PaletteAppPredicate& available,
                                                          const PaletteAppPredicate& running,
                                                          const PaletteAppPredicate& registered) {
    if (!available(record.app)) return std::nullopt;
    PaletteCommand out;
    out.running = running(record.app);
    const bool german = language == "de";
    const auto& first = german ? record.label_de : record.label_en;
    const auto& second = german ? record.label_en : record.label_de;
    // The wanted language comes first, then the other one, then the plain label. With "de" and
    // only label_en set, the English text is shown. Just the exact text "de" selects German, so
    // "de-AT" takes the English label first.
    out.title = first ? *first : second ? *second : record.label;
    if (record.project) out.client = record.project->client;
    out.params_json = preset_params_text(record.params);
    out.asks = record.ask_link.has_value();
    // The registration is asked for last, so a row that asks or whose app is running skips that
    // lookup.
    out.starts_in_background = !out.asks && !out.running && registered(record.app);
    out.id = record.id;
    out.action_id = record.action_id;
    out.app = record.app;
    return out;
}

std::expected<std::vector<PaletteCommand>, std::string> palette_commands_build(
    graph::SuiteReader& reader, SuiteApp own_app, std::string_view language,
    const PaletteAppPredicate& available, const PaletteAppPredicate& running,
    const PaletteAppPredicate& registered) {
    auto records = graph::palette_command_list(reader, own_app);
    if (!records) return std::unexpected(records.error().message());
    std::vector<PaletteCommand> out;
    // Rows keep the order of the records. The predicates are asked per record and not per app, so
    // an app with three commands has its availability checked three times.
    for (const auto& record : *records) {
        if (auto row = palette_command_from_record(record, language, available, running, registered))
            out.push_back(std::move(*row));
    }
    return out;
}

std::expected<std::vector<PaletteCommand>, std::string> palette_commands(const Env& env,
                                                                         const std::filesystem::path& folder,
                                                                         SuiteApp own_app,
                                                                         std::string_view language) {
    graph::SuiteReader reader = graph::SuiteReader::open(env, folder);
    // The three predicates hold env and folder by reference, so they must not outlive this call.
    const PaletteAppPredicate available = [&](SuiteApp app) {
        return graph::app_available(env, folder, app);
    };
    const PaletteAppPredicate running = [&](SuiteApp app) {
        return graph::app_presence_probe(env, folder, app);
    };
    const PaletteAppPredicate registered = [&](SuiteApp app) {
        // Core is ruled out before its registration is read, so a Core row is not marked as
        // starting in the background.
        return app != SuiteApp::Core && graph::app_registration_read(folder, app).has_value();
    };
    return palette_commands_build(reader, own_app, language, available, running, registered);
}

// The outer error means the list could not be read. An empty inner optional means either an
// unknown row id or a row without an ask link, and the caller cannot tell which. Availability of
// the app is not checked here.
std::expected<std::optional<std::string>, std::string> palette_ask_link(const Env& env,
                                                                        const std::filesystem::path& folder,
                                                                        SuiteApp own_app,
                                                                        std::string_view row_id) {
    graph::SuiteReader reader = graph::SuiteReader::open(env, folder);
    auto records = graph::palette_command_list(reader, own_app);
    if (!records) return std::unexpected(records.error().message());
    for (const auto& record : *records) {
        if (record.id == row_id) return record.ask_link;
    }
    return std::optional<std::string>();
}

std::expected<PaletteOutcome, std::string> palette_invoke_action(
    const std::optional<std::filesystem::path>& folder, SuiteApp own_app, std::string_view action_id,
    std::string_view params, std::string_view folder_missing_text, const PaletteDispatch& dispatch) {
    // Only the part before the first dot names the app: for "a.b.c" that is "a", while dispatch
    // still gets the whole id.
    const auto dot = action_id.find('.');
    if (dot == std::string_view::npos) return unknown_action();
    const auto app = suite_app_parse(action_id.substr(0, dot));
    // Core and the calling app itself are refused like an unknown name, so dispatch only sees ids
    // that name another app.
    if (!app || *app == SuiteApp::Core || *app == own_app) return unknown_action();
    // The limit counts bytes, and params of exactly that size still pass.
    if (params.size() > palette_params_limit) {
        return PaletteOutcome{"params too large", *app, PaletteOutcomeKind::InvalidParams};
    }
    // Checked after the id and the size, so a bad request gets its own outcome even when there is
    // no folder.
    if (!folder) return std::unexpected(std::string(folder_missing_text));
    auto outcome = dispatch(*folder, own_app, action_id, params);
    if (!outcome) return std::unexpected(outcome.error().message());
    return palette_outcome_from_dispatch(*outcome, *app);
}

PaletteOutcome palette_outcome_from_dispatch(const DispatchOutcome& outcome, SuiteApp app) {
    // Holds one overload per dispatch result. The visit compiles only if each alternative is
    // covered, so a new one has to be mapped here first.
    struct Mapping {
        SuiteApp app;
        PaletteOutcome operator()(const dispatch::Done& done) const {
            // A finished call can still carry a question, so this test must come before the plain
            // Done case. The text is then taken from "running" instead of "dialog".
            if (asks_about_running_timer(done.result)) {
                return {text_member(done.result, "running"), app, PaletteOutcomeKind::TimerRunning};
            }
            return {text_member(done.result, "dialog"), app, PaletteOutcomeKind::Done};
        }
        PaletteOutcome operator()(const dispatch::Failed& failed) const {
            return {failed.message, app, PaletteOutcomeKind::Failed};
        }
        PaletteOutcome operator()(const dispatch::Queued&) const {
            return {std::nullopt, app, PaletteOutcomeKind::Queued};
        }
        PaletteOutcome operator()(const dispatch::AppUnavailable&) const {
            return {std::nullopt, app, PaletteOutcomeKind::NotInstalled};
        }
        PaletteOutcome operator()(const dispatch::UnknownAction&) const {
            return {std::nullopt, app, PaletteOutcomeKind::UnknownAction};
        }
        PaletteOutcome operator()(const dispatch::NotAllowed&) const {
            return {std::nullopt, app, PaletteOutcomeKind::NotOffered};
        }
        PaletteOutcome operator()(const dispatch::InvalidParams& invalid) const {
            return {invalid.message, app, PaletteOutcomeKind::InvalidParams};
        }
    };
    return std::visit(Mapping{app}, outcome);
}

}  // namespace brund::mcp
