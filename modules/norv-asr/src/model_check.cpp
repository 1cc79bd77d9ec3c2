#include "norv-asr/model_check.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include "sherpa_c_api.h"

namespace norv {
namespace {

constexpr auto check_time_limit = std::chrono::seconds(60);

const char* kind_name(ModelKind kind) {
    switch (kind) {
        case ModelKind::SileroVad:
            return "silero-vad";
    }
    return "";
}

bool load_silero_vad(const char* path) {
    SherpaOnnxVadModelConfig config{};
    config.silero_vad.model = path;
    config.silero_vad.threshold = 0.5F;
    config.silero_vad.min_silence_duration = 0.5F;
    config.silero_vad.min_speech_duration = 0.25F;
    config.silero_vad.window_size = 512;
    config.silero_vad.max_speech_duration = 20.0F;
    config.sample_rate = 16000;
    config.num_threads = 1;
    config.provider = "cpu";
    const SherpaOnnxVoiceActivityDetector* detector = SherpaOnnxCreateVoiceActivityDetector(&config, 1.0F);
    if (detector == nullptr) {
        return false;
    }
    SherpaOnnxDestroyVoiceActivityDetector(detector);
    return true;
}

}  // namespace

ModelLoadCheck::ModelLoadCheck(brund::Env env, std::filesystem::path program)
    : env_(std::move(env)), program_(std::move(program)) {}

std::expected<void, AsrError> ModelLoadCheck::check(ModelKind kind, const std::filesystem::path& model,
                                                    std::string_view model_name) {
    const auto failed = [&] { return std::unexpected(AsrError::model_load(std::string(model_name))); };
    struct stat metadata {};
    if (::stat(model.c_str(), &metadata) != 0) {
        return std::unexpected(AsrError::model_missing(std::string(model_name)));
    }
    const std::string identity =
        fmt::format("{}:{}:{}:{}:{}:{}", kind_name(kind), metadata.st_dev, metadata.st_ino, metadata.st_size,
                    metadata.st_mtim.tv_sec, metadata.st_mtim.tv_nsec);

    // One check at a time: the checks of one file would otherwise race to
    // load it twice, and they are rare (once per file for the process).
    std::lock_guard lock(mutex_);
    if (auto known = loaded_.find(identity); known != loaded_.end()) {
        return known->second ? std::expected<void, AsrError>() : failed();
    }
    brund::SpawnOptions options;
    options.program = program_.string();
    options.arguments = {kind_name(kind), model.string()};
    options.environment = env_.environment_entries();
    // The library's own complaint about the file would only repeat ours.
    options.output = brund::Stdio::null();
    options.error_output = brund::Stdio::null();
    auto child = env_.spawn(options);
    if (!child) {
        // Not knowing is not a verdict on the file: nothing is remembered.
        return failed();
    }
    auto status = child->wait_for(check_time_limit);
    if (!status || !status->has_value()) {
        (void)child->kill(SIGKILL);
        (void)child->wait();
        return failed();
    }
    const bool ok = (*status)->success();
    loaded_.emplace(identity, ok);
    return ok ? std::expected<void, AsrError>() : failed();
}

int model_check_main(int argc, char** argv) {
    if (argc != 3) {
        return 2;
    }
    const std::string_view kind = argv[1];
    if (kind == kind_name(ModelKind::SileroVad)) {
        return load_silero_vad(argv[2]) ? 0 : 3;
    }
    return 2;
}

}  // namespace norv
