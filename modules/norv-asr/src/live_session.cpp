/*
 * Turns live audio chunks into partial and final transcript results in one of two ways. Both take
 * chunks from a queue until it is closed and empty, hold an inference guard for each step and wipe
 * each chunk afterwards. The segment way lets a voice activity detector find the utterances and
 * decodes audio copied from a ring; the streaming way feeds a recognizer directly and keeps audio
 * only for the speaker label. Stopping depends on order: the queues are closed first, so that the
 * threads finish and can be joined.
 */
#include "norv-asr/live_session.h"

#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <climits>

#include "brund-json/json.h"
#include "brund-support/text.h"
#include "brund-support/try.h"
#include "norv-asr/speech_shutdown.h"
#include "sherpa_c_api.h"
#include "sherpa_online_api.h"
#include "speech_rate.h"
#include "vad_detector.h"
#include "wipe_samples.h"

namespace norv {

namespace {

// The most recent samples of a session, at most `capacity`, with the
// absolute index (samples since the session began) of the first one. One
// allocation for the session's whole life, so dropped audio is wiped in place.
class SampleRing {
public:
    // The buffer never grows: the sample with absolute index i lies in slot (head_ + i - start_) %
    // capacity.
    explicit SampleRing(std::size_t capacity) : buffer_(capacity, 0.0F) {}
    ~SampleRing() { wipe_and_release(buffer_); }
    SampleRing(const SampleRing&) = delete;
    SampleRing& operator=(const SampleRing&) = delete;

    std::uint64_t start() const { return start_; }
    std::uint64_t end() const { return start_ + size_; }
    std::size_t size() const { return size_; }

    void append(std::span<const float> samples) {
        const std::size_t capacity = buffer_.size();
        if (samples.size() > capacity) {
            // Only the newest part of the chunk fits at all.
            drop(size_);
            // The samples that do not fit still count as passed. With capacity 10 and samples 0-3
            // held, a chunk of 13 first moves start_ to 4, then by 3 to 7, so end() is 17, exactly
            // 4 + 13.
            start_ += samples.size() - capacity;
            samples = samples.last(capacity);
        }
        // Makes room by dropping the oldest: capacity 10 with 8 held and 5 arriving drops 3.
        if (size_ + samples.size() > capacity) drop(size_ + samples.size() - capacity);
        std::size_t at = (head_ + size_) % capacity;
        // The free space can wrap round the end of the buffer, so the chunk is written in two
        // parts. With capacity 10, head_ 6 and size_ 3, one sample goes into slot 9 and the rest
        // from slot 0.
        const std::size_t first = std::min(samples.size(), capacity - at);
        std::copy_n(samples.begin(), first, buffer_.begin() + static_cast<std::ptrdiff_t>(at));
        std::copy(samples.begin() + static_cast<std::ptrdiff_t>(first), samples.end(), buffer_.begin());
        size_ += samples.size();
    }

    // Samples [from, to) (absolute, inside the ring), followed by zeros up to `min_len`.
    std::vector<float> copy(std::uint64_t from, std::uint64_t to, std::uint64_t min_len) const {
        // Needs start() <= from <= to <= end(): the differences are unsigned, and a reversed range
        // would wrap to an enormous length.
        const auto n = static_cast<std::size_t>(to - from);
        std::vector<float> out(std::max<std::size_t>(n, static_cast<std::size_t>(min_len)), 0.0F);
        const std::size_t capacity = buffer_.size();
        const std::size_t at = (head_ + static_cast<std::size_t>(from - start_)) % capacity;
        const std::size_t first = std::min(n, capacity - at);
        std::copy_n(buffer_.begin() + static_cast<std::ptrdiff_t>(at), first, out.begin());
        std::copy_n(buffer_.begin(), n - first, out.begin() + static_cast<std::ptrdiff_t>(first));
        return out;
    }

    // Empties the ring; the next sample keeps counting from end().
    void clear() { drop(size_); }

private:
    // `count` must not exceed size_. The wipe runs before head_ moves, while the old position
    // still tells which slots to clear, and is split where the range wraps. size_ falls as start_
    // rises, so end() does not change.
    void drop(std::size_t count) {
        const std::size_t capacity = buffer_.size();
        const std::size_t first = std::min(count, capacity - head_);
        explicit_bzero(buffer_.data() + head_, first * sizeof(float));
        explicit_bzero(buffer_.data(), (count - first) * sizeof(float));
        head_ = capacity == 0 ? 0 : (head_ + count) % capacity;
        size_ -= count;
        start_ += count;
    }

    std::vector<float> buffer_;
    std::size_t head_ = 0;
    std::size_t size_ = 0;
    std::uint64_t start_ = 0;
};

std::string trimmed(std::string_view text) {
    return std::string(brund::trim(text));
}

// ---- segment sessions -----------------------------------------------------

constexpr std::size_t ring_capacity = 960000;           // 60 s
constexpr std::uint64_t final_lead_in = 14400;          // 0.9 s before the detector's start
// Shorter utterances are passed over without decoding.
constexpr std::uint64_t min_final_samples = 1600;       // 0.1 s
constexpr std::uint64_t partial_window = 224000;        // 14 s
constexpr std::uint64_t min_partial_samples = 8000;     // 0.5 s
// Shorter utterances are not embedded and take the speaker label before them.
constexpr std::uint64_t min_embedding_samples = 16000;  // 1 s
// Used both for the detector's configuration and for the size of the pieces fed to it, so the two
// stay equal.
constexpr std::int32_t vad_window = 512;
constexpr float vad_buffer_seconds = 30.0F;

// A negative count turned straight into unsigned would become a huge index.
std::uint64_t at_least_zero(std::int32_t value) {
    return value < 0 ? 0 : static_cast<std::uint64_t>(value);
}

// Follows one segment session. Ring and detector are given the same samples from the first chunk
// on, so a start reported by the detector can be used directly as an absolute index into the ring.
// The references are not owned, and what they refer to must outlive the session.
struct SegmentSession {
    SegmentSession(const SherpaOnnxVoiceActivityDetector* d, const SegmentDecoder& dec,
                   const LiveResultSender& r, const LiveSpeakers* sp, const LiveVadOptions& o,
                   const brund::Env& e)
        : detector(d), decoder(dec), results(r), speakers(sp), options(o), env(e) {}

    const SherpaOnnxVoiceActivityDetector* detector;
    const SegmentDecoder& decoder;
    const LiveResultSender& results;
    const LiveSpeakers* speakers;
    const LiveVadOptions& options;
    const brund::Env& env;

    SampleRing ring{ring_capacity};
    // Absolute index up to which audio belongs to closed utterances. Finals and partials start no
    // earlier, so they do not repeat words already sent as final.
    std::uint64_t last_final_end = 0;
    // Samples taken since the last partial attempt, silence included.
    std::uint64_t since_partial = 0;
    // The label partial results borrow, since they compute none themselves.
    std::optional<std::string> last_label;

    // One model window per call: the library dates a segment from the end of
    // the samples of the call.
    void feed(std::span<const float> chunk) const {
        // A chunk of 1200 samples goes in as 512, 512 and 176; the remainder is not held back for
        // the next chunk.
        for (std::size_t at = 0; at < chunk.size(); at += vad_window) {
            const std::size_t n = std::min<std::size_t>(vad_window, chunk.size() - at);
            SherpaOnnxVoiceActivityDetectorAcceptWaveform(detector, chunk.data() + at,
                                                          static_cast<std::int32_t>(n));
        }
    }

    // The final results of the utterances the detector has closed.
    void decode_finished() {
        while (SherpaOnnxVoiceActivityDetectorEmpty(detector) == 0) {
            const SherpaOnnxSpeechSegment* segment = SherpaOnnxVoiceActivityDetectorFront(detector);
            // Copied out first, as the segment is destroyed just below.
            const std::uint64_t s = at_least_zero(segment->start);
            const std::uint64_t n = at_least_zero(segment->n);
            SherpaOnnxDestroySpeechSegment(segment);
            SherpaOnnxVoiceActivityDetectorPop(detector);

            // The lead-in stops at the previous final and at the oldest sample held. For s = 50000
            // and a last end of 40000, the lead-in alone would begin at 35600, so `from` becomes
            // 40000. Without ring.start() the copy could be asked for samples already dropped.
            const std::uint64_t from =
                std::max({s > final_lead_in ? s - final_lead_in : 0, last_final_end, ring.start()});
            const std::uint64_t to = std::min(s + n, ring.end());
            // Moved on before the length check and the decoding, so an utterance that is too short
            // or fails to decode also counts as done. The max keeps the mark from going backwards.
            last_final_end = std::max(last_final_end, s + n);
            // The first test protects the second, whose unsigned difference would wrap if `to` lay
            // before `from`.
            if (to <= from || to - from < min_final_samples) continue;

            std::vector<float> audio = ring.copy(from, to, options.min_decode_len);
            auto text = decoder(audio);
            if (!text) {
                // A failed utterance costs only its own result; the loop goes on with the next.
                env.log({brund::LogLevel::Error,
                         "live transcription: decode failed: " + text.error().message(),
                         {},
                         {}});
            } else if (std::string words = trimmed(*text); !words.empty()) {
                // The label is worked out from real samples only; the zeros added for the decoder
                // would otherwise count towards the one second an embedding needs.
                const std::span<const float> unpadded(audio.data(), static_cast<std::size_t>(to - from));
                auto label = live_speaker_label(speakers, unpadded, last_label);
                results.send({std::move(words), std::move(label), true});
            }
            // Wiped only now, because `unpadded` points into this buffer.
            wipe_and_release(audio);
        }
    }

    // While someone speaks, the last up to 14 s again, once per interval.
    void decode_partial() {
        const std::uint64_t end = ring.end();
        // With end = 300000 the window would start at 76000, but a last final at 120000 moves it
        // there.
        const std::uint64_t from =
            std::max({end > partial_window ? end - partial_window : 0, last_final_end, ring.start()});
        // Reset before the early returns, so an attempt that is too short or fails also waits a
        // full interval for the next.
        since_partial = 0;
        if (end <= from || end - from < min_partial_samples) return;
        std::vector<float> window = ring.copy(from, end, options.min_decode_len);
        auto text = decoder(window);
        wipe_and_release(window);
        // Not logged: a partial is provisional, and a later one or the final covers the speech
        // again.
        if (!text) return;
        std::string words = trimmed(*text);
        if (words.empty()) return;
        // No embedding is computed for a partial. It shows the speaker of the last labelled
        // utterance, which can differ from the one now speaking until the final arrives.
        std::optional<std::string> label =
            speakers != nullptr ? last_label : std::optional<std::string>("Me");
        results.send({std::move(words), std::move(label), false});
    }

    // The order matters. The ring gets the chunk first, since an utterance the detector closes may
    // reach into it. Finals come before the partial, so last_final_end has moved on and the
    // partial does not show the closed utterance again.
    void take(std::span<const float> chunk) {
        ring.append(chunk);
        feed(chunk);
        decode_finished();
        const bool speaking = SherpaOnnxVoiceActivityDetectorDetected(detector) != 0;
        since_partial += chunk.size();
        if (speaking && since_partial >= options.partial_interval) decode_partial();
    }
};

// ---- streaming sessions ---------------------------------------------------

constexpr std::size_t streaming_prefix = 8000;  // 0.5 s of silence before the first chunk
// Silence given to the recognizer after the last word, before the input is declared finished.
constexpr std::size_t streaming_tail = 12800;   // 0.8 s after the last
// 30 s. A longer utterance keeps its newest part for the speaker label; its text is unaffected, as
// the recognizer gets each chunk directly.
constexpr std::size_t utterance_capacity = 480000;

// Follows one streaming session. The text builds up inside the stream, while the ring holds the
// same utterance's audio for the label. Both are emptied together at each endpoint, so they
// describe the same speech.
struct StreamingSession {
    StreamingSession(StreamingStream& st, const std::string& l, const LiveResultSender& r,
                     const LiveSpeakers* sp)
        : stream(st), language(l), results(r), speakers(sp) {}

    StreamingStream& stream;
    const std::string& language;
    const LiveResultSender& results;
    const LiveSpeakers* speakers;

    SampleRing utterance{utterance_capacity};
    // The partial text sent last, so that an unchanged text is not sent again.
    std::string last_partial;
    std::optional<std::string> last_label;

    // One chunk, or the end of input when there is none.
    void step(const std::vector<float>* chunk) {
        if (chunk != nullptr) {
            stream.accept_waveform(*chunk);
            utterance.append(*chunk);
        } else {
            const std::vector<float> tail(streaming_tail, 0.0F);
            stream.accept_waveform(tail);
            stream.input_finished();
        }
        while (stream.is_ready()) stream.decode();
        // Read once the stream has no more frames ready, so the text covers all that could be
        // decoded so far.
        std::string text = trimmed(stream.result_text());

        // The end of input counts as an endpoint, so words still open go out as a final result.
        if (chunk == nullptr || stream.is_endpoint()) {
            if (!text.empty()) {
                std::vector<float> audio = utterance.copy(utterance.start(), utterance.end(), 0);
                auto label = live_speaker_label(speakers, audio, last_label);
                wipe_and_release(audio);
                results.send({std::move(text), std::move(label), true});
            }
            // Reached even when there was no text, so silence does not pile up in the stream or
            // the ring. The text has been read by now, and the language is set again so that the
            // next utterance surely starts with it.
            stream.reset();
            stream.set_language(language);
            utterance.clear();
            // The next utterance may begin with the same words and must still be shown.
            last_partial.clear();
        } else if (!text.empty() && text != last_partial) {
            std::optional<std::string> label =
                speakers != nullptr ? last_label : std::optional<std::string>("Me");
            // Sends a copy, as the text is then moved into last_partial.
            results.send({text, std::move(label), false});
            last_partial = std::move(text);
        }
    }
};

struct RecognizerDeleter {
    void operator()(const SherpaOnnxOnlineRecognizer* recognizer) const {
        SherpaOnnxDestroyOnlineRecognizer(recognizer);
    }
};

// Has to be owned by a shared_ptr: create_stream gives each stream a share through
// shared_from_this, which throws without such an owner.
class SherpaStreamingRecognizer final : public StreamingRecognizer,
                                        public std::enable_shared_from_this<SherpaStreamingRecognizer> {
public:
    explicit SherpaStreamingRecognizer(const SherpaOnnxOnlineRecognizer* handle) : handle_(handle) {}
    std::unique_ptr<StreamingStream> create_stream() override;
    const SherpaOnnxOnlineRecognizer* handle() const { return handle_.get(); }

private:
    std::unique_ptr<const SherpaOnnxOnlineRecognizer, RecognizerDeleter> handle_;
};

// Keeps its recognizer alive: a stream must go before the recognizer it came from.
class SherpaStreamingStream final : public StreamingStream {
public:
    SherpaStreamingStream(std::shared_ptr<const SherpaStreamingRecognizer> owner,
                          const SherpaOnnxOnlineStream* stream)
        : owner_(std::move(owner)), stream_(stream) {}
    // The body runs before owner_ is released, so the recognizer still exists while the stream is
    // destroyed.
    ~SherpaStreamingStream() override { SherpaOnnxDestroyOnlineStream(stream_); }
    // A copy would destroy the same stream a second time.
    SherpaStreamingStream(const SherpaStreamingStream&) = delete;
    SherpaStreamingStream& operator=(const SherpaStreamingStream&) = delete;

    void set_language(const std::string& language) override {
        SherpaOnnxOnlineStreamSetOption(stream_, "language", language.c_str());
    }
    void accept_waveform(std::span<const float> samples) override {
        // The library takes a 32-bit count, so long input goes in pieces of 1048576 samples.
        constexpr std::size_t piece = std::size_t{1} << 20;
        for (std::size_t at = 0; at < samples.size(); at += piece) {
            const std::size_t n = std::min(piece, samples.size() - at);
            SherpaOnnxOnlineStreamAcceptWaveform(stream_, sample_rate, samples.data() + at,
                                                 static_cast<std::int32_t>(n));
        }
    }
    void input_finished() override { SherpaOnnxOnlineStreamInputFinished(stream_); }
    bool is_ready() override { return SherpaOnnxIsOnlineStreamReady(owner_->handle(), stream_) != 0; }
    void decode() override { SherpaOnnxDecodeOnlineStream(owner_->handle(), stream_); }
    bool is_endpoint() override { return SherpaOnnxOnlineStreamIsEndpoint(owner_->handle(), stream_) != 0; }
    void reset() override { SherpaOnnxOnlineStreamReset(owner_->handle(), stream_); }

    std::string result_text() override {
        const char* json = SherpaOnnxGetOnlineStreamResultAsJson(owner_->handle(), stream_);
        if (json == nullptr) return {};
        std::string text;
        // A result that does not parse or has no string under "text" reads as empty text, which
        // the session treats as nothing said.
        if (auto value = brund::json::parse(json); value && value->is_object()) {
            if (auto found = value->find("text"); found != value->end() && found->is_string()) {
                text = found->get<std::string>();
            }
        }
        // The text was copied into its own string, so the library's string can go.
        SherpaOnnxDestroyOnlineStreamResultJson(json);
        return text;
    }

private:
    std::shared_ptr<const SherpaStreamingRecognizer> owner_;
    const SherpaOnnxOnlineStream* stream_;
};

std::unique_ptr<StreamingStream> SherpaStreamingRecognizer::create_stream() {
    const SherpaOnnxOnlineStream* stream = SherpaOnnxCreateOnlineStream(handle_.get());
    // The caller gets null and ends the session without results.
    if (stream == nullptr) return nullptr;
    return std::make_unique<SherpaStreamingStream>(shared_from_this(), stream);
}

// Whether `setting` names `locale`, ASCII case aside and "-" the same as "_".
bool same_locale(std::string_view setting, std::string_view locale) {
    // Folds ASCII by hand, so the process locale has no influence: "de_de" equals "de-DE".
    auto fold = [](char c) {
        if (c == '_') return '-';
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    };
    return setting.size() == locale.size() && std::equal(setting.begin(), setting.end(), locale.begin(),
                                                         [&](char a, char b) { return fold(a) == fold(b); });
}

constexpr std::array<std::string_view, 39> live_locales = {
    "ar-AR", "bg-BG", "cs-CZ", "da-DK", "de-DE", "el-GR", "en-GB", "en-US", "es-ES", "es-US",
    "et-EE", "fi-FI", "fr-CA", "fr-FR", "he-IL", "hi-IN", "hr-HR", "hu-HU", "it-IT", "ja-JP",
    "ko-KR", "lt-LT", "lv-LV", "nb-NO", "nl-NL", "nn-NO", "pl-PL", "pt-BR", "pt-PT", "ro-RO",
    "ru-RU", "sk-SK", "sl-SL", "sv-SE", "th-TH", "tr-TR", "uk-UA", "vi-VN", "zh-CN",
};

// Joins a thread on the blocking pool; a job the pool drops unrun lets its
// thread run on detached instead of ending the process.
struct ThreadJoin {
    std::thread thread;
    explicit ThreadJoin(std::thread t) : thread(std::move(t)) {}
    // Moving leaves the source without a thread, so just one holder joins or detaches it.
    ThreadJoin(ThreadJoin&&) noexcept = default;
    ThreadJoin& operator=(ThreadJoin&&) = delete;
    ~ThreadJoin() {
        // Destroying a std::thread that is still joinable calls std::terminate.
        if (thread.joinable()) thread.detach();
    }
    void operator()() { thread.join(); }
};

}  // namespace

// ---- result channel ---------------------------------------------------------

std::pair<LiveResultSender, LiveResultReceiver> live_result_channel() {
    auto [sender, receiver] = brund::make_channel<LiveSegment>(brund::unbounded);
    return {LiveResultSender(std::move(sender)), LiveResultReceiver(std::move(receiver))};
}

// ---- speakers and language ----------------------------------------------------

std::optional<std::string> live_speaker_label(const LiveSpeakers* speakers, std::span<const float> utterance,
                                              std::optional<std::string>& last_label) {
    // Without speaker data the utterance is "Me". Otherwise `last_label` is both input and output:
    // it changes only when the audio is long enough and an embedding comes back. If not, the
    // previous label is repeated, which is none before the first speaker.
    if (speakers == nullptr) return "Me";
    if (speakers->embed && speakers->assign && utterance.size() >= min_embedding_samples) {
        if (auto embedding = speakers->embed(utterance)) last_label = speakers->assign(*embedding);
    }
    return last_label;
}

// A listed locale comes back in the setting's own spelling: "en_us" stays "en_us". "de-AT" is not
// listed, but its language part matches "de-DE", so it gives "de". An unset, blank or unknown
// setting gives "auto".
std::string live_language_code(std::optional<std::string_view> setting) {
    const std::string_view text = brund::trim(setting.value_or(std::string_view()));
    for (std::string_view locale : live_locales) {
        if (same_locale(text, locale)) return std::string(text);
    }
    const std::string_view language = text.substr(0, text.find_first_of("-_"));
    if (!language.empty()) {
        for (std::string_view locale : live_locales) {
            if (same_locale(language, locale.substr(0, locale.find('-')))) return std::string(language);
        }
    }
    return "auto";
}

// ---- sessions -------------------------------------------------------------------

void run_live_segments(std::shared_ptr<LiveChunkQueue> queue, SegmentDecoder decoder,
                       const std::filesystem::path& vad_model_path, LiveResultSender results,
                       std::optional<LiveSpeakers> speakers, LiveVadOptions options, const brund::Env& env,
                       SpeechShutdown& shutdown) {
    // Named, not temporary: the configuration keeps a bare pointer to its characters until the
    // detector is created.
    const std::string model = brund::to_valid_utf8(vad_model_path.native());
    SherpaOnnxVadModelConfig config{};
    config.silero_vad.model = model.c_str();
    config.silero_vad.threshold = 0.5F;
    config.silero_vad.min_silence_duration = options.min_silence_duration;
    config.silero_vad.min_speech_duration = 0.25F;
    config.silero_vad.window_size = vad_window;
    config.silero_vad.max_speech_duration = 12.0F;
    config.sample_rate = sample_rate;
    config.num_threads = 1;
    config.provider = "cpu";
    config.debug = 0;

    // Declared outside the block so it outlives the guard, which is let go before the loop;
    // otherwise one would be held while waiting for audio.
    Detector detector;
    {
        auto guard = shutdown.begin_inference();
        if (!guard) return;
        // A missing file is refused before the library sees it.
        struct stat metadata {};
        if (::stat(model.c_str(), &metadata) == 0) {
            detector.reset(SherpaOnnxCreateVoiceActivityDetector(&config, vad_buffer_seconds));
        }
    }
    // Covers both a file that is not there and a detector the library refused to make.
    if (!detector) {
        env.log({brund::LogLevel::Error, "live transcription: Silero VAD could not be created", {}, {}});
        return;
    }

    // Refers to the detector and this function's parameters, all of which live longer than the
    // session.
    SegmentSession session(detector.get(), decoder, results, speakers ? &*speakers : nullptr, options, env);
    while (auto chunk = queue->pop()) {
        auto guard = shutdown.begin_inference();
        if (!guard) {
            // A popped chunk no longer belongs to the queue, whose destructor would otherwise have
            // wiped it.
            wipe_and_release(*chunk);
            return;
        }
        session.take(*chunk);
        wipe_and_release(*chunk);
    }
    auto guard = shutdown.begin_inference();
    if (!guard) return;
    // Speech still open when the queue ends is closed by the flush, and the last call then sends
    // it as a final result.
    SherpaOnnxVoiceActivityDetectorFlush(detector.get());
    session.decode_finished();
}

void run_live_streaming(std::shared_ptr<LiveChunkQueue> queue,
                        std::shared_ptr<StreamingRecognizer> recognizer, std::string language,
                        LiveResultSender results, std::optional<LiveSpeakers> speakers,
                        SpeechShutdown& shutdown) {
    std::unique_ptr<StreamingStream> stream;
    {
        auto guard = shutdown.begin_inference();
        if (!guard) return;
        stream = recognizer->create_stream();
        if (!stream) return;
        stream->set_language(language);
        const std::vector<float> prefix(streaming_prefix, 0.0F);
        // The lead-in silence goes to the stream alone, so it never counts as utterance audio when
        // a speaker is labelled.
        stream->accept_waveform(prefix);
    }
    StreamingSession session(*stream, language, results, speakers ? &*speakers : nullptr);
    while (auto chunk = queue->pop()) {
        auto guard = shutdown.begin_inference();
        if (!guard) {
            wipe_and_release(*chunk);
            return;
        }
        session.step(&*chunk);
        wipe_and_release(*chunk);
    }
    // Without a guard the last step is skipped, and an utterance still open is not sent.
    if (auto guard = shutdown.begin_inference()) session.step(nullptr);
}

std::expected<std::shared_ptr<StreamingRecognizer>, AsrError> create_streaming_recognizer(
    const std::filesystem::path& model_dir, const std::string& model_name, SpeechShutdown& shutdown) {
    // These strings must live until the recognizer is created, since the configuration stores only
    // pointers to them.
    const std::string encoder = (model_dir / "encoder.int8.onnx").native();
    const std::string decoder = (model_dir / "decoder.int8.onnx").native();
    const std::string joiner = (model_dir / "joiner.int8.onnx").native();
    const std::string tokens = (model_dir / "tokens.txt").native();

    // What is not set here is left zero, which the library reads as its default.
    SherpaOnnxOnlineRecognizerConfig config{};
    config.feat_config.sample_rate = sample_rate;
    config.feat_config.feature_dim = 80;
    config.model_config.transducer.encoder = encoder.c_str();
    config.model_config.transducer.decoder = decoder.c_str();
    config.model_config.transducer.joiner = joiner.c_str();
    config.model_config.tokens = tokens.c_str();
    config.model_config.num_threads = 2;
    config.model_config.provider = "cpu";
    config.model_config.debug = 0;
    config.decoding_method = "greedy_search";
    config.max_active_paths = 4;
    // Lets is_endpoint report true; without it finals would come only at the end of input. The
    // third rule ends an utterance after about 20 s, below the 30 s the utterance ring holds.
    config.enable_endpoint = 1;
    config.rule1_min_trailing_silence = 2.4F;
    config.rule2_min_trailing_silence = 0.8F;
    config.rule3_min_utterance_length = 20.0F;
    config.hotwords_score = 1.5F;
    config.ctc_fst_decoder_config.max_active = 3000;

    // Returns the error to the caller when no guard is given; otherwise the guard is held while
    // the model loads.
    InferenceGuard guard = BRUND_TRY(shutdown.begin_inference());
    const SherpaOnnxOnlineRecognizer* handle = SherpaOnnxCreateOnlineRecognizer(&config);
    if (handle == nullptr) return std::unexpected(AsrError::model_load(model_name));
    return std::make_shared<SherpaStreamingRecognizer>(handle);
}

// ---- the live transcription of a recording ---------------------------------

void LiveTranscriber::close_queues() const {
    // A recording may have just one of the two queues.
    if (mic_) mic_->close();
    if (system_) system_->close();
}

// Does not wait for the threads. Closing the queues lets them run to their end, and each session
// function holds its queue by shared_ptr, so the queue outlasts this object for as long as it is
// read.
LiveTranscriber::~LiveTranscriber() {
    close_queues();
    for (std::thread& thread : threads_) {
        if (thread.joinable()) thread.detach();
    }
}

brund::Task<void> stop_live_transcriber(std::unique_ptr<LiveTranscriber> transcriber) {
    // Has to come before the joins: a thread waiting in pop wakes only for a chunk or a closed
    // queue, and joining it first could wait forever.
    transcriber->close_queues();
    // Taken out of the transcriber, so its destructor finds no thread to detach.
    std::vector<std::thread> threads = std::move(transcriber->threads_);
    transcriber->threads_.clear();
    for (std::thread& thread : threads) {
        ThreadJoin join(std::move(thread));
        // A join blocks, so it runs on the blocking pool while this coroutine is suspended. The
        // threads are joined one after another; the time is that of the slowest, as all were told
        // to stop together.
        auto joined = co_await brund::spawn_blocking(std::move(join));
        (void)joined;
    }
}

}  // namespace norv
