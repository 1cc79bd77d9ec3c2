// The command line that starts norv itself with one argument, for the user to
// bind to a shortcut in the desktop's own settings.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "brund-support/env.h"

namespace norv {

// The text as one word of a POSIX shell line: unchanged when it holds only
// characters no shell treats specially, else in single quotes (an inner
// single quote closes, escapes and reopens them).
std::string shell_word(std::string_view text);

// The line for an executable (absent when it could not be found) and a
// PATH value (absent when unset): the bare file stem when the executable's
// folder is on PATH, else the quoted full path; "norv" without executable.
std::string launch_command_for(const std::optional<std::filesystem::path>& executable,
                               std::optional<std::string_view> path_variable, std::string_view argument);

// The line for the executable this process registers for itself (the
// AppImage file when it runs from one).
std::string own_launch_command(const brund::Env& env, std::string_view argument);

}  // namespace norv
