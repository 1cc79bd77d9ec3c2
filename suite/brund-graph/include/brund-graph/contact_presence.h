// The presence of quav's contacts, as quav shares it in the contacts file of
// the suite container, on the contact hits of a suite search; and the request
// to a running quav to refresh it.
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "brund-graph/error.h"
#include "brund-graph/props.h"
#include "brund-graph/search.h"
#include "brund-support/env.h"
#include "brund-support/time.h"

namespace brund::graph {

// container / "runtime" / "quav-contacts.json"
std::filesystem::path contacts_file_path(const std::filesystem::path& container);

// Contact id in lower case to its entry; empty for a missing, unreadable or
// oversized (more than 256 KiB) file, or one of another version than 1.
std::map<std::string, ContactStatusEntry> contacts_file_read(const std::filesystem::path& container);

// Fills the facts of the contact hits: whether quav runs and, for an entry
// observed at most 300 s ago (or up to 60 s ahead), its status. Hits of other
// kinds stay as they are; without contact hits nothing is read.
void contact_presence_apply(const Env& env, const std::filesystem::path& container,
                            std::vector<SearchHit>& hits, UtcTime now);

// Asks a running quav to refresh the statuses: true when a refresh request
// is open after the call (one is added and the change bus posted only when
// none was open); false when quav does not run or offers no refresh.
std::expected<bool, GraphError> contacts_refresh_request(const Env& env,
                                                         const std::filesystem::path& container);

}  // namespace brund::graph
