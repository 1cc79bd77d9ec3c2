// Building handles, for the open functions and the tests: a handle can put
// any connection, read-write ones too, into its reader pool, so only this
// library makes them.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "names_internal.h"
#include "norv-storage/database.h"

namespace norv {

// A read-only connection: busy timeout 5000 ms, foreign keys on.
StorageResult<Connection> open_reader_connection(const std::string& path);

}  // namespace norv

namespace norv::storage_detail {

struct DatabaseFactory {
    // A handle over an already set-up writer (optional) and a reader pool on
    // `reader_path` (optional) holding `idle` connections.
    static Database make(std::optional<Connection> writer, std::optional<std::string> reader_path,
                         std::vector<Connection> idle);
    // Replaces writer_wait for every copy of the handle.
    static void set_writer_wait(const Database& db, std::chrono::milliseconds wait);
};

inline Database make_database(std::optional<Connection> writer, std::optional<std::string> reader_path,
                              std::vector<Connection> idle = {}) {
    return DatabaseFactory::make(std::move(writer), std::move(reader_path), std::move(idle));
}

// A handle with neither writer nor reader pool: every call fails ReadOnly.
inline Database closed_database() {
    return make_database(std::nullopt, std::nullopt);
}

}  // namespace norv::storage_detail
