// The feed of calls quav hands over: "call.recorded" events of the suite
// event log read with a stored cursor, joined with the hand-off folders on
// disk, and the "call.processed" event norv answers an import with. Every
// operation blocks on the file system and the core store; none throws.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "brund-graph/cursor.h"
#include "brund-support/env.h"

namespace norv {

// Consumer name of the feed's cursor (<container>/cursors/brund.lastSeenSeq.norv.callrecap).
inline constexpr std::string_view call_recap_consumer = "norv.callrecap";

// What a caller holds for one or more hand-off operations. Copies share the
// cursor's in-process lock, so drains through one ingestor (or its copies)
// run one after the other; separately opened ingestors do not exclude each
// other.
struct CallRecapIngestor {
    brund::Env env;
    std::filesystem::path container;
    brund::graph::EventCursor cursor;
    // Every text begins with "CallRecapIngestor: ".
    std::function<void(std::string)> log;
};

// Touches nothing on disk. The log sink writes error lines to `env`.
CallRecapIngestor recap_cursor_open(const brund::Env& env, const std::filesystem::path& container);

// The call ids of new "call.recorded" events for brund:quav/call/<id>, in
// event order (repeats kept), reading pages of 500 and storing the cursor
// after every event. A cursor below the log's minSeq is moved up to it once
// per drain; every problem goes to the log sink and ends the drain with the
// ids found so far.
std::vector<std::string> call_recap_drain(const CallRecapIngestor& ingestor);

// The drained ids together with every hand-off folder present, each once,
// ascending by bytes: a call whose event the cursor passed but whose folder
// is still there is offered again. A drained id whose folder exists under
// another ASCII case is given by the folder's name.
std::vector<std::string> call_recap_poll(const brund::Env& env, const std::filesystem::path& container);

// Appends "call.processed" for brund:quav/call/<id lower-cased> (payload
// "{}", app norv) and posts the change bus; the new event's sequence number,
// or the store's error text (then nothing was appended or posted).
std::expected<std::int64_t, std::string> call_processed_publish(const CallRecapIngestor& ingestor,
                                                                std::string_view call_id);

}  // namespace norv
