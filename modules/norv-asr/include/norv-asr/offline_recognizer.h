// The layer the offline engines share over the sherpa-onnx offline
// recognizer: configuration texts, creating a recognizer, decoding chunks of
// 16 kHz samples in one call, and reading each chunk's JSON result.
#pragma once

#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "norv-asr/asr_error.h"
#include "norv-asr/speech_shutdown.h"

struct SherpaOnnxOfflineRecognizer;
struct SherpaOnnxOfflineRecognizerConfig;

namespace norv {

// One decoded chunk as the library describes it; absent keys stay empty.
struct RawResult {
    std::string text;
    std::string lang;
    std::vector<std::string> tokens;
    std::vector<float> timestamps;  // seconds from the chunk start, one per token
    std::vector<float> durations;   // seconds, one per token
    std::vector<float> ys_log_probs;
    std::vector<float> segment_timestamps;  // seconds from the chunk start
    std::vector<float> segment_durations;
    std::vector<std::string> segment_texts;
    friend bool operator==(const RawResult&, const RawResult&) = default;
};

// The NUL-terminated copies of every text a configuration record points to.
// Addresses stay valid while the list lives (a deque never moves its items).
class ConfigStrings {
public:
    const char* add(std::string text) { return strings_.emplace_back(std::move(text)).c_str(); }

private:
    std::deque<std::string> strings_;
};

// A copy of `text` kept in `strings`; a text with a NUL byte cannot be passed
// and is the could-not-be-loaded error "invalid string in model config".
std::expected<const char*, AsrError> config_cstring(std::string_view text, ConfigStrings& strings);
// The same for a path, which must also be UTF-8 ("non UTF-8 model path …").
std::expected<const char*, AsrError> config_path_cstring(const std::filesystem::path& path,
                                                         ConfigStrings& strings);

// A recognizer shared by its holders, destroyed once when the last lets go.
// Any thread may decode with it, several at once.
class OfflineRecognizer {
public:
    const SherpaOnnxOfflineRecognizer* native() const { return handle_.get(); }
    // The gate its decodes are counted at.
    SpeechShutdown& shutdown() const { return *shutdown_; }

private:
    friend std::expected<OfflineRecognizer, AsrError> offline_recognizer_create(
        SherpaOnnxOfflineRecognizerConfig& config, std::int32_t threads, ConfigStrings strings,
        std::string_view model_name, std::shared_ptr<SpeechShutdown> shutdown);
    OfflineRecognizer(std::shared_ptr<const SherpaOnnxOfflineRecognizer> handle,
                      std::shared_ptr<SpeechShutdown> shutdown)
        : handle_(std::move(handle)), shutdown_(std::move(shutdown)) {}
    std::shared_ptr<const SherpaOnnxOfflineRecognizer> handle_;
    std::shared_ptr<SpeechShutdown> shutdown_;
};

// Sets the fields every engine shares (cpu, greedy search, 4 active paths,
// at least one thread) and creates the recognizer; `strings` hold the
// record's texts and are released on return. A refused configuration is the
// could-not-be-loaded error naming `model_name`, the model's display name.
// Blocking; counted as a native call of `shutdown`, which the recognizer
// keeps for its decodes.
std::expected<OfflineRecognizer, AsrError> offline_recognizer_create(
    SherpaOnnxOfflineRecognizerConfig& config, std::int32_t threads, ConfigStrings strings,
    std::string_view model_name, std::shared_ptr<SpeechShutdown> shutdown);

// One result per chunk, in chunk order; several chunks go to the library in
// one call so that it may batch them. Each chunk holds fewer than 2^31
// samples. Blocking; fails with the cancelled error once the recognizer's
// gate has closed.
std::expected<std::vector<RawResult>, AsrError> offline_decode(
    const OfflineRecognizer& recognizer, std::span<const std::span<const float>> chunks);

// The engines' decode step, so that planning and assembly can be fed with
// raw results in tests.
using ChunkDecoder = std::function<std::expected<std::vector<RawResult>, AsrError>(
    std::span<const std::span<const float>> chunks)>;
ChunkDecoder recognizer_decoder(OfflineRecognizer recognizer);

// Reads a result object: "text" is required, keys outside the nine of
// RawResult are skipped, a key given twice and anything but white space after
// the object fail. The error is the parser's message.
std::expected<RawResult, std::string> raw_result_parse(std::string_view json);

// The same leniently: every field may be missing or null, and the record
// may also be an array of its values in field order (missing trailing ones
// left empty). Duplicates and trailing text still fail.
std::expected<RawResult, std::string> raw_result_from_text(std::string_view json);

// A stream's JSON as the library hands it out: null is an empty result;
// invalid UTF-8 is replaced before parsing; a parse failure is the internal
// error "unexpected sherpa-onnx result: …".
std::expected<RawResult, AsrError> raw_result_from_json_text(const char* json);

// The decode step's reading of a stream's result: none (no result text) is
// an empty result; every field may be missing, but a null or a value of
// another kind, a key given twice or trailing text fail as the internal error
// "unexpected sherpa-onnx result: …" with the parser's message. Invalid UTF-8
// is replaced first.
std::expected<RawResult, AsrError> decode_recognizer_result(const char* json);

// The strict reading: no result text is the internal error "missing
// sherpa-onnx result", anything raw_result_parse refuses "invalid sherpa-onnx
// result".
std::expected<RawResult, AsrError> read_checked_result(const char* json);

}  // namespace norv
