#include "norv-app/injection/wtype_injector.h"

#include <string>

#include "brund-support/fd_io.h"
#include "brund-support/spawn.h"
#include "brund-support/text.h"

namespace norv {
namespace {

// wtype's errors are a line or two; a program that writes on beyond this is
// still read to its end, so it never blocks on a full pipe.
constexpr std::size_t kept_error_bytes = 64 * 1024;

std::string read_error_output(brund::UniqueFd& fd) {
    std::string kept;
    char buffer[4096];
    while (fd) {
        const ssize_t n = brund::read_some(fd.get(), buffer, sizeof buffer);
        if (n <= 0) break;
        const std::size_t room = kept_error_bytes - std::min(kept.size(), kept_error_bytes);
        kept.append(buffer, std::min(static_cast<std::size_t>(n), room));
    }
    return kept;
}

}  // namespace

WtypeInjector::WtypeInjector(std::filesystem::path program, brund::Env env)
    : program_(std::move(program)), env_(std::move(env)) {}

std::expected<void, InjectError> WtypeInjector::type_chunk(InjectionContext&, std::string_view text) {
    return wtype_type_text(text);
}

std::expected<void, InjectError> WtypeInjector::type_final(InjectionContext&, std::string_view text) {
    return wtype_type_text(text);
}

std::expected<void, InjectError> WtypeInjector::wtype_type_text(std::string_view text) const {
    brund::SpawnOptions options;
    options.program = program_.string();
    // "--" first, so a text that begins with "-" is typed, not read as an option.
    options.arguments = {"--", std::string(text)};
    options.environment = env_.environment_entries();
    options.input = brund::Stdio::null();
    options.output = brund::Stdio::null();
    options.error_output = brund::Stdio::pipe();
    auto started = env_.spawn(options);
    if (!started)
        return std::unexpected(
            InjectError{InjectError::Kind::Failed, "wtype: " + started.error().io.display_text()});
    brund::Child child = std::move(*started);
    const std::string errors = read_error_output(child.error_output());
    auto status = child.wait();
    if (status && status->success()) return {};
    return std::unexpected(InjectError{InjectError::Kind::TypingFailed,
                                       "wtype: " + std::string(brund::trim(brund::to_valid_utf8(errors)))});
}

}  // namespace norv
