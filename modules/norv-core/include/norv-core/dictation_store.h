// The dictation history: the "dictations" folder of the data folder, with one
// subfolder per kept dictation holding its audio ("dictation.wav", written by
// the capture) and its record ("dictation.json").
//
// Nothing is kept between calls and no lock is taken; every operation looks
// at the folder as it is. Only the session that owns a dictation writes its
// record, and the rename makes each write visible whole, so listing, pruning
// and removal may run at any time on any thread that may block.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brund-support/io_error.h"
#include "brund-support/time.h"
#include "norv-core/settings.h"

namespace norv {

enum class DictationMode { Hold, HandsFree };

enum class InjectionOutcome { Inserted, Clipboard, Failed, Skipped };

struct DictationRecord {
    std::string id;  // equal to the folder name
    std::optional<brund::UtcTime> started_at;
    std::optional<brund::UtcTime> ended_at;  // none while the dictation runs
    double duration_seconds = 0;
    DictationMode mode = DictationMode::Hold;
    std::optional<std::string> language;  // the settings value at the start
    std::string raw_text;
    DictationCleanup cleanup = DictationCleanup::Off;  // in force at the start
    std::optional<std::string> cleaned_text;
    std::optional<std::string> cleanup_error;
    std::string inserted_text;  // empty when nothing was delivered
    std::optional<std::string> injection_method;
    InjectionOutcome injection = InjectionOutcome::Skipped;
    std::optional<std::string> injection_error;
    std::optional<std::string> error;

    friend bool operator==(const DictationRecord&, const DictationRecord&) = default;
};

struct DictationHistoryItem {
    std::string id;  // the folder's name
    std::optional<brund::UtcTime> started_at;
    double duration_seconds = 0;
    std::string text;  // the display text, never empty

    friend bool operator==(const DictationHistoryItem&, const DictationHistoryItem&) = default;
};

struct DictationStoreError {
    enum class Kind {
        Io,            // the system's error
        Data,          // a record file that does not read; `text` is the reader's message
        InvalidInput,  // `text` says what
    };
    Kind kind = Kind::Io;
    brund::IoError io;
    std::string text;

    std::string message() const;
};

// "%Y%m%dT%H%M%SZ" of the start in UTC (fraction dropped), "-", suffix.
std::string make_dictation_id(brund::UtcTime start, std::string_view suffix);

// At least 18 bytes of ASCII letters, digits and "-", byte 16 a "-", and
// bytes 0..15 a valid "%Y%m%dT%H%M%SZ" time. Such a name never leaves the
// dictations folder.
bool is_dictation_id(std::string_view name);

// Replaces the folder's "dictation.json" through "dictation.json.tmp". The
// folder must exist.
std::expected<void, brund::IoError> write_dictation_record(const std::filesystem::path& folder,
                                                           const DictationRecord& record);

std::expected<DictationRecord, DictationStoreError> read_dictation_record(
    const std::filesystem::path& folder);

// The first of inserted, cleaned and raw text that is not blank, trimmed.
std::optional<std::string> dictation_display_text(const DictationRecord& record);

// Every subfolder whose record reads and has a display text, newest first
// (by name, bytes descending). Never fails.
std::vector<DictationHistoryItem> list_dictation_history(const std::filesystem::path& dictations_dir);

// The subfolder with the greatest name that holds a "dictation.json" file;
// the record is not read. Never fails.
std::optional<std::filesystem::path> latest_dictation_folder(const std::filesystem::path& dictations_dir);

// Removes one dictation's folder with everything in it (a link is removed,
// not followed). "not a dictation id" for any other name.
std::expected<void, DictationStoreError> remove_dictation_folder(const std::filesystem::path& dictations_dir,
                                                                 std::string_view id);

// Removes every subfolder named by a dictation id; returns how many went.
std::uint64_t remove_all_dictation_folders(const std::filesystem::path& dictations_dir);

// Removes the dictations that started before the second now - days; a
// dictation started in that very second stays. Only names are looked at.
// Does nothing for days below 1 or a cut-off before year 0.
std::uint64_t prune_dictations_older_than(const std::filesystem::path& dictations_dir, std::int64_t days,
                                          brund::UtcTime now);

// How many folders the same pruning would remove.
std::uint64_t count_dictations_older_than(const std::filesystem::path& dictations_dir, std::int64_t days,
                                          brund::UtcTime now);

}  // namespace norv
