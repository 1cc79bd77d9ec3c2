// The Whisper large-v3-turbo engine on the offline recognizer. Only chunks
// planned around detected speech are decoded, one per call, and every
// segment passes a filter against filler and subtitle-credit phrases that lie
// mostly outside speech. Unlike Parakeet it reports the language.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "brund-support/env.h"
#include "norv-asr/asr_error.h"
#include "norv-asr/engine.h"
#include "norv-asr/model_check.h"
#include "norv-asr/offline_recognizer.h"
#include "norv-asr/silero_vad.h"

namespace norv {

inline constexpr std::string_view whisper_model_name = "Whisper large-v3-turbo";

// Makes the decode step of a recognizer bound to one language code (empty:
// detect the language).
using WhisperRecognizerFactory =
    std::function<std::expected<ChunkDecoder, AsrError>(const std::string& language)>;

// The one recognizer an engine keeps, with its language. A recognizer is
// bound to its language and weighs about a gigabyte, so only one is kept:
// calls for the kept language share it, and a call for another language
// waits, in the order the calls came, until no call decodes with the kept one
// before it replaces it. No recognizer is ever replaced under a running
// decode, and two never live side by side.
class RecognizerCache {
public:
    // A use of the kept recognizer; the recognizer stays in the slot, and is
    // not replaced, while any lease of it lives.
    class Lease {
    public:
        Lease(Lease&& other) noexcept
            : cache_(std::exchange(other.cache_, nullptr)), decode_(std::move(other.decode_)) {}
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        Lease& operator=(Lease&&) = delete;
        ~Lease();
        const ChunkDecoder& decode() const { return decode_; }

    private:
        friend class RecognizerCache;
        Lease(RecognizerCache* cache, ChunkDecoder decode) : cache_(cache), decode_(std::move(decode)) {}
        RecognizerCache* cache_;
        ChunkDecoder decode_;
    };

    // The recognizer for `language`, made by `create` when the slot holds
    // another language or none. A failed creation leaves the slot empty.
    std::expected<Lease, AsrError> acquire(const std::string& language,
                                           const WhisperRecognizerFactory& create);

private:
    void release();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<std::string> language_;  // guarded by mutex_; none: the slot is empty
    ChunkDecoder decode_;                  // guarded by mutex_
    int users_ = 0;                        // guarded by mutex_: leases alive
    std::uint64_t next_ticket_ = 0;        // guarded by mutex_
    std::uint64_t serving_ = 0;            // guarded by mutex_: the call whose turn it is
};

struct WhisperEngine {
    std::filesystem::path model_folder{};
    std::shared_ptr<SileroDetector> vad{};  // none: speech is found by energy; shared by the copies
    std::shared_ptr<RecognizerCache> cache = std::make_shared<RecognizerCache>();
    std::int32_t threads = 1;
    brund::Env env;                     // where the engine logs
    WhisperRecognizerFactory create{};  // empty: the recognizer of the model folder
    ModelLoadCheck* check = nullptr;    // the model's first load goes through it; null only with `create`
    // Where the recognizer's native calls are counted; `vad` carries its own gate.
    std::shared_ptr<SpeechShutdown> shutdown = std::make_shared<SpeechShutdown>();
};

// "turbo-encoder.int8.onnx", "turbo-decoder.int8.onnx" and "turbo-tokens.txt"
// of `model_folder` as a recognizer for `language`, loaded in this process:
// only for a model already checked.
std::expected<OfflineRecognizer, AsrError> whisper_recognizer_create(
    const std::filesystem::path& model_folder, const std::string& language, std::int32_t threads,
    std::shared_ptr<SpeechShutdown> shutdown);

// A whole track of 16 kHz samples; progress from 0.0 to 1.0 once per chunk,
// on the calling thread. Blocking.
std::expected<EngineTranscript, AsrError> whisper_transcribe(const WhisperEngine& engine,
                                                             std::span<const float> samples,
                                                             const std::optional<std::string>& language,
                                                             const std::function<void(float)>& progress);

// True when a segment is to be dropped: its text is empty, or it is one of
// the known filler or credit phrases and more than 40% of it lies outside
// speech (`outside_share` in 0..1).
bool hallucination_filter(std::string_view text, float outside_share);

// "de-DE", "de_DE" and "DE" give "de"; none, "", and "auto" in any case give none.
std::optional<std::string> normalize_language_code(const std::optional<std::string>& setting);

}  // namespace norv
