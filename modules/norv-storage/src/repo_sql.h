// Statement helpers the repository operations share. They run on a
// connection whose transaction the caller holds.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "brund-sqlite/sqlite.h"
#include "brund-support/try.h"
#include "names_internal.h"
#include "norv-storage/database.h"
#include "norv-storage/error.h"

namespace norv::repo_detail {

namespace sq = brund::sqlite;

template <typename R>
using MappedValue = typename std::decay_t<R>::value_type;

// A list of ids goes into a statement as one parameter holding a JSON array,
// "id IN {id_list}". Any number of ids fits (one parameter per id stops at
// SQLite's 32766), and the statement text does not depend on the count, so
// it can come from the statement cache. IN reads the list as a set, just
// as it reads a list of parameters.
inline constexpr std::string_view id_list = "(SELECT value FROM json_each(?))";

// "[1,2,3]"
std::string id_list_json(std::span<const std::int64_t> ids);

inline StorageResult<void> bind_id_list(sq::Statement& stmt, int index, std::span<const std::int64_t> ids) {
    BRUND_TRY(stmt.bind(index, id_list_json(ids)));
    return {};
}

// Steps once: the mapped first row, or nothing without one.
template <typename F>
auto first_row(sq::Statement& stmt, F&& map)
    -> StorageResult<std::optional<MappedValue<std::invoke_result_t<F, const sq::Row&>>>> {
    const bool has = BRUND_TRY(stmt.step());
    if (!has) return std::nullopt;
    auto value = map(stmt.row());
    if (!value) return std::unexpected(StorageError(std::move(value).error()));
    return std::optional(std::move(*value));
}

// Every row mapped in order; the first failure drops the rows read so far.
// `expected` rows are made room for at once.
template <typename F>
auto all_rows(sq::Statement& stmt, F&& map, std::size_t expected = 0)
    -> StorageResult<std::vector<MappedValue<std::invoke_result_t<F, const sq::Row&>>>> {
    std::vector<MappedValue<std::invoke_result_t<F, const sq::Row&>>> out;
    out.reserve(expected);
    for (;;) {
        const bool has = BRUND_TRY(stmt.step());
        if (!has) return out;
        auto value = map(stmt.row());
        if (!value) return std::unexpected(StorageError(std::move(value).error()));
        out.push_back(std::move(*value));
    }
}

template <typename F, typename... Args>
auto query_optional(Connection& c, std::string_view sql, F&& map, const Args&... args)
    -> StorageResult<std::optional<MappedValue<std::invoke_result_t<F, const sq::Row&>>>> {
    auto stmt = BRUND_TRY(c.prepare(sql));
    BRUND_TRY(stmt.bind_all(args...));
    return first_row(stmt, map);
}

template <typename F, typename... Args>
auto query_list(Connection& c, std::string_view sql, F&& map, const Args&... args)
    -> StorageResult<std::vector<MappedValue<std::invoke_result_t<F, const sq::Row&>>>> {
    auto stmt = BRUND_TRY(c.prepare(sql));
    BRUND_TRY(stmt.bind_all(args...));
    return all_rows(stmt, map);
}

// One statement for its effect; returns the rows it changed.
template <typename... Args>
StorageResult<std::int64_t> execute_counted(Connection& c, std::string_view sql, const Args&... args) {
    BRUND_TRY(c.execute(sql, args...));
    return c.changes();
}

template <typename... Args>
StorageResult<void> execute(Connection& c, std::string_view sql, const Args&... args) {
    BRUND_TRY(c.execute(sql, args...));
    return {};
}

inline sq::Result<std::int64_t> int64_at0(const sq::Row& row) {
    return row.get_int64(0);
}
inline sq::Result<std::optional<std::int64_t>> optional_int64_at0(const sq::Row& row) {
    return row.get_optional_int64(0);
}
inline sq::Result<std::optional<std::string>> optional_text_at0(const sq::Row& row) {
    return row.get_optional_text(0);
}
inline sq::Result<std::optional<std::vector<std::uint8_t>>> optional_blob_at0(const sq::Row& row) {
    return row.get_optional_blob(0);
}

// Ids of `table` among `ids` whose meeting_id is not `meeting_id` (NULL
// meeting ids count as other meetings, and an absent meeting id matches
// only NULL). Ids without a row are not reported.
enum class MeetingOwnedTable { TranscriptSegments, ActionItems };
StorageResult<std::vector<std::int64_t>> ids_of_other_meetings(Connection& c, MeetingOwnedTable table,
                                                               std::optional<std::int64_t> meeting_id,
                                                               std::span<const std::int64_t> ids);

// Current UTC time in the stored text form.
std::string now_text();

}  // namespace norv::repo_detail
