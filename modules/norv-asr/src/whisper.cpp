/*
 * Transcribes speech with Whisper by cutting the samples into chunks at silence, decoding each
 * chunk and shifting its segments onto the time line of the whole recording. The cache holds one
 * recognizer for one language; a lease keeps it in place while a call decodes, and calls are
 * admitted in ticket order. The speech spans serve twice: they guide the cuts, and they show how
 * much of a segment lies outside speech, which decides whether a listed phrase is dropped as a
 * hallucination.
 */
#include "norv-asr/whisper.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <map>
#include <vector>

#include "brund-support/text.h"
#include "brund-support/try.h"
#include "norv-asr/chunking.h"
#include "norv-asr/silero_vad.h"
#include "sherpa_offline_api.h"
#include "speech_rate.h"

namespace norv {
namespace {

constexpr ChunkPlan whisper_chunk_plan{28000, 1200, 250};
// The share must be strictly above this: a listed phrase of 1000 ms with 500 ms in speech gives
// 0.5 and goes, one with 700 ms in speech gives 0.3 and stays.
constexpr float outside_share_limit = 0.4F;

// Compared with the whole text after lower-casing and strip_ends, so an entry must be lower case
// and must not begin or end with anything from strip_set.
constexpr std::array<std::string_view, 38> hallucination_phrases = {
    // English
    "you", "thank you", "thank you so much", "thank you very much", "thanks", "thanks for watching",
    "thank you for watching", "please subscribe", "subscribe", "bye", "bye bye", "goodbye", "the end",
    "you're welcome", "see you next time", "see you", "okay", "ok", "mm-hmm", "mhm", "uh", "um", "applause",
    "music", "silence",
    // German, with the subtitle credits the model learned from broadcast subtitles
    "danke", "dankeschön", "danke schön", "vielen dank", "tschüss", "auf wiedersehen", "ciao",
    "untertitelung des zdf für funk", "untertitel im auftrag des zdf", "untertitel der amara.org-community",
    "untertitelung aufgrund der amara.org-community", "untertitel von stephanie geiges",
    "untertitel von stephanie geiges für funk"};

constexpr std::array<std::string_view, 8> strip_set = {" ", ".", ",", "!", "?", "\u2026", "-", "\""};

// Passes repeat until one removes nothing, because a stripped end can expose a character checked
// earlier: with a dot followed by a closing quote, the first pass takes the quote and the second
// the dot.
std::string_view strip_ends(std::string_view text) {
    for (bool changed = true; changed;) {
        changed = false;
        for (const std::string_view c : strip_set) {
            if (text.starts_with(c)) {
                text.remove_prefix(c.size());
                changed = true;
            }
            if (text.ends_with(c)) {
                text.remove_suffix(c.size());
                changed = true;
            }
        }
    }
    return text;
}

std::string_view strip_language_marks(std::string_view lang) {
    constexpr std::string_view marks = "<>|";
    const std::size_t first = lang.find_first_not_of(marks);
    if (first == std::string_view::npos) {
        return {};
    }
    return lang.substr(first, lang.find_last_not_of(marks) - first + 1);
}

// A span that misses the range would count negative, hence the clamp to 0. For 1000 to 2000 ms,
// spans 500 to 1200 and 1800 to 2500 give 200 + 200 = 400.
std::int64_t covered_ms(std::int64_t start, std::int64_t end, std::span<const SpeechSpan> spans) {
    std::int64_t covered = 0;
    for (const SpeechSpan& span : spans) {
        covered += std::max<std::int64_t>(0, std::min(end, span.end_ms) - std::max(start, span.start_ms));
    }
    return covered;
}

// The factory refers to `engine` and must not outlive it; acquire calls it at most once and does
// not store it.
WhisperRecognizerFactory model_folder_factory(const WhisperEngine& engine) {
    return [&engine](const std::string& language) -> std::expected<ChunkDecoder, AsrError> {
        if (engine.check != nullptr) {
            BRUND_TRY(engine.check->check(ModelKind::Whisper, engine.model_folder, whisper_model_name));
        }
        OfflineRecognizer recognizer = BRUND_TRY(
            whisper_recognizer_create(engine.model_folder, language, engine.threads, engine.shutdown));
        return recognizer_decoder(std::move(recognizer));
    };
}

}  // namespace

RecognizerCache::Lease::~Lease() {
    if (cache_ != nullptr) {
        // The lease's decoder goes before the user count drops: at zero, a waiting call may
        // replace the recognizer.
        decode_ = {};
        cache_->release();
    }
}

void RecognizerCache::release() {
    {
        std::lock_guard lock(mutex_);
        --users_;
    }
    // Wakes all waiters, since only the one whose ticket is due can go on and notify_one might
    // pick another.
    changed_.notify_all();
}

// A call waits for its ticket and then until the recognizer is unused or already has its language.
// While a call for another language waits for the leases to end, later calls queue behind it even
// if the loaded language would suit them, so it cannot be overtaken for ever.
std::expected<RecognizerCache::Lease, AsrError> RecognizerCache::acquire(
    const std::string& language, const WhisperRecognizerFactory& create) {
    std::unique_lock lock(mutex_);
    const std::uint64_t ticket = next_ticket_++;
    changed_.wait(lock, [&] { return serving_ == ticket && (users_ == 0 || language_ == language); });
    // Whatever happens next, the following call may be considered.
    struct NextTurn {
        RecognizerCache& cache;
        // Declared after the lock and so destroyed before it: serving_ changes under the mutex,
        // also when a failed load returns early.
        ~NextTurn() {
            ++cache.serving_;
            cache.changed_.notify_all();
        }
    } next_turn{*this};

    if (language_ != language) {
        // No lease is alive here: the old recognizer goes before the new one loads.
        language_.reset();
        decode_ = {};
        // The mutex stays held during the load. language_ is set only after success, so a failure
        // leaves the cache empty and the next call loads again.
        ChunkDecoder made = BRUND_TRY(create(language));
        language_ = language;
        decode_ = std::move(made);
    }
    ++users_;
    return Lease(this, decode_);
}

// The sherpa-onnx config takes bare char pointers, so `strings` goes through each conversion and
// is handed on together with the config. A failed conversion returns before the recognizer is
// created.
std::expected<OfflineRecognizer, AsrError> whisper_recognizer_create(
    const std::filesystem::path& model_folder, const std::string& language, std::int32_t threads,
    std::shared_ptr<SpeechShutdown> shutdown) {
    SherpaOnnxOfflineRecognizerConfig config{};
    config.feat_config.sample_rate = 16000;
    config.feat_config.feature_dim = 80;
    ConfigStrings strings;
    auto& whisper = config.model_config.whisper;
    whisper.encoder = BRUND_TRY(config_path_cstring(model_folder / "turbo-encoder.int8.onnx", strings));
    whisper.decoder = BRUND_TRY(config_path_cstring(model_folder / "turbo-decoder.int8.onnx", strings));
    whisper.language = BRUND_TRY(config_cstring(language, strings));
    whisper.task = BRUND_TRY(config_cstring("transcribe", strings));
    whisper.tail_paddings = -1;
    whisper.enable_token_timestamps = 0;
    whisper.enable_segment_timestamps = 1;
    config.model_config.tokens = BRUND_TRY(config_path_cstring(model_folder / "turbo-tokens.txt", strings));
    return offline_recognizer_create(config, threads, std::move(strings), whisper_model_name,
                                     std::move(shutdown));
}

std::expected<EngineTranscript, AsrError> whisper_transcribe(const WhisperEngine& engine,
                                                             std::span<const float> samples,
                                                             const std::optional<std::string>& language,
                                                             const std::function<void(float)>& progress) {
    progress(0.0F);
    const std::optional<std::string> code = normalize_language_code(language);
    RecognizerCache::Lease lease = BRUND_TRY(engine.cache->acquire(
        code.value_or(""), engine.create ? engine.create : model_folder_factory(engine)));

    std::vector<SpeechSpan> spans;
    if (engine.vad) {
        auto detected = engine.vad->detect(samples);
        // A failed detection does not fail the transcription; the energy-based spans take its
        // place.
        spans = detected ? std::move(*detected) : energy_speech_spans(samples);
    } else {
        spans = energy_speech_spans(samples);
    }

    const std::vector<Chunk> chunks = chunk_at_silence(samples, spans, whisper_chunk_plan);
    EngineTranscript transcript;
    std::map<std::string, std::uint64_t> language_totals;
    std::size_t done = 0;
    for (const Chunk& chunk : chunks) {
        const std::span<const float> slices[] = {samples.subspan(chunk.start, chunk.end - chunk.start)};
        const std::vector<RawResult> results = BRUND_TRY(lease.decode()(slices));
        ++done;
        if (!results.empty()) {
            const RawResult& result = results.front();
            const auto offset = static_cast<std::int64_t>(chunk.start / samples_per_ms);
            const auto chunk_end =
                offset + static_cast<std::int64_t>((chunk.end - chunk.start) / samples_per_ms);
            if (const std::string_view lang = strip_language_marks(result.lang); !lang.empty()) {
                // Weighted by samples, not by chunks: one 20 s chunk in "de" outweighs two 8 s
                // chunks in "en".
                language_totals[std::string(lang)] += chunk.end - chunk.start;
            }

            std::vector<EngineSegment> candidates;
            const auto add = [&](std::int64_t start, std::int64_t end, std::string_view text) {
                EngineSegment segment;
                segment.start_ms = start;
                segment.end_ms = end;
                segment.text = std::string(text);
                candidates.push_back(std::move(segment));
            };
            if (!result.segment_texts.empty()) {
                for (std::size_t i = 0; i < result.segment_texts.size(); ++i) {
                    // The time lists may be shorter than the texts: a missing timestamp means the
                    // chunk's start, a missing duration a length of zero.
                    const double t =
                        i < result.segment_timestamps.size() ? result.segment_timestamps[i] : 0.0;
                    const double d = i < result.segment_durations.size() ? result.segment_durations[i] : 0.0;
                    const std::int64_t start = offset + seconds_to_ms(t);
                    // Clipped to the chunk, but never before the start. With offset 10000 and
                    // chunk end 30000, t = 18 and d = 4 give 28000 to 30000; t = 21 gives 31000 to
                    // 31000.
                    const std::int64_t end =
                        std::max(std::min(offset + seconds_to_ms(t + d), chunk_end), start);
                    add(start, end, brund::trim(result.segment_texts[i]));
                }
            } else if (const std::string_view text = brund::trim(result.text); !text.empty()) {
                add(offset, chunk_end, text);
            }

            for (EngineSegment& candidate : candidates) {
                // At least 1, so that a segment of zero length does not divide by zero; it counts
                // as wholly outside speech.
                const std::int64_t length = std::max<std::int64_t>(candidate.end_ms - candidate.start_ms, 1);
                const double in_speech = std::min(
                    1.0, static_cast<double>(covered_ms(candidate.start_ms, candidate.end_ms, spans)) /
                             static_cast<double>(length));
                if (hallucination_filter(candidate.text, static_cast<float>(1.0 - in_speech))) {
                    engine.env.log({brund::LogLevel::Debug,
                                    fmt::format("Whisper: dropped likely hallucination {:?}", candidate.text),
                                    {},
                                    {}});
                } else {
                    transcript.segments.push_back(std::move(candidate));
                }
            }
        }
        progress(static_cast<float>(done) / static_cast<float>(chunks.size()));
    }
    progress(1.0F);

    if (code) {
        transcript.language = code;
    } else if (!language_totals.empty()) {
        // Of equal totals the first in code order wins.
        const auto most = std::ranges::max_element(
            language_totals, [](const auto& a, const auto& b) { return a.second < b.second; });
        transcript.language = most->first;
    }
    return transcript;
}

// True means drop. Blank text goes whatever its share, while text made only of punctuation strips
// to nothing, matches no phrase and stays.
bool hallucination_filter(std::string_view text, float outside_share) {
    const std::string_view trimmed = brund::trim(text);
    if (trimmed.empty()) {
        return true;
    }
    const std::string lower = brund::to_lower(trimmed);
    const std::string_view core = strip_ends(lower);
    const bool listed = std::ranges::find(hallucination_phrases, core) != hallucination_phrases.end();
    return listed && outside_share > outside_share_limit;
}

// No value means no fixed language: for an unset or blank setting, "auto", or one that starts with
// a separator. " de-DE " becomes "de" and "EN_us" becomes "en".
std::optional<std::string> normalize_language_code(const std::optional<std::string>& setting) {
    if (!setting) {
        return std::nullopt;
    }
    const std::string_view trimmed = brund::trim(*setting);
    if (trimmed.empty() || brund::equals_ignore_ascii_case(trimmed, "auto")) {
        return std::nullopt;
    }
    const std::string_view part = trimmed.substr(0, trimmed.find_first_of("-_"));
    if (part.empty()) {
        return std::nullopt;
    }
    return brund::to_lower(part);
}

}  // namespace norv
