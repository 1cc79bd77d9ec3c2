/*
 * Checks table-driven how source_entry_make turns one source's raw fields into a SourceEntry: each
 * row's inputs go through it, render() flattens the result to one string, and that is compared
 * with the row's expected text.
 */
#include "norv-audio/pulse.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "brund-test/case_name.h"
#include "pulse_internal.h"

namespace norv {
namespace {

// Marks a source that monitors no sink. Zero cannot serve for this, as it is a real sink index:
// the "speakers_tap" row passes 0 and expects a monitor.
constexpr std::uint32_t no_sink = 0xFFFFFFFFu;

// The inputs are raw pointers so that a row can pass nullptr, which a std::string could not hold.
struct SourceCase {
    const char* name;
    const char* description;
    std::uint32_t monitor_of_sink;
    const char* device_bus;
    // name | description | monitor | bluetooth
    std::string expected;

    friend std::ostream& operator<<(std::ostream& out, const SourceCase& c) { return out << c.expected; }
};

std::string render(const SourceEntry& entry) {
    return entry.name + "|" + entry.description + "|" + (entry.is_monitor ? "monitor" : "-") + "|" +
           (entry.is_bluetooth ? "bluetooth" : "-");
}

class SourceEntryMake : public testing::TestWithParam<SourceCase> {};

TEST_P(SourceEntryMake, TakesTheReplyApart) {
    const auto& c = GetParam();
    // Rate and channels are the same for every row and differ from each other, so swapping them
    // would fail the checks below.
    const auto entry = source_entry_make(c.name, c.description, c.monitor_of_sink, c.device_bus, 44100, 2);
    EXPECT_EQ(render(entry), c.expected);
    EXPECT_EQ(entry.rate, 44100u);
    EXPECT_EQ(entry.channels, 2u);
}

// A null description falls back to the name, but a null name stays empty. Bluetooth needs either
// the exact, case-sensitive bus "bluetooth" or a name starting with "bluez_", underscore included;
// the prefix wins even over bus "usb".
INSTANTIATE_TEST_SUITE_P(
    Cases, SourceEntryMake,
    testing::Values(SourceCase{"alsa_input.pci-0000_00_1f.3", "Built-in Audio", no_sink, "pci",
                               "alsa_input.pci-0000_00_1f.3|Built-in Audio|-|-"},
                    SourceCase{"mic", nullptr, no_sink, nullptr, "mic|mic|-|-"},
                    SourceCase{nullptr, nullptr, no_sink, nullptr, "||-|-"},
                    SourceCase{nullptr, "Headset", no_sink, "bluetooth", "|Headset|-|bluetooth"},
                    SourceCase{"bluez_source.00_1B_66.a2dp", "Headset", no_sink, nullptr,
                               "bluez_source.00_1B_66.a2dp|Headset|-|bluetooth"},
                    SourceCase{"bluez_", "d", no_sink, "usb", "bluez_|d|-|bluetooth"},
                    SourceCase{"bluez", "d", no_sink, nullptr, "bluez|d|-|-"},
                    SourceCase{"bluez", "d", no_sink, "bluetooth", "bluez|d|-|bluetooth"},
                    SourceCase{"BLUEZ_source", "d", no_sink, nullptr, "BLUEZ_source|d|-|-"},
                    SourceCase{"hs", "d", no_sink, "Bluetooth", "hs|d|-|-"},
                    SourceCase{"hs", "d", no_sink, "bluetooth2", "hs|d|-|-"},
                    SourceCase{"hs", "d", no_sink, "", "hs|d|-|-"},
                    SourceCase{"speakers_tap", "Monitor of Speakers", 0, nullptr,
                               "speakers_tap|Monitor of Speakers|monitor|-"},
                    SourceCase{"bluez_sink.x.monitor", "Monitor", 7, "bluetooth",
                               "bluez_sink.x.monitor|Monitor|monitor|bluetooth"}),
    brund::test::CaseName{});

}  // namespace
}  // namespace norv
