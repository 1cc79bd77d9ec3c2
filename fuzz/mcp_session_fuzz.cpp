// A whole MCP session as a client may send it, one input line per line of
// the fuzz input: tools/call on fixture stores in a temporary folder and the
// client's answers to the server's own questions (elicitation, roots), which
// arrive on the same input. Every line the server writes is UTF-8 and one
// compact JSON value (a reply, a batch of replies or a request of the
// server's own with a "brund-N" id), every tool answer is one text item with
// its error flag, and norv's meeting database is never changed. "$HOME" in
// the input stands for the fixture's home folder, so that folders and roots
// can name it.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "brund-graph/actions.h"
#include "brund-graph/ai_sharing.h"
#include "brund-graph/catalog.h"
#include "brund-graph/nodes.h"
#include "brund-graph/store.h"
#include "brund-json/json.h"
#include "brund-mcp/jsonrpc.h"
#include "brund-mcp/server.h"
#include "brund-support/text.h"
#include "brund-support/unique_fd.h"
#include "fuzz_check.h"
#include "norv-core/time_text.h"
#include "norv-storage/open.h"
#include "norv-storage/repo_meetings.h"
#include "norv-storage/repo_transcripts.h"

namespace {

namespace fs = std::filesystem;
using namespace brund;
using json::Value;

template <class T, class E>
T must(std::expected<T, E> value) {
    if (!value) throw std::runtime_error("fixture not written");
    if constexpr (!std::is_void_v<T>) return std::move(*value);
}

void publish(const Env& env, const fs::path& container, SuiteApp app, const std::string& type,
             const std::string& id, const std::string& title, const std::string& props) {
    auto store = must(graph::ProjectionStore::open(env, container, app));
    const UtcTime at{1'750'000'000, 0};
    graph::GraphNode node{Urn::make(app, type, id), type, app, title, std::nullopt, at, props, title, at};
    must(graph::nodes_publish_checked(store, node));
}

// The stores, written once per process: a graph with a project, a meeting,
// an invoice, a task and three actions (data-changing, user-only and one
// with a required parameter), norv's database with the meeting, and a home
// folder with a project folder inside it.
struct Fixture {
    fs::path root;
    fs::path container;
    fs::path data;
    fs::path projects;
    Env env = Env::for_test();
    struct stat database {};

    Fixture() {
        std::string pattern = (fs::temp_directory_path() / "brund-mcp-fuzz-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
        root = pattern;
        container = root / "container";
        data = root / "norv";
        projects = root / "home" / "work";
        fs::create_directories(container);
        fs::create_directories(data);
        fs::create_directories(projects / "site");
        env = Env::for_test({{"HOME", (root / "home").string()},
                             {"NORV_DATA_DIR", data.string()},
                             {"XDG_DATA_HOME", (root / "xdg").string()}});

        auto core = must(graph::CoreStore::open(env, container));
        must(graph::engagement_upsert(
            core,
            graph::Engagement{
                "e1", "Website", {}, {}, graph::EngagementStatus::Active, 95.0, "EUR", {1, 0}, {1, 0}}));
        using namespace std::chrono_literals;
        must(graph::action_registry_upsert(
            core, 1s,
            {graph::RegisteredAction{
                 "wesk.addEntry", SuiteApp::Wesk, "Add entry", R"({"required":["hours"]})", "{}", {1, 0}},
             graph::RegisteredAction{
                 "quav.call", SuiteApp::Quav, "Call", "{}", R"({"userOnly":true})", {1, 0}}}));
        must(graph::ai_sharing_switch_write(env, container, SuiteApp::Sorle, true));

        publish(env, container, SuiteApp::Norv, "meeting", meeting_write(), "Planning", "{}");
        publish(env, container, SuiteApp::Sorle, "invoice", "inv-7", "Planning invoice",
                R"({"totalCents":1})");
        publish(env, container, SuiteApp::Norv, "task", "t1", "Planning follow-up", R"({"assignee":"Ana"})");
        if (::stat((data / "norv.sqlite").c_str(), &database) != 0) throw std::runtime_error("stat");
    }

    // The meeting's uuid.
    std::string meeting_write() {
        auto db = must(norv::open_database(
            (data / "norv.sqlite").string(),
            norv::BackupSettings{data / "backups", norv::pre_migration_stem, 2}, "segments_fts"));
        db.wait_integrity_result();
        norv::Meeting meeting;
        meeting.title = "Planning";
        meeting.started_at = *norv::parse_db_timestamp("2025-06-18 09:00:00.000");
        meeting.created_at = meeting.started_at;
        meeting.template_id = "general";
        meeting.attendees = {"Ana"};
        const auto id = must(norv::insert_meeting(db, meeting));
        norv::TranscriptSegment segment;
        segment.speaker_label = "S1", segment.start_ms = 0, segment.end_ms = 3000, segment.text = "Welcome.";
        const norv::TranscriptSegment segments[] = {segment};
        must(norv::replace_transcript(db, id, segments));
        return must(norv::ensure_meeting_uuid(db, id));
    }
};

Fixture& fixture() {
    static Fixture* made = [] {
        auto* f = new Fixture();
        std::atexit([] { std::filesystem::remove_all(fixture().root); });
        return f;
    }();
    return *made;
}

// Tracking is set up only inside the fixture's project folder: the fuzzer
// may name any folder of this machine and answer yes.
mcp::ToolResult guarded_setup(mcp::ToolCall& call, const mcp::ToolHandler& setup) {
    if (auto it = call.arguments.find("directory"); it != call.arguments.end() && it->is_string()) {
        std::error_code error;
        const fs::path asked = fs::weakly_canonical(fs::path(it->get<std::string>()), error);
        const auto below = asked.lexically_relative(fixture().projects);
        if (error || below.empty() || *below.begin() == "..") return {"outside the fixture", true};
    } else {
        return {"no folder", true};
    }
    return setup(call);
}

void check_line(std::string_view line) {
    FUZZ_CHECK(is_utf8(line), std::string(line));
    const auto value = json::parse(line);
    FUZZ_CHECK(value.has_value(), std::string(line));
    auto check_message = [&](const Value& v) {
        FUZZ_CHECK(v.is_object() && v.contains("jsonrpc") && v["jsonrpc"] == "2.0" && v.contains("id"),
                   std::string(line));
        if (v.contains("method")) {
            const auto& id = v["id"];
            FUZZ_CHECK(id.is_string() && id.get<std::string>().starts_with("brund-"), std::string(line));
            return;
        }
        FUZZ_CHECK(v.contains("result") != v.contains("error"), std::string(line));
        if (!v.contains("result")) return;
        const auto& result = v["result"];
        if (result.is_object() && result.contains("isError")) {
            FUZZ_CHECK(result["isError"].is_boolean(), std::string(line));
            FUZZ_CHECK(result["content"].is_array() && result["content"].size() == 1, std::string(line));
            FUZZ_CHECK(result["content"][0]["text"].is_string(), std::string(line));
        }
    };
    if (value->is_array()) {
        FUZZ_CHECK(!value->empty(), std::string(line));
        for (const auto& element : *value) check_message(element);
    } else {
        check_message(*value);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Fixture& f = fixture();
    std::string input(norv::fuzz::as_text(data, size));
    const std::string home = (f.root / "home").string();
    for (auto at = input.find("$HOME"); at != std::string::npos; at = input.find("$HOME", at + home.size()))
        input.replace(at, 5, home);
    UniqueFd in(::memfd_create("mcp-in", MFD_CLOEXEC));
    UniqueFd out(::memfd_create("mcp-out", MFD_CLOEXEC));
    if (!in || !out) return 0;
    for (std::size_t done = 0; done < input.size();) {
        const ssize_t n = ::write(in.get(), input.data() + done, input.size() - done);
        if (n <= 0) return 0;
        done += static_cast<std::size_t>(n);
    }
    ::lseek(in.get(), 0, SEEK_SET);

    static const mcp::McpExtensions extensions = [] {
        mcp::McpExtensions e = mcp::mcp_extensions();
        e.tools["setup_tracking"] = [setup = e.tools["setup_tracking"]](mcp::ToolCall& call) {
            return guarded_setup(call, setup);
        };
        e.commands.clear();
        return e;
    }();
    using namespace std::chrono_literals;
    mcp::McpServerState state{.env = f.env, .container = f.container, .container_is_default = false};
    state.action_wait = 0ms;
    state.in_app_action_wait = 0ms;
    mcp::McpSession session(in.get(), out.get(), mcp::mcp_methods(state, extensions));
    (void)session.serve();

    const off_t written = ::lseek(out.get(), 0, SEEK_END);
    std::string text(static_cast<std::size_t>(written), '\0');
    if (written > 0) FUZZ_CHECK(::pread(out.get(), text.data(), text.size(), 0) == written, "short read");
    for (std::size_t start = 0; start < text.size();) {
        const auto end = text.find('\n', start);
        FUZZ_CHECK(end != std::string::npos, text.substr(start));
        check_line(std::string_view(text).substr(start, end - start));
        start = end + 1;
    }

    struct stat now {};
    FUZZ_CHECK(::stat((f.data / "norv.sqlite").c_str(), &now) == 0, "database gone");
    FUZZ_CHECK(now.st_ino == f.database.st_ino && now.st_size == f.database.st_size &&
                   now.st_mtim.tv_sec == f.database.st_mtim.tv_sec &&
                   now.st_mtim.tv_nsec == f.database.st_mtim.tv_nsec,
               "norv's database was changed");
    return 0;
}
