// A consumer's position in the event log, kept in a small file of its own.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "brund-graph/error.h"

namespace brund::graph {

struct EventCursor {
    EventCursor(std::string consumer, std::filesystem::path folder);

    // 0 when the file is missing or does not hold a signed 64-bit number.
    std::int64_t load() const;

    std::expected<void, GraphError> store(std::int64_t position) const;

    std::string consumer;
    // folder / "brund.lastSeenSeq.{consumer}", the name made safe: anything
    // but ASCII letters, digits, "-", "." and "_" becomes "_", so a consumer
    // name can never lead out of the folder.
    std::filesystem::path path;
    // Held by the consumer for a whole drain; load and store never take it.
    std::shared_ptr<std::mutex> lock;
};

}  // namespace brund::graph
