// Live transcription: one 16 kHz mono track, taken from a LiveChunkQueue,
// turned into partial results (replaced as the speaker goes on) and final
// results (one per utterance) while it is still being recorded. Two kinds of
// session: the segment session finds utterances with the Silero detector and
// decodes them with an offline recognizer; the streaming session feeds an
// online recognizer continuously and closes utterances at its endpoints.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "brund-support/channel.h"
#include "brund-support/env.h"
#include "brund-support/runtime.h"
#include "brund-support/thread_name.h"
#include "norv-asr/asr_error.h"
#include "norv-asr/live_chunk_queue.h"
#include "norv-asr/speech_shutdown.h"

namespace norv {

struct LiveSegment {
    std::string text;                    // trimmed, never empty
    std::optional<std::string> speaker;  // "Me", "Speaker 2", a person's name; none while unknown
    bool is_final = false;               // false: the next result of the session replaces it
    friend bool operator==(const LiveSegment&, const LiveSegment&) = default;
};

// The sending end of an unbounded channel of results; copies share it. When
// the receiver is gone, sends fail and the sender goes on.
class LiveResultSender {
public:
    // False when the receiver has been dropped.
    bool send(LiveSegment segment) const {
        return sender_.try_send(std::move(segment)) == brund::SendResult::Sent;
    }

private:
    friend std::pair<LiveResultSender, class LiveResultReceiver> live_result_channel();
    explicit LiveResultSender(brund::Sender<LiveSegment> sender) : sender_(std::move(sender)) {}
    brund::Sender<LiveSegment> sender_;
};

// The one receiving end; results come in the order each sender sent them.
class LiveResultReceiver {
public:
    // The receiver of a channel without senders, which receives nothing (so
    // records holding one can be made empty, as awaiting needs).
    LiveResultReceiver() = default;

    // The next result; waits while none is there. Nothing once every sender
    // is gone and every result has been taken.
    std::optional<LiveSegment> receive() { return receiver_.receive(); }
    // The same, waiting at most `timeout`.
    std::optional<LiveSegment> receive_for(std::chrono::milliseconds timeout) {
        auto got = receiver_.receive_for(timeout);
        if (!got) return std::nullopt;
        return std::move(*got);
    }
    // Every sender is gone (results may still be waiting).
    bool senders_gone() const { return receiver_.closed(); }

private:
    friend std::pair<LiveResultSender, LiveResultReceiver> live_result_channel();
    explicit LiveResultReceiver(brund::Receiver<LiveSegment> receiver) : receiver_(std::move(receiver)) {}
    brund::Receiver<LiveSegment> receiver_;
};

std::pair<LiveResultSender, LiveResultReceiver> live_result_channel();

// An utterance's voice embedding, e.g. from the shared diarizer state.
using VoiceEmbedder =
    std::function<std::expected<std::vector<float>, AsrError>(std::span<const float> samples)>;
// The label of an embedding from the recording's speaker tracker. It takes
// the tracker's lock for the call, and only for the call.
using SpeakerAssigner = std::function<std::string(std::span<const float> embedding)>;

// The speaker labels of the other participants' track. A session without one
// labels everything "Me".
struct LiveSpeakers {
    VoiceEmbedder embed;  // empty: no extractor, the label never changes
    SpeakerAssigner assign;
};

// The label of a final result: "Me" without speakers; otherwise a freshly
// assigned label for an utterance of at least 1 s whose embedding succeeds
// (kept in `last_label`), else the previous one (none before the first).
std::optional<std::string> live_speaker_label(const LiveSpeakers* speakers, std::span<const float> utterance,
                                              std::optional<std::string>& last_label);

// The value of the streaming recognizer's "language" option for the live
// language setting: the trimmed setting when it is one of the 39 locales
// (case and "-"/"_" aside), else its language part when that is a locale's,
// else "auto".
std::string live_language_code(std::optional<std::string_view> setting);

// ---- segment sessions -----------------------------------------------------

// Decodes one stretch of audio to its text (the offline recognizer's
// parakeet_decode_segment with segment start 0, of which only the text is
// used). Called on the session's thread.
using SegmentDecoder = std::function<std::expected<std::string, AsrError>(std::span<const float> samples)>;

struct LiveVadOptions {
    std::uint64_t partial_interval = 0;  // samples of new input between two partial decodes
    std::uint64_t min_decode_len = 0;    // shorter audio is padded with silence before it is decoded
    float min_silence_duration = 0;      // seconds of silence that end an utterance
};

inline constexpr LiveVadOptions live_dictation_options{16000, 16000, 0.5F};
inline constexpr LiveVadOptions live_meeting_options{32000, 0, 0.4F};

// Runs until the queue is closed and drained (the utterance still open is
// then closed and decoded), `shutdown` closes (nothing more is sent), or the
// detector cannot be created. Blocking: run it on a thread of its own.
void run_live_segments(std::shared_ptr<LiveChunkQueue> queue, SegmentDecoder decoder,
                       const std::filesystem::path& vad_model_path, LiveResultSender results,
                       std::optional<LiveSpeakers> speakers, LiveVadOptions options, const brund::Env& env,
                       SpeechShutdown& shutdown);

// ---- streaming sessions ---------------------------------------------------

// One stream of an online recognizer; used by one thread at a time.
class StreamingStream {
public:
    virtual ~StreamingStream() = default;
    virtual void set_language(const std::string& language) = 0;
    virtual void accept_waveform(std::span<const float> samples) = 0;  // 16 kHz
    virtual void input_finished() = 0;
    virtual bool is_ready() = 0;
    virtual void decode() = 0;
    virtual std::string result_text() = 0;  // untrimmed; empty when there is none
    virtual bool is_endpoint() = 0;
    virtual void reset() = 0;
};

// The shared online recognizer of the engine cache's `streaming` slot; each
// session has a stream of its own.
class StreamingRecognizer {
public:
    virtual ~StreamingRecognizer() = default;
    // None when the library gives no stream.
    virtual std::unique_ptr<StreamingStream> create_stream() = 0;
};

// The online transducer recognizer on the streaming model in `model_dir`
// (encoder.int8.onnx, decoder.int8.onnx, joiner.int8.onnx, tokens.txt), with
// endpoint detection on. Counts as native inference at `shutdown`; fails with
// the cancelled error once it has closed and with the could-not-be-loaded error for
// `model_name` when the library refuses. Blocking. Load a downloaded model
// through ModelLoadCheck first: a damaged file aborts the process.
std::expected<std::shared_ptr<StreamingRecognizer>, AsrError> create_streaming_recognizer(
    const std::filesystem::path& model_dir, const std::string& model_name, SpeechShutdown& shutdown);

// Runs until the queue is closed and drained (the end of input closes the
// last utterance) or `shutdown` closes. Blocking: run it on a thread of its own.
void run_live_streaming(std::shared_ptr<LiveChunkQueue> queue,
                        std::shared_ptr<StreamingRecognizer> recognizer, std::string language,
                        LiveResultSender results, std::optional<LiveSpeakers> speakers,
                        SpeechShutdown& shutdown);

// ---- the live transcription of a recording ---------------------------------

// Names of the live threads, within what the system keeps of a name.
inline constexpr std::string_view live_mic_thread_name = "norv-live-mic";
inline constexpr std::string_view live_system_thread_name = "norv-live-sys";
inline constexpr std::string_view live_dictation_thread_name = "norv-dictation";
static_assert(live_system_thread_name.size() <= brund::max_thread_name_bytes);
static_assert(live_dictation_thread_name.size() <= brund::max_thread_name_bytes);

// A recording's live transcription: its two queues (microphone, other
// participants; a dictation closes the second at once) and its live threads.
// Dropping it unstopped closes both queues and lets the threads run to their
// end without waiting for them.
class LiveTranscriber {
public:
    LiveTranscriber(std::shared_ptr<LiveChunkQueue> mic, std::shared_ptr<LiveChunkQueue> system)
        : mic_(std::move(mic)), system_(std::move(system)) {}
    LiveTranscriber(LiveTranscriber&&) noexcept = default;
    LiveTranscriber& operator=(LiveTranscriber&&) = delete;
    ~LiveTranscriber();

    const std::shared_ptr<LiveChunkQueue>& mic() const { return mic_; }
    const std::shared_ptr<LiveChunkQueue>& system() const { return system_; }
    void add_thread(std::thread thread) { threads_.push_back(std::move(thread)); }

private:
    friend brund::Task<void> stop_live_transcriber(std::unique_ptr<LiveTranscriber> transcriber);
    void close_queues() const;

    std::shared_ptr<LiveChunkQueue> mic_;
    std::shared_ptr<LiveChunkQueue> system_;
    std::vector<std::thread> threads_;
};

// Closes both queues, so each thread transcribes what is still queued, closes
// its last utterance and ends; then joins the threads one after the other on
// the blocking pool. A thread that failed is ignored.
brund::Task<void> stop_live_transcriber(std::unique_ptr<LiveTranscriber> transcriber);

}  // namespace norv
