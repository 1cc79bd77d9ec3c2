// The shared store files: opening with migrations, read-only opening, the
// date-time column text and the two store handles.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "brund-graph/container.h"
#include "brund-graph/error.h"
#include "brund-support/ids.h"
#include "brund-support/time.h"

namespace brund::sqlite {
class Connection;
}

namespace brund::graph {

struct StoreMigration {
    std::string_view identifier;
    std::string_view sql;
};

std::span<const StoreMigration> core_migrations();        // core-v1, core-v2, core-v3
std::span<const StoreMigration> projection_migrations();  // proj-v1, proj-v2

// A handle's one read-write connection behind its mutex, and a projection
// store's catalog check; only the library's own sources use them.
class StoreConnection;
class CatalogCheck;

// A store keeps the Env it was opened with: its log lines go there, and the
// action queue takes its times from its clock.
struct CoreStore {
    // Prepares the container and opens container / "core.sqlite", creating
    // and migrating it.
    static std::expected<CoreStore, GraphError> open(const Env& env, const std::filesystem::path& container);

    Env env;
    std::filesystem::path path;
    MigrationLock lock;
    std::unique_ptr<StoreConnection> connection;

    explicit CoreStore(Env env);
    CoreStore(CoreStore&&) noexcept;
    CoreStore& operator=(CoreStore&&) noexcept;
    ~CoreStore();
};

struct ProjectionStore {
    // Prepares the container and opens the program's projection store,
    // creating and migrating it.
    static std::expected<ProjectionStore, GraphError> open(const Env& env,
                                                           const std::filesystem::path& container,
                                                           SuiteApp app);

    Env env;
    std::string container;
    std::filesystem::path path;
    std::unique_ptr<StoreConnection> connection;
    std::unique_ptr<CatalogCheck> catalog_check;  // made by open
    SuiteApp app = SuiteApp::Norv;

    explicit ProjectionStore(Env env);
    ProjectionStore(ProjectionStore&&) noexcept;
    ProjectionStore& operator=(ProjectionStore&&) noexcept;
    ~ProjectionStore();
};

// Read-only, never creates or migrates; none when missing or not openable.
// Waits up to 5 s while a fresh migration marker exists.
std::unique_ptr<sqlite::Connection> sqlite_open_readonly(const std::filesystem::path& path);

// True when the marker is gone or stale, false when the time-out passed first.
bool wait_for_marker(const MigrationLock& lock, std::chrono::steady_clock::duration timeout);

// ---- date-time columns ----

// The clock is brund::utc_now; file-name stamps are brund::format_basic_seconds.
UtcTime datetime_round_millis(UtcTime t);
// "%Y-%m-%d %H:%M:%S%.3f" in UTC, after rounding to whole milliseconds.
std::string datetime_to_column(UtcTime t);
// The text forms a date-time column may hold (see datetime_from_value).
std::optional<UtcTime> datetime_from_text(std::string_view text);

}  // namespace brund::graph
