/*
 * Finds out whether a model can be loaded by having a second program load it, so a model that
 * crashes or hangs the speech library takes down only that process. ModelLoadCheck::check derives
 * an identity from file metadata, looks it up in loaded_, and on a miss spawns the program and
 * turns its exit status into a verdict. model_check_main is the body of that program and picks a
 * loader by the kind string in its arguments. Both sides take these strings from kind_name.
 */
#include "norv-asr/model_check.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include "norv-asr/live_session.h"
#include "norv-asr/parakeet.h"
#include "norv-asr/whisper.h"
#include "sherpa_c_api.h"
#include "sherpa_speaker_api.h"

namespace norv {
namespace {

// Callers queue on mutex_ while a check runs, so one hanging model can hold up the other checks
// for this long.
constexpr auto check_time_limit = std::chrono::seconds(60);

// These strings go to the check program as its first argument and are compared there, so both
// programs must be built with the same ones. They also open each identity, which keeps verdicts on
// one file under two kinds apart. There is no default case, so a compiler that warns on unhandled
// enumerators points out a new kind.
const char* kind_name(ModelKind kind) {
    switch (kind) {
        case ModelKind::SileroVad:
            return "silero-vad";
        case ModelKind::PyannoteSegmentation:
            return "pyannote-segmentation";
        case ModelKind::SpeakerEmbedding:
            return "speaker-embedding";
        case ModelKind::Parakeet:
            return "parakeet";
        case ModelKind::Whisper:
            return "whisper";
        case ModelKind::StreamingTransducer:
            return "streaming-transducer";
    }
    return "";
}

// Device and inode tell which file it is, size and modification time its state. The path is not
// included: a rename on the same file system keeps the verdict, while an overwrite in place
// normally changes the time and so leads to a new check.
std::string file_identity(const struct stat& metadata) {
    return fmt::format("{}:{}:{}:{}:{}", metadata.st_dev, metadata.st_ino, metadata.st_size,
                       metadata.st_mtim.tv_sec, metadata.st_mtim.tv_nsec);
}

// Creating the detector is the whole test; no audio is run here. The config starts zeroed, so
// fields not set below stay zero or null. A window of 512 samples at 16000 Hz is 32 ms.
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

// A model's shape or metadata can also be wrong in ways only running it
// shows, so the speaker models each compute once, on a second of silence.
constexpr std::size_t silence_samples = 16000;

// The config holds the pointer, not a copy of the text, so path must stay valid as long as the
// config is in use.
SherpaOnnxSpeakerEmbeddingExtractorConfig embedding_config(const char* path) {
    return {.model = path, .num_threads = 1, .debug = 0, .provider = "cpu"};
}

bool load_speaker_embedding(const char* path) {
    const SherpaOnnxSpeakerEmbeddingExtractorConfig config = embedding_config(path);
    const SherpaOnnxSpeakerEmbeddingExtractor* extractor = SherpaOnnxCreateSpeakerEmbeddingExtractor(&config);
    if (extractor == nullptr) {
        return false;
    }
    const std::vector<float> silence(silence_samples, 0.0F);
    // Results gather in ok instead of returning early, so that the extractor and a stream that was
    // created are destroyed whatever fails.
    bool ok = SherpaOnnxSpeakerEmbeddingExtractorDim(extractor) > 0;
    const SherpaOnnxOnlineStream* stream = SherpaOnnxSpeakerEmbeddingExtractorCreateStream(extractor);
    ok = ok && stream != nullptr;
    if (ok) {
        SherpaOnnxOnlineStreamAcceptWaveform(stream, 16000, silence.data(),
                                             static_cast<std::int32_t>(silence.size()));
        // Has to come before the readiness question: it tells the stream that no more samples
        // follow, so that what it has buffered can be processed.
        SherpaOnnxOnlineStreamInputFinished(stream);
        // An extractor that does not report ready is not asked to compute; the embedding stays
        // null and the model counts as failed.
        const float* embedding = SherpaOnnxSpeakerEmbeddingExtractorIsReady(extractor, stream) == 1
                                     ? SherpaOnnxSpeakerEmbeddingExtractorComputeEmbedding(extractor, stream)
                                     : nullptr;
        ok = embedding != nullptr;
        if (embedding != nullptr) {
            SherpaOnnxSpeakerEmbeddingExtractorDestroyEmbedding(embedding);
        }
    }
    if (stream != nullptr) {
        SherpaOnnxDestroyOnlineStream(stream);
    }
    SherpaOnnxDestroySpeakerEmbeddingExtractor(extractor);
    return ok;
}

// The library loads a segmentation model only inside a whole diarization,
// which needs its embedding model too.
bool load_pyannote_segmentation(const char* path, const char* embedding) {
    SherpaOnnxOfflineSpeakerDiarizationConfig config{};
    config.segmentation.pyannote.model = path;
    config.segmentation.pyannote.window_shift_ratio = 0.5F;
    config.segmentation.num_threads = 1;
    config.segmentation.provider = "cpu";
    config.embedding = embedding_config(embedding);
    // With -1 the number of speakers is left open and the threshold decides how clusters are
    // formed; a positive count would take its place.
    config.clustering.num_clusters = -1;
    config.clustering.threshold = 0.7F;
    config.min_duration_on = 0.75F;
    config.min_duration_off = 0.5F;
    const SherpaOnnxOfflineSpeakerDiarization* diarization =
        SherpaOnnxCreateOfflineSpeakerDiarization(&config);
    if (diarization == nullptr) {
        return false;
    }
    const std::vector<float> silence(silence_samples, 0.0F);
    const SherpaOnnxOfflineSpeakerDiarizationResult* result = SherpaOnnxOfflineSpeakerDiarizationProcess(
        diarization, silence.data(), static_cast<std::int32_t>(silence.size()));
    if (result != nullptr) {
        SherpaOnnxOfflineSpeakerDiarizationDestroyResult(result);
    }
    SherpaOnnxDestroyOfflineSpeakerDiarization(diarization);
    // A result without any segments is still a success, which silence may well give; only a null
    // result fails.
    return result != nullptr;
}

}  // namespace

// Follows the link to the running executable and names a file in the same folder: /opt/app/norv
// gives /opt/app/norv-model-check. If the link cannot be read, the bare name is left, which is a
// relative path.
std::filesystem::path model_check_program() {
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    return (error ? std::filesystem::path() : self.parent_path()) / "norv-model-check";
}

ModelLoadCheck::ModelLoadCheck(brund::Env env, std::filesystem::path program)
    : env_(std::move(env)), program_(std::move(program)) {}

// Tells two failures apart: model_missing when the model itself cannot be examined, model_load for
// the rest, a missing companion included. The identity is built before the lock is taken; the
// lookup, the run and the store happen under it.
std::expected<void, AsrError> ModelLoadCheck::check(ModelKind kind, const std::filesystem::path& model,
                                                    std::string_view model_name,
                                                    const std::filesystem::path& companion) {
    const auto failed = [&] { return std::unexpected(AsrError::model_load(std::string(model_name))); };
    struct stat metadata {};
    if (::stat(model.c_str(), &metadata) != 0) {
        return std::unexpected(AsrError::model_missing(std::string(model_name)));
    }
    std::string identity = fmt::format("{}:{}", kind_name(kind), file_identity(metadata));
    // The verdict holds for the pair: a changed embedding model means a new check of the same
    // segmentation model.
    if (!companion.empty()) {
        struct stat companion_metadata {};
        if (::stat(companion.c_str(), &companion_metadata) != 0) {
            return failed();
        }
        // Appended in two steps: GCC 12 at -O3 warns falsely about '"+" + string'.
        identity += '+';
        identity += file_identity(companion_metadata);
    }
    // Overwriting a file leaves the folder's own modification time alone, so the metadata taken
    // above would miss the change.
    if (S_ISDIR(metadata.st_mode)) {
        // A model folder is the files in it: one replaced in place is a new model.
        std::vector<std::filesystem::path> files;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(model, error)) {
            files.push_back(entry.path());
        }
        // directory_iterator promises no order; unsorted, the same folder could give two
        // identities and be checked twice.
        std::ranges::sort(files);
        for (const auto& file : files) {
            struct stat file_metadata {};
            if (::stat(file.c_str(), &file_metadata) == 0) {
                identity += fmt::format("|{}:{}", file.filename().string(), file_identity(file_metadata));
            }
        }
    }

    // One check at a time: the checks of one file would otherwise race to
    // load it twice, and they are rare (once per file for the process).
    std::lock_guard lock(mutex_);
    // Bad verdicts are remembered as well: a model that failed once fails at once until its
    // identity changes.
    if (auto known = loaded_.find(identity); known != loaded_.end()) {
        return known->second ? std::expected<void, AsrError>() : failed();
    }
    brund::SpawnOptions options;
    options.program = program_.string();
    // The child finds these from argv[1] on, so its argc is 3, or 4 with a companion, as
    // model_check_main requires.
    options.arguments = {kind_name(kind), model.string()};
    if (!companion.empty()) {
        options.arguments.push_back(companion.string());
    }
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
    // Without an exit status there is no verdict. The child is killed, then waited for so that no
    // zombie stays behind; loaded_ is left as it was, and the next call tries again.
    if (!status || !status->has_value()) {
        (void)child->kill(SIGKILL);
        (void)child->wait();
        return failed();
    }
    // A child that ended in time gives a verdict either way, and both kinds are stored.
    const bool ok = (*status)->success();
    loaded_.emplace(identity, ok);
    return ok ? std::expected<void, AsrError>() : failed();
}

// Exit code 0 means the model loaded, 3 that it did not, 2 that the arguments fit no kind. Silero
// VAD or speaker embedding with a companion, and pyannote without one, match no branch and reach
// the final 2.
int model_check_main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        return 2;
    }
    const std::string_view kind = argv[1];
    const bool with_companion = argc == 4;
    if (kind == kind_name(ModelKind::SileroVad) && !with_companion) {
        return load_silero_vad(argv[2]) ? 0 : 3;
    }
    if (kind == kind_name(ModelKind::SpeakerEmbedding) && !with_companion) {
        return load_speaker_embedding(argv[2]) ? 0 : 3;
    }
    if (kind == kind_name(ModelKind::PyannoteSegmentation) && with_companion) {
        return load_pyannote_segmentation(argv[2], argv[3]) ? 0 : 3;
    }
    // The check program is a process of its own that never shuts down early.
    auto shutdown = std::make_shared<SpeechShutdown>();
    if (kind == kind_name(ModelKind::Parakeet)) {
        return parakeet_recognizer_create(argv[2], 1, shutdown).has_value() ? 0 : 3;
    }
    if (kind == kind_name(ModelKind::Whisper)) {
        // Automatic detection: the configuration that reads the most of the model.
        return whisper_recognizer_create(argv[2], "", 1, shutdown).has_value() ? 0 : 3;
    }
    if (kind == kind_name(ModelKind::StreamingTransducer)) {
        return create_streaming_recognizer(argv[2], "streaming", *shutdown).has_value() ? 0 : 3;
    }
    return 2;
}

}  // namespace norv
