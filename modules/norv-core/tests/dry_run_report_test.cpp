/*
 * Pins the JSON text of a dry run report and the rules for reading it back. Encoding is compared
 * byte for byte, including key order and indentation, and the same text must decode to an equal
 * report. A table then separates the input that decoding accepts, with defaults for absent fields,
 * from the input it refuses.
 */
#include "norv-core/dry_run_report.h"

#include <gtest/gtest.h>

namespace {

using norv::decode_dry_run_report;
using norv::DryRunReport;
using norv::encode_dry_run_report;

TEST(DryRunReport, FileFormAfterAFirstSweep) {
    DryRunReport r;
    r.sweep_would_quarantine = 2;
    r.sweep_would_remove_empty = 1;
    r.sweep_bytes = 512;
    r.counted_at = "2026-03-01T08:15:42Z";
    const char* expected =
        "{\n"
        "  \"sweepWouldQuarantine\": 2,\n"
        "  \"sweepWouldRemoveEmpty\": 1,\n"
        "  \"sweepBytes\": 512,\n"
        "  \"sweepRefused\": false,\n"
        "  \"retentionWouldDelete\": 0,\n"
        "  \"retentionBytes\": 0,\n"
        "  \"countedAt\": \"2026-03-01T08:15:42Z\"\n"
        "}";
    EXPECT_EQ(encode_dry_run_report(r), expected);
    EXPECT_EQ(decode_dry_run_report(expected), r);
    // A report without a count time still writes the key, with null as its value.
    EXPECT_TRUE(encode_dry_run_report({}).ends_with(",\n  \"countedAt\": null\n}"));
}

TEST(DryRunReport, DecodesTolerantly) {
    // Unknown keys are skipped and absent ones keep their defaults, but a wrong type, a repeated
    // key or trailing text fails the whole decode. An array fills the fields by position: [1,2]
    // sets the first two, and an eighth element is refused. Byte counts reach
    // 18446744073709551615, and one more is refused.
    struct Case {
        const char* text;
        bool decodes;
        DryRunReport expected;
    } cases[] = {
        {"{}", true, {}},
        {" \n{}\n\n", true, {}},
        {R"({"countedAt":"x","retentionBytes":9,"sweepRefused":true,"other":{"a":[1]}})",
         true,
         {0, 0, 0, true, 0, 9, "x"}},
        {R"({"sweepBytes":18446744073709551615})",
         true,
         {0, 0, 18446744073709551615ull, false, 0, 0, std::nullopt}},
        {R"([1,2])", true, {1, 2, 0, false, 0, 0, std::nullopt}},
        {R"([1,2,3,true,5,6,"t"])", true, {1, 2, 3, true, 5, 6, "t"}},
        {R"([1,2,3,true,5,6,"t",8])", false, {}},
        {R"({"sweepBytes":-1})", false, {}},
        {R"({"sweepBytes":1.0})", false, {}},
        {R"({"sweepBytes":18446744073709551616})", false, {}},
        {R"({"sweepBytes":null})", false, {}},
        {R"({"sweepRefused":0})", false, {}},
        {R"({"sweepRefused":"false"})", false, {}},
        {R"({"sweepBytes":1,"sweepBytes":1})", false, {}},
        {R"({} {})", false, {}},
        {R"({}x)", false, {}},
        {R"("{}")", false, {}},
        {R"({"countedAt":5})", false, {}},
    };
    for (const auto& c : cases) {
        auto r = decode_dry_run_report(c.text);
        EXPECT_EQ(r.has_value(), c.decodes) << c.text;
        // The report is compared only for cases meant to decode; in the others the expected value
        // is just a filler.
        if (r && c.decodes) {
            EXPECT_EQ(*r, c.expected) << c.text;
        }
    }
}

}  // namespace
