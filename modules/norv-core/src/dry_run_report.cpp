/*
 * Converts a DryRunReport to indented JSON and back. Encoding writes one object with a key per
 * field; decoding accepts such an object, or an array whose positions follow the same field order.
 * The first failure ends decoding and comes back as a message, not as a partly filled report.
 */
#include "norv-core/dry_run_report.h"

#include "brund-json/json.h"
#include "brund-support/try.h"

namespace norv {

namespace json = brund::json;

std::string encode_dry_run_report(const DryRunReport& r) {
    std::string out;
    out.reserve(256);
    json::Writer w(out, json::Style::Indented);
    w.begin_object();
    w.field("sweepWouldQuarantine", r.sweep_would_quarantine);
    w.field("sweepWouldRemoveEmpty", r.sweep_would_remove_empty);
    w.field("sweepBytes", r.sweep_bytes);
    w.field("sweepRefused", r.sweep_refused);
    w.field("retentionWouldDelete", r.retention_would_delete);
    w.field("retentionBytes", r.retention_bytes);
    w.field("countedAt", r.counted_at);
    w.end_object();
    return out;
}

std::expected<DryRunReport, std::string> decode_dry_run_report(std::string_view bytes) {
    // A key that occurs twice is refused, so neither value silently wins.
    auto parsed = json::parse(bytes, {.max_depth = 127, .duplicates = json::Duplicates::Refuse});
    if (!parsed) return std::unexpected(parsed.error().message());
    const json::Value& value = *parsed;
    DryRunReport r;
    if (value.is_array()) {
        // A shorter array is accepted: with [4, 1] the first two counts are set and the other
        // fields keep the values they had on construction.
        if (value.size() > 7)
            return std::unexpected(json::invalid_length(value.size(), "struct DryRunReport with 7 elements"));
        // Positions 0 to 2 are all counts and share one read; position 3 is a flag, which ends
        // that run.
        std::uint64_t* counts[] = {&r.sweep_would_quarantine, &r.sweep_would_remove_empty, &r.sweep_bytes};
        for (std::size_t i = 0; i < value.size(); ++i) {
            const json::Value& v = value[i];
            if (i < 3)
                *counts[i] = BRUND_TRY(json::read_u64(v));
            else if (i == 3)
                r.sweep_refused = BRUND_TRY(json::read_bool(v));
            else if (i == 4)
                r.retention_would_delete = BRUND_TRY(json::read_u64(v));
            else if (i == 5)
                r.retention_bytes = BRUND_TRY(json::read_u64(v));
            else
                r.counted_at = BRUND_TRY(json::read_optional_string(v));
        }
        return r;
    }
    auto reader = BRUND_TRY(json::ObjectReader::open(value, "struct DryRunReport"));
    // The chained reads are not checked one by one, so the result of finish() must be checked
    // before r is returned.
    reader.defaulted("sweepWouldQuarantine", r.sweep_would_quarantine, json::read_u64)
        .defaulted("sweepWouldRemoveEmpty", r.sweep_would_remove_empty, json::read_u64)
        .defaulted("sweepBytes", r.sweep_bytes, json::read_u64)
        .defaulted("sweepRefused", r.sweep_refused, json::read_bool)
        .defaulted("retentionWouldDelete", r.retention_would_delete, json::read_u64)
        .defaulted("retentionBytes", r.retention_bytes, json::read_u64)
        .optional("countedAt", r.counted_at, json::read_string);
    BRUND_TRY(reader.finish());
    return r;
}

}  // namespace norv
