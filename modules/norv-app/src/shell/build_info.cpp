/*
 * Derives a build variant from the app identifier and prints it with the other build facts as one
 * key=value line each. The flag handler ends the process through std::exit, which doesn't destroy
 * the caller's local objects, so it belongs before any setup that needs unwinding.
 */
#include "norv-app/shell/build_info.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>

#include "norv-app/state/app_state.h"

namespace norv {

RunVariant run_variant_for_identifier(std::string_view identifier) {
    // The longer suffix first: "x.ci.probe" is a probe build.
    if (identifier.ends_with(".probe")) return RunVariant::Probe;
    if (identifier.ends_with(".ci")) return RunVariant::Ci;
    return RunVariant::Normal;
}

BuildInfo build_info_for_identifier(std::string_view identifier) {
    return {
        .version = NORV_VERSION,
        .arch = "x86_64",
        .os = "linux",
        .identifier = std::string(identifier),
        .variant = std::string(to_text(run_variant_for_identifier(identifier))),
        .voiceprint = "sherpa-192",
    };
}

BuildInfo current_build_info() {
    return build_info_for_identifier(app_identifier);
}

std::string format_build_info(const BuildInfo& info) {
    return fmt::format("version={}\narch={}\nos={}\nidentifier={}\nvariant={}\nvoiceprint={}\n", info.version,
                       info.arch, info.os, info.identifier, info.variant, info.voiceprint);
}

bool build_info_requested(std::span<char* const> args) {
    return std::ranges::any_of(args, [](const char* arg) { return std::string_view(arg) == "--build-info"; });
}

// The stream lock is held across write and flush so no other thread's output lands between them;
// stdio's lock is recursive, so the calls inside don't block. The flush counts too, because a full
// disk may show only then. The result is an exit code: 0 or 1.
int write_build_info(std::FILE* out) {
    const std::string text = format_build_info(current_build_info());
    ::flockfile(out);
    const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    const bool flushed = std::fflush(out) == 0;
    ::funlockfile(out);
    return written && flushed ? 0 : 1;
}

void handle_build_info_flag(std::span<char* const> args) {
    if (!build_info_requested(args)) return;
    std::exit(write_build_info(stdout));
}

}  // namespace norv
