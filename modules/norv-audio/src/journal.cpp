#include "norv-audio/journal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <system_error>

#include "brund-json/json.h"
#include "brund-support/atomic_file.h"
#include "brund-support/text.h"
#include "brund-support/try.h"
#include "journal_text.h"

namespace norv {

namespace {

namespace fs = std::filesystem;
namespace json = brund::json;
using json::ParseError;
using json::PullReader;

// A record is a few hundred bytes; anything near this is not one.
constexpr std::size_t journal_read_limit = 1 << 20;

// Seconds from 1970-01-01 to 2001-01-01, the origin of numeric start times,
// in milliseconds.
constexpr std::int64_t reference_epoch_millis = 978'307'200'000;

// The years 0000 to 9999: what the text form writes and reads back.
constexpr std::int64_t first_second = -62'167'219'200;  // 0000-01-01T00:00:00Z
constexpr std::int64_t end_second = 253'402'300'800;    // 10000-01-01T00:00:00Z

fs::path journal_path(const fs::path& folder) {
    return folder / journal_file_name;
}

std::optional<brund::UtcTime> from_reference_seconds(double seconds) {
    const double millis = std::round(seconds * 1000.0);
    std::int64_t whole = 0;
    if (std::isnan(millis)) {
        whole = 0;
    } else if (millis >= 9'223'372'036'854'775'808.0) {
        whole = std::numeric_limits<std::int64_t>::max();
    } else if (millis <= -9'223'372'036'854'775'808.0) {
        whole = std::numeric_limits<std::int64_t>::min();
    } else {
        whole = static_cast<std::int64_t>(millis);
    }
    std::int64_t unix_millis = 0;
    if (__builtin_add_overflow(whole, reference_epoch_millis, &unix_millis)) {
        return std::nullopt;
    }
    const brund::UtcTime time = brund::from_unix_millis(unix_millis);
    if (time.seconds < first_second || time.seconds >= end_second) {
        return std::nullopt;
    }
    return time;
}

// The start time: RFC 3339 text, or seconds since 2001-01-01 as a number.
std::expected<void, ParseError> read_started_at(PullReader& reader, JournalEntry& entry) {
    const json::Token token = BRUND_TRY(reader.peek());
    if (token == json::Token::String) {
        const std::string_view text = BRUND_TRY(reader.read_string());
        const auto time = brund::parse_rfc3339(text);
        if (!time) {
            return std::unexpected(reader.error_here("invalid RFC 3339 date-time"));
        }
        entry.started_at = *time;
        return {};
    }
    if (token == json::Token::Number) {
        const json::Value number = BRUND_TRY(reader.read_number());
        const auto time = from_reference_seconds(number.get<double>());
        if (!time) {
            return std::unexpected(reader.error_here("invalid date"));
        }
        entry.started_at = *time;
        return {};
    }
    BRUND_TRY(reader.skip_value());
    return std::unexpected(reader.error_here("data did not match any variant of untagged enum Raw"));
}

template <std::optional<std::string> JournalEntry::*Member>
std::expected<void, ParseError> read_text(PullReader& reader, JournalEntry& entry) {
    entry.*Member = BRUND_TRY(json::pull_optional(reader, json::read_string));
    return {};
}

std::expected<void, ParseError> read_offset(PullReader& reader, JournalEntry& entry) {
    entry.inter_track_offset_seconds = BRUND_TRY(json::pull(reader, json::read_f64));
    return {};
}

constexpr std::array<json::RecordField<JournalEntry>, 4> journal_fields{{
    {"startedAt", json::Presence::Required, &read_started_at},
    {"appBundleID", json::Presence::Optional, &read_text<&JournalEntry::app_bundle_id>},
    {"title", json::Presence::Optional, &read_text<&JournalEntry::title>},
    {"interTrackOffsetSeconds", json::Presence::Optional, &read_offset},
}};

std::optional<std::string> valid_text(const std::optional<std::string>& text) {
    if (text && !brund::is_utf8(*text)) {
        return brund::to_valid_utf8(*text);
    }
    return text;
}

}  // namespace

std::string journal_entry_encode(const JournalEntry& entry) {
    std::string out;
    json::Writer writer(out);
    brund::Rfc3339Buffer started;
    const double offset =
        std::isfinite(entry.inter_track_offset_seconds) ? entry.inter_track_offset_seconds : 0.0;
    writer.begin_object()
        .field("startedAt", brund::format_rfc3339(entry.started_at, started))
        .field("appBundleID", valid_text(entry.app_bundle_id))
        .field("title", valid_text(entry.title))
        .field("interTrackOffsetSeconds", offset)
        .end_object();
    return out;
}

std::expected<JournalEntry, ParseError> journal_entry_parse(std::string_view text) {
    return json::read_record(text, "struct JournalEntry", journal_fields);
}

std::optional<JournalEntry> journal_entry_read(const fs::path& folder) {
    auto text = brund::read_file(journal_path(folder), journal_read_limit);
    if (!text) {
        return std::nullopt;
    }
    auto entry = journal_entry_parse(*text);
    if (!entry) {
        return std::nullopt;
    }
    return std::move(*entry);
}

std::expected<void, brund::IoError> recording_sidecar_write(const JournalEntry& entry,
                                                            const fs::path& folder) {
    // Flushed before and after the rename: a record that a power loss left
    // empty would hide the recording from recovery for good.
    return brund::replace_file(journal_path(folder), journal_entry_encode(entry), brund::Durability::Flushed,
                               brund::FileAccess::Shared, brund::TempName::Fixed);
}

void recording_sidecar_remove(const fs::path& folder) {
    ::unlink(journal_path(folder).c_str());
}

// lstat: a link counts whatever it points to (a dangling one too), so the
// sweep never takes a folder that recovery may still want.
bool recording_sidecar_exists(const fs::path& folder) {
    struct stat st {};
    return ::lstat(journal_path(folder).c_str(), &st) == 0;
}

std::expected<void, brund::IoError> journal_set_track_offset(const std::filesystem::path& folder,
                                                             std::int64_t offset_ms) {
    auto entry = journal_entry_read(folder);
    if (!entry) return {};
    entry->inter_track_offset_seconds = static_cast<double>(offset_ms) / 1000.0;
    auto written = recording_sidecar_write(*entry, folder);
    if (!written) {
        // Only the recording writes its journal while it runs: what a failed
        // write (a full disk) left of the new record is its own to remove.
        std::error_code ignored;
        std::filesystem::remove(folder / (std::string(journal_file_name) + ".tmp"), ignored);
    }
    return written;
}

}  // namespace norv
