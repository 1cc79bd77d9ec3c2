/*
 * Checks how the audio probe reads the session out of environment variables, how a device list
 * turns into JSON, and what listing gives when no server answers. The probe and the listing both
 * go to `nowhere`, a socket path, so the results do not depend on the machine's own sound server.
 * The probe cases share one test body and come from a table.
 */
#include "norv-audio/input_devices.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "brund-json/json.h"
#include "brund-test/case_name.h"

namespace norv {
namespace {

// No server can answer here, so only the session's side is probed.
const std::optional<std::string> nowhere = "unix:/nonexistent/norv-test/native";

struct ProbeCase {
    std::string label;
    brund::Env::Variables variables;
    std::optional<std::string> session_type;
    bool display;

    // Lets GoogleTest print a failing case by its label instead of as raw bytes.
    friend std::ostream& operator<<(std::ostream& out, const ProbeCase& c) { return out << c.label; }
};

class AudioBackendProbeSession : public testing::TestWithParam<ProbeCase> {};

TEST_P(AudioBackendProbeSession, ComesFromTheEnvironment) {
    const auto& c = GetParam();
    const AudioProbe probe = audio_backend_probe(brund::Env::for_test(c.variables), nowhere);
    EXPECT_EQ(probe.session_type, c.session_type);
    EXPECT_EQ(probe.display, c.display);
    // Without a server there is no output to record, so both capture flags stay false whatever the
    // session variables say.
    EXPECT_FALSE(probe.system_audio);
    EXPECT_FALSE(probe.process_loopback);
}

// A session type that is non-empty and valid UTF-8 is taken as it is. Otherwise a set
// WAYLAND_DISPLAY gives "wayland", then a set DISPLAY gives "x11", even when the value is empty.
// The display flag follows those two variables alone, so "tty" without either has none.
INSTANTIATE_TEST_SUITE_P(
    Cases, AudioBackendProbeSession,
    testing::Values(
        ProbeCase{"nothing", {}, std::nullopt, false},
        ProbeCase{"session type alone", {{"XDG_SESSION_TYPE", "tty"}}, "tty", false},
        ProbeCase{"session type wins",
                  {{"XDG_SESSION_TYPE", "x11"}, {"WAYLAND_DISPLAY", "wayland-0"}},
                  "x11",
                  true},
        ProbeCase{
            "empty session type", {{"XDG_SESSION_TYPE", ""}, {"WAYLAND_DISPLAY", "w"}}, "wayland", true},
        ProbeCase{"session type not UTF-8", {{"XDG_SESSION_TYPE", "\xff"}, {"DISPLAY", ":0"}}, "x11", true},
        ProbeCase{"empty wayland display counts", {{"WAYLAND_DISPLAY", ""}}, "wayland", true},
        ProbeCase{"wayland before x11", {{"WAYLAND_DISPLAY", "w"}, {"DISPLAY", ":0"}}, "wayland", true},
        ProbeCase{"x11 alone", {{"DISPLAY", ":1"}}, "x11", true},
        ProbeCase{"empty display counts", {{"DISPLAY", ""}}, "x11", true}),
    brund::test::CaseName{});

TEST(InputDevices, AreWrittenForTheFrontEndInTheirOrder) {
    // The quotes inside the first name must come out escaped, or the array would not parse.
    const std::vector<InputDevice> devices = {{"alsa_input.pci", "Built-in \"Mic\"", true},
                                              {"usb_mic", "Desk Mic", false}};
    std::string text;
    brund::json::Writer writer(text);
    write_input_devices(writer, devices);
    EXPECT_EQ(text, R"([{"id":"alsa_input.pci","name":"Built-in \"Mic\"","isDefault":true},)"
                    R"({"id":"usb_mic","name":"Desk Mic","isDefault":false}])");
}

TEST(InputDevices, ListWithoutAServerIsABackendError) {
    auto devices = input_devices_list(nowhere);
    ASSERT_FALSE(devices);
    EXPECT_EQ(devices.error().kind(), AudioError::Kind::Backend);
    EXPECT_TRUE(devices.error().detail().starts_with("cannot connect to the audio server"))
        << devices.error().message();
}

}  // namespace
}  // namespace norv
