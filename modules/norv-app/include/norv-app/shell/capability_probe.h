// What this computer offers the program, probed once when the services
// start: the desktop session and the AI command-line programs installed.
// Every lookup that cannot be done counts as "not found"; nothing here fails.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "brund-support/env.h"
#include "norv-core/status_records.h"

namespace norv {

// XDG_SESSION_TYPE lower-cased when set, valid UTF-8 and not empty; else
// "wayland" when WAYLAND_DISPLAY is set, "x11" when DISPLAY is (either even
// when empty); else none.
std::optional<std::string> session_type(const brund::Env& env);

// The first file named `name` that is a regular file (links followed) with
// an execute bit this user may run, in PATH's folders, then under the home
// folder .local/bin, .claude/local, .npm-global/bin, .bun/bin, .volta/bin and
// .cargo/bin, then /usr/local/bin and /opt/homebrew/bin. Empty and relative
// PATH entries are left out: the working folder is not a place to find
// programs in.
std::optional<std::filesystem::path> locate_cli_program(const brund::Env& env, std::string_view name);

// What the start of the services knows before the probe.
struct CapabilityInputs {
    bool system_audio = false;  // the audio backend probe's answers
    bool process_loopback = false;
    bool screenshots = false;
    bool global_shortcuts = true;  // set later from the desktop session kind
};

// platform "linux", the session, the inputs, trayClick false, and whether
// claude, codex and ollama were found, looked up in that order.
Capabilities probe_ai_clis(const brund::Env& env, const CapabilityInputs& inputs);

}  // namespace norv
