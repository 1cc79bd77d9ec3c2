// What the sound system offers outside a recording: the microphones for the
// audio settings, and what the session and the server allow, asked once at
// start. Each call uses one query connection of its own on the calling
// thread and closes it before it returns.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "brund-json/forward.h"
#include "brund-support/env.h"
#include "norv-audio/error.h"

namespace norv {

// One microphone. The settings store `name` as the preferred microphone;
// the microphone opener finds a device by its id or by its name.
struct InputDevice {
    std::string id;           // the source name
    std::string name;         // the source description (its name when it has none)
    bool is_default = false;  // the one a recording takes when the user chose none

    friend bool operator==(const InputDevice&, const InputDevice&) = default;
};

// Every source that is not a monitor, in the server's order. A failing
// connect or source list is the Backend kind; a failing server summary only
// means the default is chosen without the server's default source.
AudioResult<std::vector<InputDevice>> input_devices_list(const std::optional<std::string>& server);

// {"id":…,"name":…,"isDefault":…} each, as an array.
void write_input_devices(brund::json::Writer& writer, std::span<const InputDevice> devices);

struct AudioProbe {
    std::optional<std::string> session_type;  // "wayland", "x11" or the session's own word
    bool display = false;                     // a Wayland or X11 display is announced
    bool system_audio = false;                // the default output has a monitor to record
    bool process_loopback = false;            // single-application capture: never on Linux

    friend bool operator==(const AudioProbe&, const AudioProbe&) = default;
};

// Never fails: a sound server that cannot be asked leaves system_audio false.
// The session fields come from `env`'s XDG_SESSION_TYPE, WAYLAND_DISPLAY and
// DISPLAY.
AudioProbe audio_backend_probe(const brund::Env& env, const std::optional<std::string>& server);

}  // namespace norv
