// aufraeumen-probelauf.json: what the two clean-up passes would remove while
// the tidy-up of the data folder is not armed yet. Only the data-folder
// guard reads it; the front end never sees it.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace norv {

inline constexpr std::string_view dry_run_file_name = "aufraeumen-probelauf.json";

struct DryRunReport {
    // The start-up recording sweep.
    std::uint64_t sweep_would_quarantine = 0;
    std::uint64_t sweep_would_remove_empty = 0;
    std::uint64_t sweep_bytes = 0;  // of the folders counted in sweep_would_quarantine
    bool sweep_refused = false;     // a meeting's recording lies outside the recordings folder
    // The automatic audio clean-up.
    std::uint64_t retention_would_delete = 0;
    std::uint64_t retention_bytes = 0;
    std::optional<std::string> counted_at;  // RFC 3339, whole seconds, "Z"

    friend bool operator==(const DryRunReport&, const DryRunReport&) = default;
};

// The indented file form, keys in field order, no line feed at the end.
std::string encode_dry_run_report(const DryRunReport& report);

// Every key is optional ("{}" is the all-zero record); an array holds the
// values by position. Duplicate keys, wrong types and trailing text refuse
// the file. Callers treat any error as no record.
std::expected<DryRunReport, std::string> decode_dry_run_report(std::string_view bytes);

}  // namespace norv
