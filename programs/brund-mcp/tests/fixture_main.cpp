// Writes the stores the client test reads, with the suite's and norv's own
// writers: a graph with a project, a meeting and an invoice, and norv's database with
// that meeting's transcript. Writes the meeting's uuid into a file (standard
// output carries the libraries' log).
//   brund-mcp-fixture <container> <norv data folder> <uuid file>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "brund-graph/catalog.h"
#include "brund-graph/nodes.h"
#include "brund-graph/store.h"
#include "norv-core/time_text.h"
#include "norv-storage/open.h"
#include "norv-storage/repo_meetings.h"
#include "norv-storage/repo_transcripts.h"

namespace {

namespace fs = std::filesystem;
using namespace brund;

// Unwraps a graph result or throws its message, which main prints before exiting with 1.
template <class T>
T must(std::expected<T, graph::GraphError> value) {
    if (!value) throw std::runtime_error(value.error().message());
    return std::move(*value);
}

// Publishes one node under `app`, through a projection store opened for that same app. The urn is
// made from app, type and id, so these three decide which node is written.
void publish(const Env& env, const fs::path& container, SuiteApp app, const std::string& type,
             const std::string& id, const std::string& title, std::optional<std::string> subtitle,
             const std::string& props) {
    auto store = must(graph::ProjectionStore::open(env, container, app));
    // A fixed time for both time fields keeps the written node the same from run to run.
    const UtcTime at{1'750'000'000, 0};
    graph::GraphNode node{
        Urn::make(app, type, id), type, app, title, std::move(subtitle), at, props, title, at};
    if (auto published = graph::nodes_publish_checked(store, node); !published)
        throw std::runtime_error(published.error().message());
}

// Creates the database with one meeting and its transcript and returns the meeting's uuid. The
// meeting goes in first, because the transcript and the uuid are both attached through its row id.
std::string write_meeting(const fs::path& data) {
    fs::create_directories(data);
    auto db = norv::open_database((data / "norv.sqlite").string(),
                                  norv::BackupSettings{data / "backups", norv::pre_migration_stem, 2},
                                  "segments_fts");
    if (!db) throw std::runtime_error(db.error().message());
    // The integrity result is awaited before the first write.
    db->wait_integrity_result();
    norv::Meeting meeting;
    meeting.title = "Quarterly planning";
    meeting.started_at = *norv::parse_db_timestamp("2025-06-18 09:00:00.000");
    meeting.created_at = meeting.started_at;
    meeting.template_id = "general";
    meeting.attendees = {"Ana", "Ben"};
    const auto id = norv::insert_meeting(*db, meeting).value();
    // The segments meet without a gap: 0 to 3000 ms, then 3000 to 6000 ms.
    norv::TranscriptSegment first, second;
    first.speaker_label = "S1", first.start_ms = 0, first.end_ms = 3000, first.text = "Welcome to planning.";
    second.speaker_label = "S2", second.start_ms = 3000, second.end_ms = 6000,
    second.text = "Budget is tight.";
    const norv::TranscriptSegment segments[] = {first, second};
    if (!norv::replace_transcript(*db, id, segments)) throw std::runtime_error("transcript not written");
    return norv::ensure_meeting_uuid(*db, id).value();
}

}  // namespace

// Exits with 2 for a wrong number of arguments, 1 when a step throws and 0 once the uuid file is
// written.
int main(int argc, char** argv) {
    if (argc != 4) {
        std::fputs("usage: brund-mcp-fixture <container> <norv data folder> <uuid file>\n", stderr);
        return 2;
    }
    try {
        const fs::path container = argv[1];
        const Env env = Env::for_test();
        auto core = must(graph::CoreStore::open(env, container));
        if (!graph::engagement_upsert(
                core,
                graph::Engagement{
                    "e1", "Website", {}, {}, graph::EngagementStatus::Active, 95.0, "EUR", {1, 0}, {1, 0}}))
            throw std::runtime_error("engagement not written");
        // The database comes before the meeting's node, because the node's id is the uuid made
        // here. That shared id is what ties the graph's meeting to its transcript.
        const std::string uuid = write_meeting(argv[2]);
        publish(env, container, SuiteApp::Norv, "meeting", uuid, "Quarterly planning", "2025-06-18", "{}");
        // The title contains the meeting's whole title, so the two nodes share the words
        // "Quarterly planning". The amount is the same in both places: 120000 cents are EUR 1200.
        publish(env, container, SuiteApp::Sorle, "invoice", "inv-7", "Invoice Quarterly planning", "EUR 1200",
                R"({"totalCents":120000})");
        // The uuid is written without a newline, so the file holds exactly the id. The result of
        // fclose counts too, since buffered text may reach the disk only then.
        std::FILE* out = std::fopen(argv[3], "w");
        if (!out || std::fputs(uuid.c_str(), out) < 0 || std::fclose(out) != 0)
            throw std::runtime_error("cannot write the uuid file");
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "brund-mcp-fixture: %s\n", error.what());
        return 1;
    }
}
