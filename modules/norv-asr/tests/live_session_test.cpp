/*
 * Runs the live transcription sessions on synthesized speech and scripted input, and checks which
 * audio is decoded and which partial and final results come out. A test fills a LiveChunkQueue,
 * hands it to a session with a decoder or recognizer and the sending end of a result channel, then
 * drains the receiving end. Segment sessions find speech with the voice detector and decode
 * buffers of it, while streaming sessions feed a recognizer chunk by chunk and follow its
 * endpoints. Most sessions run on the test's own thread, so their queue has to be closed
 * beforehand or the call would not return. Later tests cover stopping and dropping the transcriber
 * that owns session threads, damaged models, speaker labels, language codes and the channel
 * itself.
 */
#include "norv-asr/live_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "brund-test/child_process.h"
#include "brund-test/log_capture.h"
#include "brund-test/runtime.h"
#include "brund-test/temp_dir.h"
#include "norv-asr/model_check.h"
#include "norv-asr/speech_shutdown.h"
#include "spoken_audio.h"
#include "test_models.h"

namespace norv {
namespace {

// The gate of the sessions that no test closes.
SpeechShutdown& open_shutdown() {
    // One instance lives for the whole process and is shared by the tests, so none of them may
    // begin shutdown on it. The checks that its count() is 0 also cover what earlier sessions in
    // the same process left behind.
    static SpeechShutdown gate;
    return gate;
}

using namespace std::chrono_literals;

const std::filesystem::path vad_model = NORV_TEST_SILERO_VAD_MODEL;
using test::rate;
using test::speak;

// ---- speech fixtures ----------------------------------------------------------

struct Placed {
    std::size_t start;  // samples
    // One past the last sample, so end - start is the utterance's length.
    std::size_t end;
};

// A track of `total` samples of faint noise (far below speech, but never
// exactly zero, so that any stretch of it can be found again in the track)
// with each utterance added at its start.
std::vector<float> track(const std::vector<std::vector<float>>& parts, const std::vector<std::size_t>& starts,
                         std::size_t total, std::vector<Placed>& placed) {
    // The fixed seed gives the same noise on every run.
    std::mt19937 random(11);
    std::uniform_real_distribution<float> noise(0.0001F, 0.0005F);
    std::vector<float> samples(total);
    for (float& s : samples) s = (random() % 2 == 0 ? 1.0F : -1.0F) * noise(random);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        // The utterance replaces the noise beneath it. std::copy checks no bounds, so start plus
        // length must stay within `total`.
        std::copy(parts[i].begin(), parts[i].end(), samples.begin() + static_cast<std::ptrdiff_t>(starts[i]));
        // Appends to what the caller passed in, so `placed` must begin empty for its indexes to
        // match the utterances.
        placed.push_back({starts[i], starts[i] + parts[i].size()});
    }
    return samples;
}

// Where a decoded buffer came from: the index in the track of its first
// sample, and how many of its samples continue the track from there.
struct Origin {
    std::size_t start = 0;
    std::size_t matched = 0;
};

Origin origin_of(const std::vector<float>& samples, const std::vector<float>& window) {
    // Up to 256 samples are enough to find the place; the rest is compared one by one afterwards,
    // so a buffer that ends in padding can still be located.
    const std::size_t probe = std::min<std::size_t>(window.size(), 256);
    auto found = std::search(samples.begin(), samples.end(), window.begin(),
                             window.begin() + static_cast<std::ptrdiff_t>(probe));
    // A fatal assertion is not possible in a function that returns a value, so a buffer that is
    // not found is reported here and answered with an empty origin.
    EXPECT_NE(found, samples.end()) << "a decoded buffer is not from the track";
    if (found == samples.end()) return {};
    Origin origin{static_cast<std::size_t>(found - samples.begin()), 0};
    // Counts exact float matches, which works only because decoded audio is passed on without
    // scaling. Both bounds are needed: a padded window can be longer than what is left of the
    // track.
    while (origin.matched < window.size() && origin.start + origin.matched < samples.size() &&
           samples[origin.start + origin.matched] == window[origin.matched]) {
        ++origin.matched;
    }
    return origin;
}

// A stand-in for the offline recognizer: keeps every buffer it is given and
// answers with a text that tells the calls apart.
class RecordingDecoder {
public:
    SegmentDecoder decoder() {
        // The returned function keeps a pointer to this object, so the object must outlive the
        // session's last decode.
        return [this](std::span<const float> samples) -> std::expected<std::string, AsrError> {
            std::lock_guard lock(mutex_);
            calls_.emplace_back(samples.begin(), samples.end());
            // The spaces around the text are there to be trimmed: tests expect "words 1" for the
            // first call.
            return "  words " + std::to_string(calls_.size()) + " ";
        };
    }
    std::vector<std::vector<float>> calls() const {
        // Copies under the lock, so the caller can walk the calls without holding it.
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::vector<float>> calls_;
};

// Collects results until the receiver reports the end, which takes the senders being gone. The
// tests therefore move their sender into the session instead of keeping it.
std::vector<LiveSegment> drain(LiveResultReceiver& receiver) {
    std::vector<LiveSegment> out;
    while (auto segment = receiver.receive()) out.push_back(std::move(*segment));
    return out;
}

// The whole track queued in chunks of `chunk` samples, then closed.
std::shared_ptr<LiveChunkQueue> queued(const std::vector<float>& samples, std::size_t chunk) {
    // The cap is above the whole track. Nothing takes chunks while the queue is filled, so a
    // smaller one would drop the oldest audio before the session starts.
    auto queue = LiveChunkQueue::create(samples.size() + chunk);
    for (std::size_t at = 0; at < samples.size(); at += chunk) {
        queue->push(std::span<const float>(samples).subspan(at, std::min(chunk, samples.size() - at)));
    }
    // Lets the session finish what is queued and then end; with an open queue it would wait for
    // more on the same thread.
    queue->close();
    return queue;
}

// ---- segment sessions ---------------------------------------------------------

TEST(LiveSegments, FinalsWithTheLeadInAndPartialsWhileSomeoneSpeaks) {
    brund::test::TempDir dir;
    std::vector<Placed> placed;
    // The utterances start at 2 s and 9 s of a 13 s track, which leaves room for the lead-in
    // before each and enough quiet after each to end it.
    const std::vector<float> samples = track(
        {speak(dir, "good morning everybody the meeting starts now"), speak(dir, "thank you and goodbye")},
        {2 * rate, 9 * rate}, 13 * rate, placed);

    RecordingDecoder decoder;
    auto [sender, receiver] = live_result_channel();
    brund::test::EnvLog log;
    run_live_segments(queued(samples, 1600), decoder.decoder(), vad_model, std::move(sender), std::nullopt,
                      live_meeting_options, log.env, open_shutdown());
    const std::vector<LiveSegment> results = drain(receiver);
    const auto calls = decoder.calls();
    // One result per decode in the same order is what lets results[i] be paired with calls[i]
    // below.
    ASSERT_EQ(results.size(), calls.size());

    std::vector<Origin> finals;
    // Indexed by the number of finals seen so far, so a partial belongs to the utterance whose
    // final is still to come.
    std::vector<std::vector<Origin>> partials(placed.size());
    for (std::size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(results[i].text, "words " + std::to_string(i + 1));
        EXPECT_EQ(results[i].speaker, "Me");
        const Origin origin = origin_of(samples, calls[i]);
        EXPECT_EQ(origin.matched, calls[i].size()) << "meeting buffers are decoded unpadded";
        if (results[i].is_final) {
            finals.push_back(origin);
        } else {
            // Guards the index on the next line, since after the last final finals.size() equals
            // the size of `partials`.
            ASSERT_LT(finals.size(), placed.size()) << "a partial after the last utterance";
            partials[finals.size()].push_back(origin);
        }
    }
    ASSERT_EQ(finals.size(), placed.size());
    // 0.3 s is 4800 samples, the room given to the detector's idea of where the voice starts; the
    // end gets twice that.
    const auto tolerance = static_cast<double>(rate) * 0.3;
    for (std::size_t u = 0; u < placed.size(); ++u) {
        SCOPED_TRACE("utterance " + std::to_string(u));
        // 0.9 s of lead-in before where the detector found the voice.
        EXPECT_NEAR(static_cast<double>(finals[u].start), static_cast<double>(placed[u].start) - 14400.0,
                    tolerance);
        EXPECT_NEAR(static_cast<double>(finals[u].start + finals[u].matched),
                    static_cast<double>(placed[u].end), 2 * tolerance);
        // Partials only while the voice goes on, each window ending where the
        // input was, one interval apart, never reaching back into the last final.
        ASSERT_FALSE(partials[u].empty());
        // At least one partial is asked for per full two seconds of speech: 3000 ms gives 3000 /
        // 2000 = 1 after integer division.
        const std::size_t speech_ms = (placed[u].end - placed[u].start) * 1000 / rate;
        EXPECT_GE(partials[u].size(), speech_ms / 2000);
        // Zero means no partial yet, so the first one has no spacing to check. It is reset for
        // each utterance.
        std::size_t previous_end = 0;
        for (const Origin& partial : partials[u]) {
            const std::size_t end = partial.start + partial.matched;
            EXPECT_GT(end, placed[u].start);
            EXPECT_LT(end, placed[u].end + rate);
            // A partial needs at least half a second of audio.
            EXPECT_GE(partial.matched, rate / 2);
            if (u > 0) {
                // The first utterance has no earlier final to run into.
                EXPECT_GE(partial.start, finals[u - 1].start + finals[u - 1].matched);
            }
            if (previous_end != 0) {
                // 32000 samples are the two-second interval between partials, measured in audio
                // and not in running time, so the machine's speed does not matter.
                EXPECT_GE(end - previous_end, 32000U);
            }
            previous_end = end;
        }
    }
    EXPECT_EQ(log.size(), 0U);
}

TEST(LiveSegments, SilenceIsNeverDecoded) {
    std::vector<Placed> placed;
    // Six seconds of the faint noise alone, with no utterance placed.
    const std::vector<float> samples = track({}, {}, 6 * rate, placed);
    RecordingDecoder decoder;
    auto [sender, receiver] = live_result_channel();
    brund::test::EnvLog log;
    run_live_segments(queued(samples, 1600), decoder.decoder(), vad_model, std::move(sender), std::nullopt,
                      live_meeting_options, log.env, open_shutdown());
    EXPECT_TRUE(drain(receiver).empty());
    // Checked apart from the results, because a decode with empty or failed output would leave no
    // result either.
    EXPECT_TRUE(decoder.calls().empty());

    // A queue closed before any chunk: the detector comes and goes, nothing is sent.
    auto [sender2, receiver2] = live_result_channel();
    run_live_segments(queued({}, 1600), decoder.decoder(), vad_model, std::move(sender2), std::nullopt,
                      live_dictation_options, log.env, open_shutdown());
    EXPECT_TRUE(drain(receiver2).empty());
    EXPECT_EQ(log.size(), 0U);
}

TEST(LiveSegments, DictationPadsShortAudioWithSilenceToOneSecond) {
    brund::test::TempDir dir;
    std::vector<Placed> placed;
    // A short word at the very start: its final has no lead-in to take and
    // is shorter than a second.
    const std::vector<float> word = speak(dir, "okay");
    // Under 0.8 s leaves some room below one second for the quiet that may follow the word in the
    // final.
    ASSERT_LT(word.size(), rate * 8 / 10);
    const std::vector<float> samples = track({word}, {0}, 2 * rate, placed);

    RecordingDecoder decoder;
    auto [sender, receiver] = live_result_channel();
    brund::test::EnvLog log;
    run_live_segments(queued(samples, 640), decoder.decoder(), vad_model, std::move(sender), std::nullopt,
                      live_dictation_options, log.env, open_shutdown());
    const auto results = drain(receiver);
    const auto calls = decoder.calls();
    ASSERT_EQ(results.size(), calls.size());
    ASSERT_FALSE(calls.empty());
    ASSERT_TRUE(results.back().is_final);
    for (const auto& call : calls) {
        const Origin origin = origin_of(samples, call);
        // A buffer that matches 12000 samples of the track must be 16000 long, while one already
        // longer than a second keeps its length.
        EXPECT_EQ(call.size(), std::max<std::size_t>(origin.matched, rate));
        // What follows the matched part must be exact zeros, so neither track noise nor repeated
        // speech can pass for padding.
        EXPECT_TRUE(std::all_of(call.begin() + static_cast<std::ptrdiff_t>(origin.matched), call.end(),
                                [](float s) { return s == 0.0F; }));
    }
    const Origin last = origin_of(samples, calls.back());
    EXPECT_EQ(last.start, 0U);
    EXPECT_LT(last.matched, rate) << "the final was not padded";

    // The same audio on a meeting track is decoded as it is.
    RecordingDecoder meeting;
    auto [sender2, receiver2] = live_result_channel();
    run_live_segments(queued(samples, 640), meeting.decoder(), vad_model, std::move(sender2), std::nullopt,
                      live_meeting_options, log.env, open_shutdown());
    drain(receiver2);
    ASSERT_FALSE(meeting.calls().empty());
    for (const auto& call : meeting.calls()) EXPECT_EQ(origin_of(samples, call).matched, call.size());
}

TEST(LiveSegments, ASlowDecoderMakesTheQueueDropTheOldestAudioNeverTheNewest) {
    brund::test::TempDir dir;
    std::vector<Placed> placed;
    const std::vector<float> speech =
        speak(dir,
              "the quick brown fox jumps over the lazy dog and then it runs across "
              "the wide green field where the farmer keeps his sheep and his horse");
    // Much more speech comes after the first decode than the queue holds.
    ASSERT_GT(speech.size(), 6 * rate);
    // The track ends with the speech, so closing the queue cuts the voice off and the last audio
    // has to come out through the closing final.
    const std::vector<float> samples = track({speech}, {rate / 2}, rate / 2 + speech.size(), placed);

    std::mutex mutex;
    std::condition_variable wake;
    bool entered = false;
    bool released = false;
    std::vector<std::vector<float>> calls;
    // Holds the session inside its first decode until the test sets `released`. The flag stays
    // set, so later decodes pass straight through. The buffer is stored before `entered` is
    // announced.
    SegmentDecoder slow = [&](std::span<const float> audio) -> std::expected<std::string, AsrError> {
        std::unique_lock lock(mutex);
        calls.emplace_back(audio.begin(), audio.end());
        entered = true;
        wake.notify_all();
        wake.wait(lock, [&] { return released; });
        return "words";
    };

    constexpr std::size_t chunk = 320;  // 20 ms, as capture delivers it
    auto queue = LiveChunkQueue::create(LiveChunkQueue::meeting_short_max_samples);
    auto [sender, receiver] = live_result_channel();
    brund::test::EnvLog log;
    // A thread copies its arguments, so the shutdown gate has to be wrapped in std::ref to reach
    // the session as the shared object.
    std::thread session(run_live_segments, queue, slow, vad_model, std::move(sender), std::nullopt,
                        live_meeting_options, log.env, std::ref(open_shutdown()));

    std::size_t at = 0;
    // Pushes the next chunk and returns how long the push took; `at` then points to the first
    // sample not pushed yet.
    auto push = [&] {
        const auto began = std::chrono::steady_clock::now();
        queue->push(std::span<const float>(samples).subspan(at, std::min(chunk, samples.size() - at)));
        at += chunk;
        return std::chrono::steady_clock::now() - began;
    };
    // Capture runs until the session is stuck in its first decode, keeping
    // pace with it, so the stall begins at the same audio on a slow machine.
    for (;;) {
        ASSERT_LT(at, samples.size()) << "the session never decoded";
        push();
        std::unique_lock lock(mutex);
        const auto give_up = std::chrono::steady_clock::now() + 2s;
        // Waits until the session has taken this chunk, or is decoding, before pushing the next,
        // so nothing is dropped ahead of the stall. Taking a chunk does not notify `wake`, hence
        // the short waits that look at the queue again.
        while (!entered && queue->queued_samples() > 0 && std::chrono::steady_clock::now() < give_up) {
            wake.wait_for(lock, 1ms);
        }
        if (entered) break;
    }
    // Audio from here on was pushed while the decoder was stuck.
    const std::size_t blocked_from = at;
    std::chrono::steady_clock::duration slowest{};
    while (at < samples.size()) slowest = std::max(slowest, push());
    EXPECT_LT(slowest, 50ms) << "capture waited for the recognizer";
    // One chunk of slack above the cap, the same bound the queue's own tests use.
    EXPECT_LE(queue->queued_samples(), LiveChunkQueue::meeting_short_max_samples + chunk);
    {
        // Set under the mutex, so the decoder cannot miss the change between testing the flag and
        // going to sleep.
        std::lock_guard lock(mutex);
        released = true;
    }
    wake.notify_all();
    queue->close();
    session.join();
    drain(receiver);

    // The session thread has been joined, so `calls` can be read without the lock.
    ASSERT_GE(calls.size(), 2U);
    // The oldest audio of the stall was dropped: the first chunks pushed while
    // the decoder was stuck are in no decoded buffer.
    auto decoded = [&](std::size_t from) {
        const auto first = samples.begin() + static_cast<std::ptrdiff_t>(from);
        return std::any_of(calls.begin(), calls.end(), [&](const std::vector<float>& call) {
            return std::search(call.begin(), call.end(), first, first + chunk) != call.end();
        });
    };
    EXPECT_FALSE(decoded(blocked_from + chunk));
    // The newest audio reached the recognizer: the closing final holds the
    // track's last chunks (all but what the detector's last, unfinished
    // window keeps).
    const std::size_t last_chunk = samples.size() - samples.size() % chunk - chunk;
    EXPECT_TRUE(decoded(last_chunk - 2 * chunk));
}

TEST(LiveSegments, FailedFinalDecodesAreLoggedPartialOnesAreNot) {
    brund::test::TempDir dir;
    std::vector<Placed> placed;
    const std::vector<float> words = speak(dir, "good morning everybody the meeting starts now");
    const std::vector<float> samples = track({words, words}, {rate, 6 * rate}, 10 * rate, placed);

    int calls = 0;
    // Each failure carries its call number, so the log shows which decodes were reported.
    SegmentDecoder failing = [&](std::span<const float>) -> std::expected<std::string, AsrError> {
        return std::unexpected(AsrError::internal("call " + std::to_string(++calls)));
    };
    auto [sender, receiver] = live_result_channel();
    brund::test::EnvLog log;
    run_live_segments(queued(samples, 1600), failing, vad_model, std::move(sender), std::nullopt,
                      live_meeting_options, log.env, open_shutdown());
    EXPECT_TRUE(drain(receiver).empty());
    // Both finals failed and were logged, so the session went on after the
    // first; the partials between them failed without a line.
    EXPECT_GT(calls, 2);
    EXPECT_EQ(log.size(), 2U);
    EXPECT_EQ(log.count("live transcription: decode failed: "), 2);
    // The last decode of all is the second final, so its number has to be among the logged ones.
    EXPECT_EQ(log.count(AsrError::internal("call " + std::to_string(calls)).message()), 1);
}

TEST(LiveSegments, WithoutADetectorTheSessionEndsAtOnce) {
    brund::test::TempDir dir;
    auto queue = LiveChunkQueue::create(rate);  // left open: the session must not wait on it
    RecordingDecoder decoder;
    auto [sender, receiver] = live_result_channel();
    brund::test::EnvLog log;
    // The folder is empty, so the detector has no model to load. The call runs on this thread, and
    // its return shows that the open queue was not waited on.
    run_live_segments(queue, decoder.decoder(), dir / "silero_vad.onnx", std::move(sender), std::nullopt,
                      live_meeting_options, log.env, open_shutdown());
    EXPECT_TRUE(drain(receiver).empty());
    EXPECT_EQ(log.count("live transcription: Silero VAD could not be created"), 1);
    EXPECT_EQ(open_shutdown().count(), 0U);
}

TEST(LiveSegments, TheOtherTrackCarriesTheTrackersLabels) {
    brund::test::TempDir dir;
    std::vector<Placed> placed;
    const std::vector<float> longer = speak(dir, "good morning everybody the meeting starts now");
    const std::vector<float> shorter = speak(dir, "okay");
    // The short word opens the track, so even with what comes before it, its
    // audio is shorter than a second: no label yet.
    ASSERT_LT(shorter.size(), rate * 8 / 10);
    // The utterances start at 0.1 s, 3 s and 9 s.
    const std::vector<float> samples =
        track({shorter, longer, longer}, {rate / 10, 3 * rate, 9 * rate}, 14 * rate, placed);

    std::vector<std::size_t> embedded;
    // The first function turns audio into an embedding and the second turns an embedding into a
    // label. Numbering labels by the embeddings taken so far ties each label to the utterance it
    // was made from.
    LiveSpeakers speakers{
        [&](std::span<const float> audio) -> std::expected<std::vector<float>, AsrError> {
            embedded.push_back(audio.size());
            return std::vector<float>{1.0F};
        },
        [&](std::span<const float>) { return "Speaker " + std::to_string(embedded.size()); }};
    RecordingDecoder decoder;
    auto [sender, receiver] = live_result_channel();
    brund::test::EnvLog log;
    run_live_segments(queued(samples, 1600), decoder.decoder(), vad_model, std::move(sender), speakers,
                      live_meeting_options, log.env, open_shutdown());
    const auto results = drain(receiver);

    std::vector<std::optional<std::string>> final_labels;
    for (const LiveSegment& result : results) {
        if (result.is_final) {
            final_labels.push_back(result.speaker);
        } else {
            // A partial carries the label of the last final, none before one.
            EXPECT_EQ(result.speaker, final_labels.empty() ? std::nullopt : final_labels.back());
        }
    }
    ASSERT_EQ(final_labels.size(), 3U);
    EXPECT_EQ(final_labels[0], std::nullopt);
    EXPECT_EQ(final_labels[1], "Speaker 1");
    EXPECT_EQ(final_labels[2], "Speaker 2");
    // Two embeddings for three finals: the short word was not embedded, and neither was any
    // partial.
    ASSERT_EQ(embedded.size(), 2U);
    EXPECT_GE(embedded[0], rate);
}

// The session ends at the next chunk once shutdown has begun: here the first
// decode begins it, and nothing more is decoded, flushed or sent.
TEST(LiveSegments, EndsAtTheNextChunkOnceShutdownHasBegun) {
    brund::test::TempDir dir;
    std::vector<Placed> placed;
    const std::vector<float> words = speak(dir, "good morning everybody the meeting starts now");
    const std::vector<float> samples = track({words, words}, {rate, 6 * rate}, 10 * rate, placed);
    // Filled and closed beforehand, so the audio left over at the end shows that the session
    // stopped early and did not run dry.
    auto queue = queued(samples, 1600);
    // A gate of its own, because beginning shutdown on the shared one would end the sessions of
    // other tests.
    SpeechShutdown gate;
    int calls = 0;
    SegmentDecoder decoder = [&](std::span<const float>) -> std::expected<std::string, AsrError> {
        if (++calls == 1) gate.begin();
        return "words";
    };
    auto [sender, receiver] = live_result_channel();
    run_live_segments(queue, decoder, vad_model, std::move(sender), std::nullopt, live_meeting_options,
                      brund::Env::for_test(), gate);
    const auto results = drain(receiver);
    EXPECT_EQ(calls, 1);
    // The decode that began shutdown may still deliver its text, so one result is allowed but not
    // required.
    EXPECT_LE(results.size(), 1U);
    EXPECT_GT(queue->queued_samples(), 0U);
    EXPECT_EQ(gate.count(), 0U);
    EXPECT_EQ(open_shutdown().count(), 0U);
}

// ---- the transcriber of a recording -------------------------------------------

class LiveTranscriberTest : public ::testing::Test {
protected:
    // Each test gets its own runtime, which it needs to run the asynchronous stop to its end with
    // block_on.
    void SetUp() override { runtime = brund::test::start_runtime(1, 2); }
    std::unique_ptr<brund::Runtime> runtime;
};

TEST_F(LiveTranscriberTest, StopLetsTheDecodeInProgressFinishAndReturnsSoonAfter) {
    brund::test::TempDir dir;
    std::vector<Placed> placed;
    const std::vector<float> words = speak(dir, "good morning everybody the meeting starts now");
    const std::vector<float> samples = track({words}, {rate / 2}, rate / 2 + words.size(), placed);

    constexpr auto decode_time = 400ms;
    // Both are written on the session thread and read here, so they are atomic. `decoding` is set
    // at the first decode and never cleared.
    std::atomic<int> decoding{0};
    std::atomic<int> decodes{0};
    SegmentDecoder slow = [&](std::span<const float>) -> std::expected<std::string, AsrError> {
        decoding = 1;
        std::this_thread::sleep_for(decode_time);
        ++decodes;
        return "words";
    };
    auto transcriber =
        std::make_unique<LiveTranscriber>(LiveChunkQueue::create(LiveChunkQueue::meeting_short_max_samples),
                                          LiveChunkQueue::create(LiveChunkQueue::meeting_short_max_samples));
    // Only the microphone side gets a thread here; the system queue has no consumer.
    transcriber->system()->close();
    auto [sender, receiver] = live_result_channel();
    brund::test::EnvLog log;
    // Taken now, because the transcriber is moved away when it is stopped while the pushes and the
    // thread need the queue before that.
    auto queue = transcriber->mic();
    // The body must be mutable so that the sender can be moved out of it into the session. With no
    // sender left here, the channel ends when the session does.
    auto body = [queue, slow, sender = std::move(sender), env = log.env]() mutable {
        run_live_segments(queue, slow, vad_model, std::move(sender), std::nullopt, live_meeting_options, env,
                          open_shutdown());
    };
    auto thread = log.env.start_thread(live_mic_thread_name, std::move(body));
    ASSERT_TRUE(thread.has_value());
    // Hands over the thread, so that stopping the transcriber has something to wait for.
    transcriber->add_thread(std::move(*thread));

    // Feeds 100 ms of audio every 20 ms and stops once a decode has begun, so the stop below
    // arrives in the middle of one.
    for (std::size_t at = 0; at < samples.size() && decoding == 0; at += 1600) {
        queue->push(
            std::span<const float>(samples).subspan(at, std::min<std::size_t>(1600, samples.size() - at)));
        std::this_thread::sleep_for(20ms);
    }
    // A loaded machine may still be working through the queue.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (decoding == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(decoding, 1);

    const auto began = std::chrono::steady_clock::now();
    runtime->block_on(stop_live_transcriber(std::move(transcriber)));
    const auto took = std::chrono::steady_clock::now() - began;
    // What was queued is finished and flushed (a few more decodes at most), then the thread has ended.
    EXPECT_LT(took, decode_time * (decodes.load() + 2)) << decodes.load() << " decodes";
    EXPECT_LT(took, 5s);
    // The session owned the only sender, so this shows that it had let go of it by the time the
    // stop returned.
    EXPECT_TRUE(receiver.senders_gone());
    const auto results = drain(receiver);
    ASSERT_FALSE(results.empty());
    EXPECT_TRUE(results.back().is_final);
}

TEST_F(LiveTranscriberTest, DroppedUnstoppedItClosesTheQueuesAndTheThreadsRunOut) {
    // Declared outside the block so that it outlives the transcriber and can watch the sender
    // disappear.
    auto [sender, receiver] = live_result_channel();
    {
        LiveTranscriber transcriber(LiveChunkQueue::create(rate), LiveChunkQueue::create(rate));
        auto queue = transcriber.system();
        // This decoder goes away with the block while the session may still be ending. That works
        // because nothing is ever pushed, so there is nothing to decode.
        RecordingDecoder decoder;
        auto body = [queue, d = decoder.decoder(), sender = std::move(sender)]() mutable {
            run_live_segments(queue, d, vad_model, std::move(sender), std::nullopt, live_meeting_options,
                              brund::Env::for_test(), open_shutdown());
        };
        auto thread = brund::Env::for_test().start_thread(live_system_thread_name, std::move(body));
        ASSERT_TRUE(thread.has_value());
        // No stop follows: the transcriber's destructor at the end of this block has to close the
        // queues.
        transcriber.add_thread(std::move(*thread));
    }
    // The session ends on its own once its queue is closed.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // The test has no handle left to join, so it polls for the sender's end for up to ten seconds.
    while (!receiver.senders_gone() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(receiver.senders_gone());
}

// ---- streaming sessions ------------------------------------------------------------

// A stand-in for the online recognizer. Each chunk's first sample tells it
// what the model would now hear: a text by number, or an endpoint.
const std::vector<std::string> scripted_texts = {"", "hello", "  hello ", "hello world", "", "again"};
// Takes the place of index 4 in scripted_texts, whose entry is therefore not looked up. The exact
// comparison in accept_waveform works because tests push this same constant.
constexpr float endpoint_code = 0.4F;

// Plays back a script and notes the calls whose order matters: language, silence, finish and
// reset. The notes go into a list owned by the recognizer, which must outlive the stream.
class ScriptedStream final : public StreamingStream {
public:
    explicit ScriptedStream(std::vector<std::string>& calls) : calls_(calls) {}
    void set_language(const std::string& language) override { calls_.push_back("language " + language); }
    void accept_waveform(std::span<const float> samples) override {
        // Buffers of pure zeros are what the session adds at the start and the end, so they are
        // noted by length and change neither text nor endpoint.
        if (std::all_of(samples.begin(), samples.end(), [](float s) { return s == 0.0F; })) {
            calls_.push_back("silence " + std::to_string(samples.size()));
            return;
        }
        pending_ = true;
        const float code = samples.front();
        if (code == endpoint_code) {
            endpoint_ = true;
        } else {
            // The code times ten, rounded, is the index: 0.3 gives 3, "hello world". Rounding is
            // needed because 0.3F is not exact, and at() throws for a code outside the script.
            text_ = scripted_texts.at(static_cast<std::size_t>(std::lround(code * 10)));
        }
    }
    void input_finished() override { calls_.push_back("finished"); }
    // Answers true once per chunk of sound and clears the flag, so a loop that decodes while the
    // stream is ready comes to an end.
    bool is_ready() override { return std::exchange(pending_, false); }
    void decode() override {}
    std::string result_text() override { return text_; }
    bool is_endpoint() override { return endpoint_; }
    void reset() override {
        calls_.push_back("reset");
        // Text and endpoint are cleared together; an endpoint left standing would end the next
        // utterance at once.
        text_.clear();
        endpoint_ = false;
    }

private:
    std::vector<std::string>& calls_;
    std::string text_;
    bool pending_ = false;
    bool endpoint_ = false;
};

class ScriptedRecognizer final : public StreamingRecognizer {
public:
    std::unique_ptr<StreamingStream> create_stream() override {
        return std::make_unique<ScriptedStream>(calls);
    }
    std::vector<std::string> calls;
};

std::vector<float> coded(float code, std::size_t n) {
    return std::vector<float>(n, code);
}

TEST(LiveStreaming, PartialsOnEveryChangeFinalsAtEndpointsAndAtTheEnd) {
    auto recognizer = std::make_shared<ScriptedRecognizer>();
    auto queue = LiveChunkQueue::create(10 * rate);
    // Chunks of 0.1 s: "hello" makes a partial, "  hello " trims to the same text and sends
    // nothing, "hello world" makes another. The endpoint turns it into a final, and "again" is
    // closed by the end of input.
    for (float code : {0.1F, 0.2F, 0.3F, endpoint_code, 0.5F}) queue->push(coded(code, rate / 10));
    queue->close();
    auto [sender, receiver] = live_result_channel();
    run_live_streaming(queue, recognizer, "de", std::move(sender), std::nullopt, open_shutdown());

    const std::vector<LiveSegment> expected = {
        {"hello", "Me", false}, {"hello world", "Me", false}, {"hello world", "Me", true},
        {"again", "Me", false}, {"again", "Me", true},
    };
    EXPECT_EQ(drain(receiver), expected);
    // 8000 samples are 0.5 s of silence before the first chunk, 12800 are 0.8 s after the last.
    // The language is set again after each reset, both at the endpoint and at the end.
    const std::vector<std::string> calls = {"language de",   "silence 8000", "reset", "language de",
                                            "silence 12800", "finished",     "reset", "language de"};
    EXPECT_EQ(recognizer->calls, calls);
}

TEST(LiveStreaming, AnEmptyQueueFeedsOnlySilenceAndSendsNothing) {
    auto recognizer = std::make_shared<ScriptedRecognizer>();
    auto queue = LiveChunkQueue::create(rate);
    queue->close();
    auto [sender, receiver] = live_result_channel();
    run_live_streaming(queue, recognizer, "auto", std::move(sender), std::nullopt, open_shutdown());
    EXPECT_TRUE(drain(receiver).empty());
    // Without any chunk the stream still goes through the same opening and closing steps, only
    // with no endpoint reset between them.
    const std::vector<std::string> calls = {"language auto", "silence 8000", "silence 12800",
                                            "finished",      "reset",        "language auto"};
    EXPECT_EQ(recognizer->calls, calls);
}

TEST(LiveStreaming, LabelsComeFromAtMostTheLastThirtySecondsOfAnUtterance) {
    auto recognizer = std::make_shared<ScriptedRecognizer>();
    auto queue = LiveChunkQueue::create(100 * rate);
    // A short utterance (no label yet), then a 40 s one.
    queue->push(coded(0.1F, rate / 2));
    // The first utterance comes to 0.6 s, below the second that a label needs.
    queue->push(coded(endpoint_code, rate / 10));
    for (int i = 0; i < 40; ++i) queue->push(coded(0.3F, rate));
    queue->close();

    std::vector<std::size_t> embedded;
    // The embedding has three values, so the label "Speaker 3" shows that it reached the second
    // function unchanged in length.
    LiveSpeakers speakers{
        [&](std::span<const float> audio) -> std::expected<std::vector<float>, AsrError> {
            embedded.push_back(audio.size());
            return std::vector<float>(3, 0.5F);
        },
        [](std::span<const float> embedding) { return "Speaker " + std::to_string(embedding.size()); }};
    auto [sender, receiver] = live_result_channel();
    run_live_streaming(queue, recognizer, "en", std::move(sender), speakers, open_shutdown());
    const std::vector<LiveSegment> expected = {
        {"hello", std::nullopt, false},
        {"hello", std::nullopt, true},
        {"hello world", std::nullopt, false},
        {"hello world", "Speaker 3", true},
    };
    EXPECT_EQ(drain(receiver), expected);
    // 30 s * 16000 = 480000 samples out of the 40 s, and one embedding only, since the short
    // utterance is skipped.
    EXPECT_EQ(embedded, std::vector<std::size_t>{480000});
}

TEST(LiveStreaming, TheNativeRecognizerRefusesAModelFolderWithoutItsFiles) {
    brund::test::TempDir dir;
    auto recognizer =
        create_streaming_recognizer(dir.path(), "Nemotron 3.5 Streaming (multilingual)", open_shutdown());
    ASSERT_FALSE(recognizer.has_value());
    // The error names the model as it was given to the call, not its folder.
    EXPECT_EQ(recognizer.error(), AsrError::model_load("Nemotron 3.5 Streaming (multilingual)"));
    EXPECT_EQ(open_shutdown().count(), 0U);
}

// The native online recognizer, created for real from a tiny generated
// transducer that emits a token for every loud frame and nothing in silence.
TEST(LiveStreaming, TheNativeRecognizerDrivesASessionEndToEnd) {
    auto recognizer = create_streaming_recognizer(NORV_TEST_STREAMING_MODEL_DIR, "Nemotron", open_shutdown());
    ASSERT_TRUE(recognizer.has_value()) << recognizer.error().message();
    EXPECT_EQ(open_shutdown().count(), 0U);

    std::mt19937 random(5);
    std::uniform_real_distribution<float> loud(-0.5F, 0.5F);
    auto queue = LiveChunkQueue::create(10 * rate);
    auto push_loud = [&](std::size_t chunks) {
        for (std::size_t i = 0; i < chunks; ++i) {
            std::vector<float> chunk(rate / 10);
            for (float& s : chunk) s = loud(random);
            queue->push(chunk);
        }
    };
    // A second of sound, three of silence (an endpoint after 0.8 s), then
    // sound up to the end of input.
    push_loud(10);
    // Thirty chunks of 0.1 s make the three seconds.
    for (int i = 0; i < 30; ++i) queue->push(std::vector<float>(rate / 10, 0.0F));
    push_loud(5);
    queue->close();

    auto [sender, receiver] = live_result_channel();
    run_live_streaming(queue, *recognizer, "en", std::move(sender), std::nullopt, open_shutdown());
    const auto results = drain(receiver);

    std::vector<LiveSegment> finals;
    for (const LiveSegment& result : results) {
        EXPECT_EQ(result.speaker, "Me");
        EXPECT_FALSE(result.text.empty());
        // The generated model's words hold only the letters h and i, so any other character would
        // mean a wrong token table or untrimmed text.
        EXPECT_EQ(result.text.find_first_not_of("hi"), std::string::npos) << result.text;
        if (result.is_final) finals.push_back(result);
    }
    ASSERT_EQ(finals.size(), 2U) << "one at the endpoint, one at the end of input";
    EXPECT_TRUE(results.back().is_final);
    EXPECT_FALSE(results.front().is_final);
    EXPECT_GT(finals[0].text.size(), finals[1].text.size()) << "the first utterance was longer";
    EXPECT_EQ(open_shutdown().count(), 0U);
}

// A damaged streaming model is caught in the check program; this process lives on.
TEST(LiveStreaming, ADamagedModelFolderCouldNotBeLoaded) {
    const std::filesystem::path good = NORV_TEST_STREAMING_MODEL_DIR;
    std::mt19937 random(3);
    // 4096 bytes from a fixed seed, so the same garbage is tried on every run.
    std::string noise(4096, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    const std::string encoder = brund::test::read_file(good / "encoder.int8.onnx");
    struct Case {
        const char* what;
        const char* file;
        std::string bytes;
    };
    for (const Case& c :
         {Case{"random encoder", "encoder.int8.onnx", noise},
          Case{"truncated encoder", "encoder.int8.onnx", encoder.substr(0, encoder.size() / 2)},
          Case{"random joiner", "joiner.int8.onnx", noise}}) {
        SCOPED_TRACE(c.what);
        brund::test::TempDir dir;
        // Starts from a full working copy and then overwrites one file, so that file alone can be
        // the cause of the failure.
        for (const char* file :
             {"encoder.int8.onnx", "decoder.int8.onnx", "joiner.int8.onnx", "tokens.txt"}) {
            brund::test::write_file(dir / file, brund::test::read_file(good / file));
        }
        brund::test::write_file(dir / c.file, c.bytes);
        ModelLoadCheck check(brund::Env::for_test(), NORV_TEST_MODEL_CHECK_PROGRAM);
        auto result = check.check(ModelKind::StreamingTransducer, dir.path(), "Nemotron");
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), AsrError::model_load("Nemotron"));
    }
    // The undamaged folder must pass the same check; otherwise the refusals above could come from
    // a check program that accepts nothing.
    ModelLoadCheck check(brund::Env::for_test(), NORV_TEST_MODEL_CHECK_PROGRAM);
    EXPECT_TRUE(check.check(ModelKind::StreamingTransducer, good, "Nemotron").has_value());
}

// ---- labels, language, channel ---------------------------------------------------

TEST(LiveSpeakerLabel, FreshForAnUtteranceOfASecondOrMoreElseThePreviousOne) {
    // Counts how often a label was really made, which tells a new label from a repeated one.
    int assigned = 0;
    bool embedding_fails = false;
    LiveSpeakers speakers{[&](std::span<const float>) -> std::expected<std::vector<float>, AsrError> {
                              if (embedding_fails) return std::unexpected(AsrError::internal("embedding"));
                              return std::vector<float>{1.0F};
                          },
                          [&](std::span<const float>) { return "Speaker " + std::to_string(++assigned); }};
    const std::vector<float> second(rate, 0.1F);
    // One sample short of a second, just below the limit.
    const std::vector<float> shorter(rate - 1, 0.1F);

    std::optional<std::string> last;
    // Without speakers the label is "Me" and the remembered one stays untouched.
    EXPECT_EQ(live_speaker_label(nullptr, second, last), "Me");
    EXPECT_EQ(last, std::nullopt);
    // Too short for a label of its own and none remembered yet, so there is none to give.
    EXPECT_EQ(live_speaker_label(&speakers, shorter, last), std::nullopt);
    EXPECT_EQ(live_speaker_label(&speakers, second, last), "Speaker 1");
    EXPECT_EQ(live_speaker_label(&speakers, shorter, last), "Speaker 1");
    embedding_fails = true;
    // A failed embedding falls back to the remembered label, as a short utterance does.
    EXPECT_EQ(live_speaker_label(&speakers, second, last), "Speaker 1");
    embedding_fails = false;
    EXPECT_EQ(live_speaker_label(&speakers, second, last), "Speaker 2");
    EXPECT_EQ(last, "Speaker 2");
    // Neither the short utterances nor the failed embedding used up a number.
    EXPECT_EQ(assigned, 2);
}

TEST(LiveLanguageCode, LocalesTheirLanguagesAndAutoForTheRest) {
    // Space around the setting is trimmed, and a known code comes back in the spelling it had, as
    // "de_de" or "EN" do. An unknown region falls back to its language, so "de-AT" gives "de" and
    // "sl-SI" gives "sl", while "sl-SL" is known whole. When the language is unknown too, as in
    // "xx-YY", or missing, as in "-US", the answer is "auto".
    const std::vector<std::pair<std::optional<std::string_view>, std::string>> cases = {
        {std::nullopt, "auto"}, {"", "auto"},       {"auto", "auto"},   {" de-DE ", "de-DE"},
        {"de_de", "de_de"},     {"en_us", "en_us"}, {"EN-us", "EN-us"}, {"pt", "pt"},
        {"de-AT", "de"},        {"EN", "EN"},       {"xx-YY", "auto"},  {"-US", "auto"},
        {"sl-SI", "sl"},        {"sl-SL", "sl-SL"}, {"zh_CN", "zh_CN"}, {"nb", "nb"},
        {"en-", "en"},          {"e", "auto"},      {"ar-AR", "ar-AR"}, {"\tfr_ca\n", "fr_ca"},
    };
    for (const auto& [setting, expected] : cases) {
        EXPECT_EQ(live_language_code(setting), expected) << (setting ? std::string(*setting) : "(none)");
    }
}

TEST(LiveResultChannel, AnEmptyReceiverHasNoSendersAndEndsAtOnce) {
    // Made without a channel, so receive() must return at once instead of waiting for a sender
    // that never existed.
    LiveResultReceiver receiver;
    EXPECT_TRUE(receiver.senders_gone());
    EXPECT_FALSE(receiver.receive().has_value());
}

TEST(LiveResultChannel, SendsFailOnceTheReceiverIsGoneAndTheEndShowsOnceSendersAre) {
    auto [sender, receiver] = live_result_channel();
    const LiveResultSender copy = sender;
    EXPECT_TRUE(copy.send({"one", "Me", false}));
    // Assigning a copy back over the original must leave the channel open; the checks below would
    // see it if the replaced handle had closed it.
    sender = copy;
    EXPECT_EQ(receiver.receive_for(0ms), (LiveSegment{"one", "Me", false}));
    // A timeout looks the same as the end of the channel, so senders_gone() is what tells them
    // apart.
    EXPECT_EQ(receiver.receive_for(10ms), std::nullopt);
    EXPECT_FALSE(receiver.senders_gone());
    {
        auto [other_sender, other_receiver] = live_result_channel();
        { LiveResultReceiver gone = std::move(other_receiver); }
        // The receiver was destroyed in the inner block while the sender lives on, so the send
        // reports failure instead of storing the result.
        EXPECT_FALSE(other_sender.send({"lost", std::nullopt, true}));
    }
}

}  // namespace
}  // namespace norv
