// The records of the diagnostics bundle (system.json and the settings copy,
// both generic objects written with sorted keys) and the body of a feedback
// post (a typed record).
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "brund-json/forward.h"
#include "brund-support/time.h"
#include "norv-core/settings.h"
#include "norv-core/status_records.h"

namespace norv {

// The snapshot's status records as generic objects.
brund::json::Value status_records_to_values(const Capabilities& capabilities);
brund::json::Value status_records_to_values(const ShortcutStatus& status);
brund::json::Value status_records_to_values(const InjectionStatus& status);

// All 57 settings members with the texts of the compact form; NaN or
// infinite numbers become null. Nothing is masked: the record holds no
// secrets.
brund::json::Value settings_to_value(const AppSettings& settings);

struct SystemShortcuts {
    ShortcutStatus dictation;
    ShortcutStatus panel;
    ShortcutStatus quick_note;
    ShortcutStatus record_meeting;
};

struct SystemReport {
    Capabilities capabilities;
    brund::UtcTime created_at;
    InjectionStatus dictation_typing;
    std::int64_t meeting_count = 0;
    bool live_ready = false;                // the focus model is downloaded
    bool speech_ready = false;              // the speech model is downloaded
    std::optional<std::string> os_version;  // PRETTY_NAME of /etc/os-release
    SystemShortcuts shortcuts;
    std::string version;
};

// The object of system.json.
brund::json::Value system_report_to_value(const SystemReport& report);

// Two spaces per level, one member per line, no line feed at the end.
std::expected<std::string, std::string> write_pretty_json(const brund::json::Value& value);

enum class FeedbackKind { Bug, Idea, Other };
std::string_view to_text(FeedbackKind kind);

struct FeedbackReport {
    std::string version;
    FeedbackKind kind = FeedbackKind::Other;
    std::string message;
    std::optional<std::string> email;   // left out when absent
    std::optional<std::string> system;  // left out when absent
    std::optional<std::string> logs;    // left out when absent
};

// The compact body, "app" always "norv".
std::expected<std::string, std::string> write_feedback_report(const FeedbackReport& report);

}  // namespace norv
