// System programs the tests make their fixtures with (tar, bzip2, ffmpeg,
// espeak-ng, …), run through brund::spawn.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "brund-support/spawn.h"

namespace brund::test {

struct ProgramOptions {
    // Empty keeps this process's working folder.
    std::filesystem::path working_folder{};
    brund::Stdio input = brund::Stdio::null();
    brund::Stdio output = brund::Stdio::inherit();
    // The program is looked up in this PATH. The default keeps the system's
    // programs and their messages the same wherever the tests run.
    std::vector<std::string> environment = {"PATH=/usr/bin:/bin", "LC_ALL=C"};
};

// Starts `command`: the program's name, then its arguments.
std::expected<brund::Child, brund::SpawnError> start_program(const std::vector<std::string>& command,
                                                             const ProgramOptions& options = {});

// Runs `command` to its end. Nothing when it exited with code 0, else what
// went wrong: "tar exited with code 2", "could not start tar: …".
std::expected<void, std::string> run_program(const std::vector<std::string>& command,
                                             const ProgramOptions& options = {});

// Packs with tar and bzip2 into `archive` (a name ending in .tar.bz2, taken
// in `folder` when relative): tar is given `tar_arguments` (its options and
// the members) in `folder`.
std::expected<void, std::string> make_tar_bz2(const std::filesystem::path& folder,
                                              const std::vector<std::string>& tar_arguments,
                                              const std::filesystem::path& archive);

}  // namespace brund::test
