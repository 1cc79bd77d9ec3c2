/*
 * Lists input devices and probes system audio on a private sound server, in one suite with a
 * microphone and in one without. Some tests change the server's devices or its defaults, then ask
 * again and compare. Those that alter it load or unload modules to restore the setup at the end,
 * so whatever uses the server next finds its usual devices.
 */
#include "norv-audio/input_devices.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pulse_daemon.h"

namespace norv {
namespace {

using test::PulseDaemon;

// One line per device, such as "bluez_source.headset | Same", so a failed comparison shows the
// whole list.
std::vector<std::string> render(const std::vector<InputDevice>& devices) {
    std::vector<std::string> lines;
    for (const auto& device : devices) {
        lines.push_back(device.id + " | " + device.name + (device.is_default ? " | default" : ""));
    }
    return lines;
}

class InputDevicesOnServer : public test::PulseDaemonSuite<> {};

TEST_F(InputDevicesOnServer, ListTheMicrophonesAndMarkTheOneARecordingTakes) {
    auto devices = input_devices_list(server());
    ASSERT_TRUE(devices) << devices.error().message();
    // The test output's monitor is a source too, yet it is not listed.
    ASSERT_EQ(devices->size(), 1u);
    EXPECT_EQ((*devices)[0].id, PulseDaemon::microphone);
    EXPECT_TRUE((*devices)[0].is_default);
}

TEST_F(InputDevicesOnServer, AWiredMicrophoneIsTheDefaultOverABluetoothHeadsetTheServerPrefers) {
    const std::string fifo = "file=" + (daemon().folder() / "headset.fifo").string();
    // Both new sources get the description "Same", so the id has to tell them apart.
    auto headset = daemon().load_module({"module-pipe-source", "source_name=bluez_source.headset", fifo,
                                         "source_properties=device.description=Same"});
    ASSERT_TRUE(headset) << headset.error();
    auto usb =
        daemon().load_module({"module-null-source", "source_name=alsa_input.usb-desk", "description=Same"});
    ASSERT_TRUE(usb) << usb.error();
    ASSERT_TRUE(daemon().pactl({"set-default-source", "bluez_source.headset"}));

    auto devices = input_devices_list(server());
    ASSERT_TRUE(devices) << devices.error().message();
    ASSERT_FALSE(devices->empty());
    // The test does not set this microphone's name, so it is read from the list; index 0 relies on
    // the order checked next.
    const std::string mic_name = (*devices)[0].name;
    EXPECT_EQ(render(*devices),
              (std::vector<std::string>{"norv_test_mic | " + mic_name, "bluez_source.headset | Same",
                                        "alsa_input.usb-desk | Same | default"}));

    // The default is moved off the headset before its source is unloaded.
    EXPECT_TRUE(daemon().pactl({"set-default-source", std::string(PulseDaemon::microphone)}));
    EXPECT_TRUE(daemon().unload_module(*usb));
    EXPECT_TRUE(daemon().unload_module(*headset));
}

TEST_F(InputDevicesOnServer, ProbeFindsTheSystemAudioAndNeverSingleApplicationCapture) {
    const AudioProbe probe = audio_backend_probe(brund::Env::for_test({{"DISPLAY", ":9"}}), server());
    EXPECT_EQ(probe, (AudioProbe{"x11", true, true, false}));
}

class InputDevicesWithoutMicrophone : public test::PulseDaemonSuite<false> {};

TEST_F(InputDevicesWithoutMicrophone, OnlyMonitorsListNothing) {
    auto devices = input_devices_list(server());
    ASSERT_TRUE(devices) << devices.error().message();
    EXPECT_TRUE(devices->empty());
}

TEST_F(InputDevicesWithoutMicrophone, NoOutputDeviceMeansNoSystemAudio) {
    // Taking away the test sink must turn system audio off; loading one again and making it the
    // default must bring it back.
    ASSERT_TRUE(daemon().pactl({"unload-module", "module-null-sink"}));
    EXPECT_FALSE(audio_backend_probe(brund::Env::for_test(), server()).system_audio);
    EXPECT_TRUE(daemon().load_module({"module-null-sink", "sink_name=" + std::string(PulseDaemon::sink)}));
    EXPECT_TRUE(daemon().pactl({"set-default-sink", std::string(PulseDaemon::sink)}));
    EXPECT_TRUE(audio_backend_probe(brund::Env::for_test(), server()).system_audio);
}

}  // namespace
}  // namespace norv
