// What build this is: the record `--build-info` prints, and the run variant
// that follows from the application identifier. Nothing here touches a
// window, a log or a data folder, so main may call it before anything else.
#pragma once

#include <cstdio>
#include <span>
#include <string>
#include <string_view>

namespace norv {

enum class RunVariant;  // state/app_state.h

// The identifier the program registers under; a CI or probe build has its
// own, ending in ".ci" or ".probe".
inline constexpr std::string_view app_identifier = "app.norv.desktop";

// Six texts, printed in this order.
struct BuildInfo {
    std::string version;
    std::string arch;
    std::string os;
    std::string identifier;
    std::string variant;  // to_text of run_variant_for_identifier(identifier)
    std::string voiceprint;

    friend bool operator==(const BuildInfo&, const BuildInfo&) = default;
};

// Probe when the identifier ends with ".probe", else Ci when it ends with
// ".ci", else Normal.
RunVariant run_variant_for_identifier(std::string_view identifier);

BuildInfo build_info_for_identifier(std::string_view identifier);
// This build's record, for app_identifier.
BuildInfo current_build_info();

// "version=…\narch=…\nos=…\nidentifier=…\nvariant=…\nvoiceprint=…\n".
std::string format_build_info(const BuildInfo& info);

// True when an argument (the program path left out) is exactly "--build-info".
bool build_info_requested(std::span<char* const> args);

// Writes the formatted current_build_info to `out` under its lock and
// flushes; the exit status: 0, or 1 when writing or flushing failed.
int write_build_info(std::FILE* out);

// Returns when `args` (the program path left out) do not ask for the build
// information; otherwise prints it on standard output and ends the process
// with write_build_info's status.
void handle_build_info_flag(std::span<char* const> args);

}  // namespace norv
