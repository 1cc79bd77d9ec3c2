// The command palette's commands: norv's own actions run here, other
// programs' actions handed to the suite's action queue, the search over the
// suite's store, the commands the programs offer, a command's ask link, the
// contacts' presence refresh and a typed sentence turned into commands.
// Store work blocks, so it runs on the blocking pool with its own copies.
#include <fmt/format.h>

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "brund-graph/contact_presence.h"
#include "brund-mcp/palette.h"
#include "brund-mcp/suite_intent.h"
#include "brund-support/ids.h"
#include "brund-support/text.h"
#include "brund-support/url.h"
#include "command_call.h"
#include "norv-app/shell/command_rules.h"
#include "norv-app/shell/suite_actions_worker.h"
#include "norv-app/state/ai_services.h"
#include "norv-app/state/app_state.h"
#include "norv-app/state/localize.h"
#include "norv-app/state/services.h"
#include "norv-app/state/session_services.h"
#include "norv-core/app_results.h"
#include "norv-core/command_results.h"
#include "norv-storage/repo_read.h"
#include "palette_dispatch.h"

namespace norv::commands {

namespace {

namespace graph = brund::graph;
namespace mcp = brund::mcp;
using brund::SuiteApp;

// Localised at each call rather than kept in a constant. Invoking an action, opening an ask link
// and resolving a sentence use this text when the folder is missing. The search and the command
// list answer an empty list instead, and the contacts refresh answers false.
std::string suite_folder_unavailable() {
    return localize("The shared brund folder is not available.");
}

// Two values only: a user interface that is not German gets "en", whatever else it may be. The
// code goes with the request for the command list and with a typed sentence.
std::string palette_language() {
    return ui_language_is_german() ? "de" : "en";
}

// The work runs on another thread after the command function has returned, so it must own what it
// uses: captures are copies or shared pointers, not references to the call. It must return a
// CommandAnswer itself.
template <class Work>
brund::Task<CommandAnswer> on_palette_pool(Work work) {
    auto answered = co_await brund::spawn_blocking(std::move(work));
    // Two layers of failure meet here. The outer one means the pool could not deliver the work's
    // result and is turned into text; a refusal by the work itself is the inner value and passes
    // through unchanged below.
    if (!answered) co_return std::unexpected(answered.error().description());
    co_return std::move(*answered);
}

// The palette may run these four of norv's actions; stopping a recording
// stays with norv's own controls.
constexpr std::array<std::string_view, 4> palette_own_action_ids = {
    "norv.createNote", "norv.createTask", "norv.startRecording", "norv.startDictation"};

// The id is checked against the list before anything is built, and the comparison is exact:
// "norv.createNote" passes, while "norv.createnote" is refused with a text. The parameters are not
// looked at here but handed on to handle_suite_action.
std::expected<std::string, std::string> run_own_suite_action(const std::shared_ptr<AppState>& state,
                                                             std::string_view action_id,
                                                             std::string_view params_json) {
    if (std::ranges::find(palette_own_action_ids, action_id) == palette_own_action_ids.end())
        return std::unexpected(localize("norv does not know this action."));
    SuiteActionsShell shell;
    // The callback holds its own reference to the state, so it stays valid as long as the shell
    // does. Without a session or a window service it does nothing and still reports success, so an
    // action is not failed merely because no window could be shown.
    shell.show_main_window = [state]() -> std::expected<void, std::string> {
        if (auto services = session_services(*state); services && services->windows)
            services->windows->show_window("main");
        return {};
    };
    return handle_suite_action(SuiteActionsApp{state, std::move(shell)}, action_id, params_json);
}

// Translates the palette library's result into norv's own type by name, so the two enums need not
// share their order or numbers.
SuiteOutcome palette_outcome_of(mcp::PaletteOutcomeKind kind) {
    using enum mcp::PaletteOutcomeKind;
    switch (kind) {
        case Done:
            return SuiteOutcome::Done;
        case Failed:
            return SuiteOutcome::Failed;
        case Queued:
            return SuiteOutcome::Queued;
        case TimerRunning:
            return SuiteOutcome::TimerRunning;
        case NotInstalled:
            return SuiteOutcome::NotInstalled;
        case UnknownAction:
            return SuiteOutcome::UnknownAction;
        case NotOffered:
            return SuiteOutcome::NotOffered;
        case InvalidParams:
            return SuiteOutcome::InvalidParams;
    }
    // Reached only by a value outside the listed kinds. Leaving out a default label lets compilers
    // that check enum switches warn when a new kind has no case.
    return SuiteOutcome::Failed;
}

// One lambda is instantiated for each kind of facts, and the constant conditions choose the
// matching branch at compile time. The parameter is a const reference, so its type must be decayed
// first or no comparison would match. The last branch takes whatever is left, so a new kind of
// facts needs its own branch before it.
HitFacts palette_facts_of(const graph::HitFacts& facts) {
    return std::visit(
        [](const auto& f) -> HitFacts {
            using F = std::decay_t<decltype(f)>;
            if constexpr (std::is_same_v<F, graph::MeetingFacts>) {
                return MeetingHitFacts{f.start, f.duration_seconds, f.attendee_count};
            } else if constexpr (std::is_same_v<F, graph::TaskFacts>) {
                // A task without a meeting keeps this empty, which is different from a reference
                // with blank fields.
                std::optional<HitMeetingRef> meeting;
                if (f.meeting) meeting = HitMeetingRef{f.meeting->urn, f.meeting->title, f.meeting->start};
                return TaskHitFacts{f.done, f.assignee, std::move(meeting)};
            } else if constexpr (std::is_same_v<F, graph::TimeEntryFacts>) {
                return TimeEntryHitFacts{f.project, f.client, f.start, f.duration_minutes};
            } else if constexpr (std::is_same_v<F, graph::CallFacts>) {
                return CallHitFacts{f.start, f.duration_seconds, f.participant_count};
            } else if constexpr (std::is_same_v<F, graph::ContactFacts>) {
                // The status crosses over as text rather than as an enum value, and a contact with
                // no known status stays without one.
                std::optional<std::string> status;
                if (f.status) status = std::string(graph::contact_status_text(*f.status));
                return ContactHitFacts{std::move(status), f.observed_at, f.quav_running};
            } else if constexpr (std::is_same_v<F, graph::InvoiceFacts>) {
                return InvoiceHitFacts{f.number,        f.customer,   f.gross_cents,
                                       f.currency_code, f.issue_date, f.state};
            } else {
                return ExpenseHitFacts{f.vendor, f.gross_cents, f.currency_code, f.date};
            }
        },
        facts);
}

// The hit is taken by value because its strings are moved out. The facts are converted from a
// const reference and so are copied. Fields are given by position: a change to the field order of
// SuiteSearchHit must be repeated here. The action list starts empty and is filled below.
SuiteSearchHit palette_hit_of(graph::SearchHit hit) {
    SuiteSearchHit out{
        std::move(hit.kind), hit.app, std::move(hit.urn), std::move(hit.title), palette_facts_of(hit.facts),
        hit.deep_link,       {}};
    for (auto& action : hit.actions)
        out.actions.push_back(HitAction{std::move(action.action_id), std::move(action.title),
                                        std::move(action.title_de), std::move(action.title_en),
                                        std::move(action.params)});
    return out;
}

// A quav call that norv already holds as a meeting: the meeting's own hit
// stands for it.
bool palette_imported_call(const AppState& state, const graph::SearchHit& hit) {
    // The cheap test comes first, so the database is asked about quav calls and not about other
    // hits.
    if (hit.app != SuiteApp::Quav || hit.kind != "call") return false;
    // A urn that does not parse cannot be matched to a meeting, so its hit stays in the results.
    const auto urn = brund::urn_parse(hit.urn);
    if (!urn) return false;
    const auto found = find_meeting_by_uuid(state.db, urn->id);
    // The outer result tells whether the look-up worked, the inner one whether a meeting was
    // found. A failed look-up counts as not imported: the call may then appear beside its meeting,
    // but it is not lost from the search.
    return found && found->has_value();
}

// The palette's search without the calls imported as meetings.
std::expected<std::vector<SuiteSearchHit>, std::string> suite_search_body(const std::filesystem::path& folder,
                                                                          std::string_view query,
                                                                          const AppState& state) {
    auto hits = mcp::palette_search(state.env, folder, SuiteApp::Norv, query);
    if (!hits) return std::unexpected(std::move(hits.error()));
    std::vector<SuiteSearchHit> kept;
    for (auto& hit : *hits) {
        // This must come before the conversion, which moves the urn out of the hit. The hits that
        // remain keep the order the search gave them.
        if (palette_imported_call(state, hit)) continue;
        kept.push_back(palette_hit_of(std::move(hit)));
    }
    return kept;
}

// Only the two programs' own schemes, in any letter case, and a link that
// parses: an ask link from the store must not open anything else.
bool suite_link_allowed(std::string_view link) {
    const std::string lowered = brund::ascii_lower(link);
    if (!lowered.starts_with("wesk://") && !lowered.starts_with("sorle://")) return false;
    return brund::parse_url(link).has_value();
}

// Values are given by position, so a change to the field order of SuiteCommandEntry must be
// repeated here. The row is used up by the moves.
SuiteCommandEntry palette_entry_of(mcp::PaletteCommand row) {
    return SuiteCommandEntry{
        std::move(row.id),       std::move(row.action_id),   row.app,  std::move(row.title),
        std::move(row.client),   std::move(row.params_json), row.asks, row.running,
        row.starts_in_background};
}

// Takes the intent apart by moving its strings, so the caller must not read it afterwards. Facts
// and the options within them keep their order.
IntentCandidate palette_candidate_of(mcp::ResolvedIntent intent) {
    IntentCandidate out;
    out.id = std::move(intent.id);
    out.app = intent.app;
    out.action_id = std::move(intent.action_id);
    out.title = std::move(intent.title);
    for (auto& fact : intent.facts) {
        IntentFact converted{
            std::move(fact.id), std::move(fact.label), std::move(fact.value), fact.assumed, {}};
        // A fact without a choice leaves the field empty, so it can be told from a choice whose
        // list of options is empty.
        if (fact.choice) {
            IntentChoice choice;
            for (auto& option : fact.choice->options)
                choice.options.push_back(IntentOption{std::move(option.value), std::move(option.label)});
            choice.value = std::move(fact.choice->value);
            choice.note = std::move(fact.choice->note);
            converted.choice = std::move(choice);
        }
        out.facts.push_back(std::move(converted));
    }
    out.params = std::move(intent.params);
    out.adjust_in_app = intent.adjust_in_app;
    return out;
}

}  // namespace

brund::Task<CommandAnswer> run_suite_own_action(CommandCall call) {
    std::string action_id = call.arg<std::string>("actionId");
    std::string params = call.arg<std::string>("paramsJson");
    // The size is counted in bytes and the limit itself is still accepted. Checking here refuses
    // an oversized request before it takes a place on the blocking pool.
    if (params.size() > mcp::palette_params_limit)
        return [](std::string text) -> brund::Task<CommandAnswer> {
            // The text is a parameter, not a capture: parameters are kept in the coroutine's own
            // frame, while captures would vanish with the temporary lambda once the return
            // statement ends.
            co_return std::unexpected(std::move(text));
        }(localize("norv could not read the request."));
    return on_palette_pool([state = call.state, action_id = std::move(action_id),
                            params = std::move(params)]() -> CommandAnswer {
        auto reply = run_own_suite_action(state, action_id, params);
        if (!reply) return std::unexpected(std::move(reply.error()));
        return write_bare_string(*reply);
    });
}

brund::Task<CommandAnswer> invoke_suite_action(CommandCall call) {
    return on_palette_pool([state = call.state, action_id = call.arg<std::string>("actionId"),
                            params = call.arg<std::string>("paramsJson")]() -> CommandAnswer {
        // A missing folder is not answered early here. The optional container goes to
        // palette_invoke_action together with the text for that case.
        const std::string missing = suite_folder_unavailable();
        auto outcome = mcp::palette_invoke_action(state->suite_container, SuiteApp::Norv, action_id, params,
                                                  missing, palette_action_dispatch(state->env));
        // Only an error in carrying out the request fails the command. Outcomes such as
        // NotInstalled or InvalidParams are ordinary answers that carry their kind, app and line.
        if (!outcome) return std::unexpected(std::move(outcome.error()));
        return write_suite_action_outcome(
            SuiteActionOutcome{palette_outcome_of(outcome->outcome), outcome->app, std::move(outcome->line)});
    });
}

brund::Task<CommandAnswer> suite_intent_availability(CommandCall call) {
    // Settings, backend configuration and place are read before the work is queued, so the answer
    // describes the moment of the call even if the settings change while it waits.
    return on_palette_pool([state = call.state, settings = call.state->current_settings(),
                            config = summary_backend_config(*call.state),
                            place = ai_settings_place()]() -> CommandAnswer {
        // Usable: the check passes and a provider can be built; it is dropped at once.
        bool usable = state->ai.validate && !state->ai.validate(config).has_value();
        if (usable) {
            // Without a factory an empty result stands in, which the test below turns into not
            // usable. That test asks for two things: no error, and a provider pointer that is not
            // null.
            auto built = state->ai.chat_provider
                             ? state->ai.chat_provider(config, ai::ChatPurpose::ResolvingSuiteCommand)
                             : brund::ai::AiResult<std::shared_ptr<const brund::ai::ChatProvider>>();
            usable = built && *built;
        }
        return write_intent_availability(intent_availability(settings, usable, place));
    });
}

brund::Task<CommandAnswer> suite_search(CommandCall call) {
    // No shared folder means nothing to find, so the answer is an empty JSON list and not an
    // error.
    if (!call.state->suite_container)
        return []() -> brund::Task<CommandAnswer> { co_return std::string("[]"); }();
    return on_palette_pool([state = call.state, folder = *call.state->suite_container,
                            query = call.arg<std::string>("query")]() -> CommandAnswer {
        auto hits = suite_search_body(folder, query, *state);
        if (!hits) return std::unexpected(std::move(hits.error()));
        return write_suite_search_hits(*hits);
    });
}

brund::Task<CommandAnswer> suite_commands(CommandCall call) {
    if (!call.state->suite_container)
        return []() -> brund::Task<CommandAnswer> { co_return std::string("[]"); }();
    // Only the environment is captured, since this work does not read norv's database as the
    // search does. The language is fixed at the time of the call.
    return on_palette_pool([env = call.state->env, folder = *call.state->suite_container,
                            language = palette_language()]() -> CommandAnswer {
        auto rows = mcp::palette_commands(env, folder, SuiteApp::Norv, language);
        if (!rows) return std::unexpected(std::move(rows.error()));
        std::vector<SuiteCommandEntry> entries;
        for (auto& row : *rows) entries.push_back(palette_entry_of(std::move(row)));
        return write_suite_commands(entries);
    });
}

brund::Task<CommandAnswer> open_suite_ask_link(CommandCall call) {
    return on_palette_pool([state = call.state, folder = call.state->suite_container,
                            row_id = call.arg<std::string>("rowId")]() -> CommandAnswer {
        if (!folder) return std::unexpected(suite_folder_unavailable());
        auto link = mcp::palette_ask_link(state->env, *folder, SuiteApp::Norv, row_id);
        if (!link) return std::unexpected(std::move(link.error()));
        // A row without a link and a link that is refused get the same answer. The check stands
        // directly before the link is handed to the system, which would open whatever program is
        // registered for its scheme.
        if (!*link || !suite_link_allowed(**link)) return std::unexpected(suite_folder_unavailable());
        if (!state->desktop) return std::unexpected(suite_folder_unavailable());
        if (auto opened = state->desktop->open_with_default_handler(**link); !opened)
            return std::unexpected(std::move(opened.error()));
        return null_answer();
    });
}

brund::Task<CommandAnswer> refresh_suite_contacts(CommandCall call) {
    if (!call.state->suite_container)
        return []() -> brund::Task<CommandAnswer> { co_return bool_answer(false); }();
    return on_palette_pool([env = call.state->env, folder = *call.state->suite_container]() -> CommandAnswer {
        auto requested = graph::contacts_refresh_request(env, folder);
        if (!requested) return std::unexpected(requested.error().message());
        // The flag is passed on as it comes. As a missing folder also answers false, the caller
        // cannot tell the two apart.
        return bool_answer(*requested);
    });
}

brund::Task<CommandAnswer> resolve_sentence(CommandCall call) {
    // This copy keeps the state alive across the wait below.
    const std::shared_ptr<AppState> state = call.state;
    const std::string sentence = call.arg<std::string>("sentence");
    const ai::AiBackendConfig config = summary_backend_config(*state);
    std::shared_ptr<const brund::ai::ChatProvider> provider;
    const bool valid = state->ai.validate && !state->ai.validate(config).has_value();
    if (valid && state->ai.chat_provider) {
        // A failed build leaves the provider null. A missing validator, a failed check, a missing
        // factory and a failed build thus all end in the one message below.
        if (auto built = state->ai.chat_provider(config, ai::ChatPurpose::ResolvingSuiteCommand))
            provider = *built;
    }
    if (!provider) co_return std::unexpected(localize("Set up an AI model in norv's settings first."));
    // Tested after the model, so with both missing the user is told about the model first.
    if (!state->suite_container) co_return std::unexpected(suite_folder_unavailable());
    auto resolve = mcp::palette_resolve_sentence(state->env, *state->suite_container, SuiteApp::Norv,
                                                 sentence, palette_language(), std::move(provider),
                                                 localize("norv couldn't read the sentence."));
    // The provider has been moved into this task and must not be used here any more. The sentence
    // lives in this coroutine's frame and so outlasts the wait.
    auto resolved = co_await std::move(resolve);
    if (!resolved) co_return std::unexpected(std::move(resolved.error()));
    std::vector<IntentCandidate> rows;
    for (auto& intent : *resolved) rows.push_back(palette_candidate_of(std::move(intent)));
    co_return write_intent_candidates(rows);
}

}  // namespace norv::commands
