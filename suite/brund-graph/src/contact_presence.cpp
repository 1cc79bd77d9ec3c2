/*
 * Fills the contact facts of search hits from a JSON file in the container, and queues the action
 * that asks for new contact statuses. Both paths first probe whether the Quav app is present and
 * otherwise neither read the file nor queue anything. File entries count only while their
 * observation time lies close enough to the caller's clock. Facts already in a contact hit are
 * replaced in every case.
 */
#include "brund-graph/contact_presence.h"

#include <algorithm>

#include "brund-graph/actions.h"
#include "brund-graph/app_registry.h"
#include "brund-graph/change_bus.h"
#include "brund-graph/reader.h"
#include "brund-graph/store.h"
#include "brund-support/atomic_file.h"
#include "brund-support/time.h"
#include "brund-support/try.h"

namespace brund::graph {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t max_contacts_file_bytes = 262144;
constexpr std::int64_t oldest_ms = 300'000;
constexpr std::int64_t furthest_ahead_ms = 60'000;
constexpr std::string_view refresh_action = "quav.refreshContactStatus";

// The age in milliseconds must lie between -60,000 and 300,000, both ends included. An observation
// 30 seconds ahead of now still counts, which tolerates clocks that disagree a little; one 300,001
// ms old does not.
bool is_fresh(const ContactStatusEntry& entry, UtcTime now) {
    auto observed = parse_rfc3339(entry.observed_at);
    if (!observed) return false;
    const std::int64_t age = millis_between(*observed, now);
    return age >= -furthest_ahead_ms && age <= oldest_ms;
}

}  // namespace

fs::path contacts_file_path(const fs::path& container) {
    return container / "runtime" / "quav-contacts.json";
}

std::map<std::string, ContactStatusEntry> contacts_file_read(const fs::path& container) {
    auto bytes = read_file(contacts_file_path(container), max_contacts_file_bytes);
    if (!bytes) return {};
    return contact_statuses_from_file_bytes(*bytes);
}

void contact_presence_apply(const Env& env, const fs::path& container, std::vector<SearchHit>& hits,
                            UtcTime now) {
    auto is_contact = [](const SearchHit& hit) { return std::holds_alternative<ContactFacts>(hit.facts); };
    if (std::none_of(hits.begin(), hits.end(), is_contact)) return;
    const bool running = app_presence_probe(env, container, SuiteApp::Quav);
    std::map<std::string, ContactStatusEntry> fresh;
    if (running) {
        for (auto& [id, entry] : contacts_file_read(container)) {
            if (is_fresh(entry, now)) fresh.emplace(id, std::move(entry));
        }
    }
    // Each contact hit is reset first, so a hit without a fresh entry carries no status, only
    // whether the app runs.
    for (auto& hit : hits) {
        auto* facts = std::get_if<ContactFacts>(&hit.facts);
        if (!facts) continue;
        *facts = ContactFacts{std::nullopt, std::nullopt, running};
        if (fresh.empty()) continue;
        auto urn = urn_parse(hit.urn);
        auto found = fresh.find(urn ? urn->id : std::string());
        if (found == fresh.end()) continue;
        facts->status = found->second.status;
        facts->observed_at = found->second.observed_at;
    }
}

// True means the request is in the queue, even if an equal one was already waiting; the bus is
// posted to only for a newly added one. False means the app is absent or does not list the action.
std::expected<bool, GraphError> contacts_refresh_request(const Env& env, const fs::path& container) {
    if (!app_presence_probe(env, container, SuiteApp::Quav)) return false;
    {
        // The reader lives only in this block, so it is destroyed before the store is opened
        // below.
        auto reader = SuiteReader::open(env, container);
        auto actions = BRUND_TRY(reader.action_registry_list(SuiteApp::Quav));
        const bool offered = std::any_of(actions.begin(), actions.end(), [](const RegisteredAction& a) {
            return a.action_id == refresh_action;
        });
        if (!offered) return false;
    }
    auto store = BRUND_TRY(CoreStore::open(env, container));
    auto added = BRUND_TRY(ActionQueue(store).enqueue_unique(refresh_action, "{}"));
    if (added) ChangeBus(env, container).post();
    return true;
}

}  // namespace brund::graph
