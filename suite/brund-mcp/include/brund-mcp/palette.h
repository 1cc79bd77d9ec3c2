// The command palette: norv's window onto the other suite programs. It
// searches their items, lists the commands they declared safe for the
// palette, finds a command's ask link, and runs a command through the
// suite's action dispatch, translating what became of it into one line the
// user reads. It keeps no state; every call opens its own read-only reader
// and blocks its thread (a run up to the dispatch's wait, about 8 s). Errors
// are the store error's display text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "brund-graph/declarations.h"
#include "brund-graph/error.h"
#include "brund-graph/reader.h"
#include "brund-graph/search.h"
#include "brund-json/json.h"
#include "brund-support/env.h"
#include "brund-support/ids.h"

namespace brund::mcp {

inline constexpr std::size_t palette_query_limit = 500;     // characters
inline constexpr std::size_t palette_params_limit = 16384;  // bytes
inline constexpr unsigned palette_results_per_kind = 3;
inline constexpr unsigned palette_recent_limit = 50;

// One row the palette shows.
struct PaletteCommand {
    std::string id;  // the record's: action id, "{action}@{project}" or "{action}@ask"
    std::string action_id;
    SuiteApp app = SuiteApp::Norv;
    std::string title;
    std::optional<std::string> client;
    std::string params_json;  // compact, sent back unchanged when the row runs
    bool asks = false;        // opens the owner's own dialog instead of running
    bool running = false;
    bool starts_in_background = false;
    friend bool operator==(const PaletteCommand&, const PaletteCommand&) = default;
};

enum class PaletteOutcomeKind : std::uint8_t {
    Done,
    Failed,
    Queued,
    TimerRunning,
    NotInstalled,
    UnknownAction,
    NotOffered,
    InvalidParams,
};

// "done", "failed", "queued", "timerRunning", "notInstalled",
// "unknownAction", "notOffered", "invalidParams".
std::string_view palette_outcome_text(PaletteOutcomeKind kind);

struct PaletteOutcome {
    std::optional<std::string> line;
    SuiteApp app = SuiteApp::Core;
    PaletteOutcomeKind outcome = PaletteOutcomeKind::Done;
    friend bool operator==(const PaletteOutcome&, const PaletteOutcome&) = default;
};

// What the suite's action dispatch made of one request, as the palette
// reads it.
namespace dispatch {
struct Done {
    std::string request_id;
    json::Value result;  // the owner's reply
};
struct Failed {
    std::string request_id;
    std::string message;
};
struct Queued {
    std::string request_id;
};
struct AppUnavailable {
    SuiteApp app = SuiteApp::Core;
};
struct UnknownAction {};
struct NotAllowed {};
struct InvalidParams {
    std::string message;
};
}  // namespace dispatch
using DispatchOutcome =
    std::variant<dispatch::Done, dispatch::Failed, dispatch::Queued, dispatch::AppUnavailable,
                 dispatch::UnknownAction, dispatch::NotAllowed, dispatch::InvalidParams>;

// Hands one request (container, own app, action id, parameter text) to the
// owning program and waits briefly for it to settle. Store failures are
// errors, refusals are outcomes.
using PaletteDispatch = std::function<std::expected<DispatchOutcome, graph::GraphError>(
    const std::filesystem::path&, SuiteApp, std::string_view, std::string_view)>;

using PaletteAppPredicate = std::function<bool(SuiteApp)>;

// Items of the other programs: recent ones (at most 50) for a blank query,
// else up to 3 of each kind for the query as given; contact hits carry
// quav's presence. More than 500 characters: nothing, without opening
// anything.
std::expected<std::vector<graph::SearchHit>, std::string> palette_search(const Env& env,
                                                                         const std::filesystem::path& folder,
                                                                         SuiteApp own_app,
                                                                         std::string_view query);

// The rows of every available program's safe commands, in record order.
// `language` "de" prefers German titles, anything else English ones.
std::expected<std::vector<PaletteCommand>, std::string> palette_commands(const Env& env,
                                                                         const std::filesystem::path& folder,
                                                                         SuiteApp own_app,
                                                                         std::string_view language);
std::expected<std::vector<PaletteCommand>, std::string> palette_commands_build(
    graph::SuiteReader& reader, SuiteApp own_app, std::string_view language,
    const PaletteAppPredicate& available, const PaletteAppPredicate& running,
    const PaletteAppPredicate& registered);
// None when the record's program is not available (then no other predicate
// is asked).
std::optional<PaletteCommand> palette_command_from_record(const graph::PaletteCommand& record,
                                                          std::string_view language,
                                                          const PaletteAppPredicate& available,
                                                          const PaletteAppPredicate& running,
                                                          const PaletteAppPredicate& registered);

// The ask link of the record with this id, whether or not its program is
// available; none for an unknown id or a record without one.
std::expected<std::optional<std::string>, std::string> palette_ask_link(const Env& env,
                                                                        const std::filesystem::path& folder,
                                                                        SuiteApp own_app,
                                                                        std::string_view row_id);

// Runs another program's action: the id and the parameter size are checked
// first (outcomes, also without a folder), then a missing folder answers
// `folder_missing_text`, then `dispatch` decides.
std::expected<PaletteOutcome, std::string> palette_invoke_action(
    const std::optional<std::filesystem::path>& folder, SuiteApp own_app, std::string_view action_id,
    std::string_view params, std::string_view folder_missing_text, const PaletteDispatch& dispatch);

// The line the user reads; `app` is the one the action id names.
PaletteOutcome palette_outcome_from_dispatch(const DispatchOutcome& outcome, SuiteApp app);

}  // namespace brund::mcp
