// Small rules of the shell that other services apply to their own data: the
// run variant's path copies, the system calendar's answer, the package test
// of file paths, and the steps over a meeting's people and tasks and over
// calendar events. The operations that give several results are lazy: each
// step of the sequence does only the work for its next result, and the
// caller collects what it needs.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "brund-support/time.h"
#include "norv-core/app_results.h"
#include "norv-core/records.h"
#include "norv-core/system_effects_guard.h"
#include "norv-storage/database.h"

namespace norv {

// A sequence pulled one result at a time: `next` gives the next result, or
// none once the sequence has ended (and keeps giving none). It may be walked
// once, with range-for or next(); whatever it refers to must outlive it.
template <class T>
class Lazy {
public:
    explicit Lazy(std::function<std::optional<T>()> next) : next_(std::move(next)) {}

    std::optional<T> next() {
        if (ended_) return std::nullopt;
        auto value = next_();
        if (!value) ended_ = true;
        return value;
    }

    // The rest of the sequence.
    std::vector<T> collect() {
        std::vector<T> out;
        while (auto value = next()) out.push_back(std::move(*value));
        return out;
    }

    class iterator {
    public:
        using value_type = T;
        using difference_type = std::ptrdiff_t;
        iterator() = default;
        explicit iterator(Lazy* owner) : owner_(owner) { advance(); }
        const T& operator*() const { return *current_; }
        iterator& operator++() {
            advance();
            return *this;
        }
        void operator++(int) { advance(); }
        friend bool operator==(const iterator& it, std::default_sentinel_t) { return !it.current_; }

    private:
        void advance() { current_ = owner_->next(); }
        Lazy* owner_ = nullptr;
        std::optional<T> current_;
    };
    iterator begin() { return iterator(this); }
    std::default_sentinel_t end() { return {}; }

private:
    std::function<std::optional<T>()> next_;
    bool ended_ = false;
};

// An exact copy: the run variant's folder checks compare the folders byte
// for byte, with no case folding and no rewritten prefixes.
std::filesystem::path comparable_path(const std::filesystem::path& path);

// The text the calendar enrichment logs in place of the system calendar,
// which this platform does not have: the guard's refusal text when it
// refused, else "EventKit exists on macOS only".
std::string system_calendar_source(const std::expected<void, SystemEffectsRefusal>& verdict);

// True when the path's last name, trailing separators and "." ignored,
// lower-cased with the full Unicode rules (ill-formed bytes replaced), is at
// least 5 bytes long and ends in ".norv". False when that last component is
// no plain name (the root, "..", an empty path).
bool has_package_extension(const std::filesystem::path& path);

// Every attendee, in order, then the display name of every speaker except
// the one labelled "me" and those still showing their label's default name.
// Duplicates stay.
Lazy<std::string> meeting_participant_names(std::span<const std::string> attendees,
                                            std::span<const Speaker> speakers);

// The items that are not done, belong to one of `meeting_ids` and whose
// assignee, trimmed and lower-cased, equals `name` lower-cased (`name` is not
// trimmed), in order.
Lazy<ActionItem> open_tasks_assigned_to(std::span<const ActionItem> items,
                                        const std::set<std::int64_t>& meeting_ids, std::string_view name);

// Renames each labelled speaker of the meeting to its name while it still
// has its label's default name (rename_speaker_if_unchanged, one write
// transaction per pair, run as the sequence is walked) and gives the pairs
// that changed a speaker. A failed rename is dropped.
Lazy<std::pair<std::string, std::string>> apply_inferred_speaker_names(
    const Database& db, std::int64_t meeting_id, std::span<const std::pair<std::string, std::string>> pairs);

// Events still running or starting within `span` of `now` (end after now,
// start before now + span) that last less than 20 hours in whole seconds, in
// order: all-day and multi-day entries are never upcoming.
inline constexpr std::int64_t longest_upcoming_event_seconds = 72'000;
Lazy<UpcomingEvent> upcoming_event_filter(std::span<const UpcomingEvent> events, brund::UtcTime now,
                                          std::chrono::seconds span);

}  // namespace norv
