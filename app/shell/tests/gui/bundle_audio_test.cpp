// Recordings played by the front end as the program embeds it, in a real
// web view on a sound server of the test's own: a passage of a long track
// is read from the asset scheme by ranges only and heard at its evened-out
// loudness, a speaker's voice sample shows its loudness and plays whole,
// and a track that is no WAV the player can read is refused with its text.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numbers>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "brund-support/spawn.h"
#include "brund-support/unique_fd.h"
#include "brund-test/wait.h"
#include "norv-web/asset_table.h"
#include "page_test_support.h"
#include "pulse_daemon.h"

namespace norv::shell::bundle_audio {
namespace {

namespace fs = std::filesystem;

constexpr int track_rate = 16000;
constexpr int heard_rate = 48000;

void put_le(std::string& out, std::uint32_t value, int width) {
    for (int i = 0; i < width; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// A mono 16-bit WAV at the track rate.
std::string wav_of(const std::vector<float>& samples) {
    const auto bytes = static_cast<std::uint32_t>(samples.size() * 2);
    std::string out = "RIFF";
    put_le(out, 36 + bytes, 4);
    out += "WAVEfmt ";
    put_le(out, 16, 4);
    put_le(out, 1, 2);
    put_le(out, 1, 2);
    put_le(out, track_rate, 4);
    put_le(out, track_rate * 2, 4);
    put_le(out, 2, 2);
    put_le(out, 16, 2);
    out += "data";
    put_le(out, bytes, 4);
    for (float x : samples) {
        put_le(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(x * 32767.0F))), 2);
    }
    return out;
}

// `seconds` of a sine of `hertz` at `amplitude`, appended to `samples`.
void add_tone(std::vector<float>& samples, double seconds, double hertz, double amplitude) {
    const auto count = static_cast<std::size_t>(seconds * track_rate);
    for (std::size_t i = 0; i < count; ++i) {
        samples.push_back(
            static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * hertz * i / track_rate)));
    }
}

// A stretch of what the sound server played that stands out of its silence.
struct Heard {
    double seconds = 0;
    double rms = 0;
    double hertz = 0;  // from its zero crossings
    std::vector<float> samples;

    // The part from `from` to `to` seconds into it.
    Heard part(double from, double to) const;
};

Heard heard_of(std::vector<float> samples) {
    double sum = 0;
    int crossings = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        sum += samples[i] * samples[i];
        if (i > 0 && (samples[i - 1] < 0) != (samples[i] < 0)) ++crossings;
    }
    const double seconds = static_cast<double>(samples.size()) / heard_rate;
    const double rms = samples.empty() ? 0 : std::sqrt(sum / static_cast<double>(samples.size()));
    return {seconds, rms, seconds > 0 ? crossings / 2.0 / seconds : 0, std::move(samples)};
}

Heard Heard::part(double from, double to) const {
    const auto at = [&](double second) {
        return samples.begin() + static_cast<std::ptrdiff_t>(
                                     std::min<double>(samples.size(), std::max(0.0, second * heard_rate)));
    };
    return heard_of(std::vector<float>(at(from), at(to)));
}

// Runs of 10 ms windows louder than `floor`, in order.
std::vector<Heard> loud_runs(const std::vector<float>& samples, double floor) {
    constexpr std::size_t window = heard_rate / 100;
    std::vector<Heard> runs;
    std::size_t begin = 0;
    bool inside = false;
    auto close = [&](std::size_t end) {
        runs.push_back(heard_of(std::vector<float>(samples.begin() + static_cast<std::ptrdiff_t>(begin),
                                                   samples.begin() + static_cast<std::ptrdiff_t>(end))));
    };
    for (std::size_t at = 0; at + window <= samples.size(); at += window) {
        double sum = 0;
        for (std::size_t i = at; i < at + window; ++i) sum += samples[i] * samples[i];
        const bool loud = std::sqrt(sum / window) > floor;
        if (loud && !inside) begin = at;
        if (!loud && inside) close(at);
        inside = loud;
    }
    if (inside) close(samples.size() - samples.size() % window);
    return runs;
}

// What the sound server's output plays, recorded from its monitor as mono
// floats into a file while it lives.
class Listener {
public:
    Listener(const norv::test::PulseDaemon& pulse, const fs::path& file) : file_(file) {
        brund::UniqueFd out(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        if (!out) throw std::runtime_error("cannot write " + file.string());
        brund::SpawnOptions options;
        options.program = "/usr/bin/parec";
        options.arguments = {"--server=" + pulse.server(),
                             "--device=" + std::string(norv::test::PulseDaemon::sink_monitor),
                             "--raw",
                             "--latency-msec=20",
                             "--format=float32le",
                             "--rate=" + std::to_string(heard_rate),
                             "--channels=1"};
        options.environment = {"PATH=/usr/bin:/bin", "HOME=" + (pulse.folder() / "home").string(),
                               "PULSE_SERVER=" + pulse.server()};
        options.output = brund::Stdio::from_fd(out.get());
        options.error_output = brund::Stdio::null();
        options.death_signal = SIGKILL;
        auto child = brund::spawn(options);
        if (!child) throw std::runtime_error(child.error().message());
        child_ = std::make_unique<brund::Child>(std::move(*child));
        // Recording before anything plays: the server lists it among its streams.
        const bool connected = brund::test::wait_until([&] {
            auto streams = pulse.pactl({"list", "short", "source-outputs"});
            return streams && !streams->empty();
        });
        if (!connected) throw std::runtime_error("the recorder of the monitor did not connect");
    }
    ~Listener() {
        (void)child_->kill(SIGKILL);
        (void)child_->wait();
    }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    std::vector<float> samples() const {
        std::ifstream in(file_, std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        const std::string text = bytes.str();
        std::vector<float> out(text.size() / sizeof(float));
        if (!out.empty()) std::memcpy(out.data(), text.data(), out.size() * sizeof(float));
        return out;
    }

    // For a failure's message: how much was recorded and its loudest sample.
    std::string described() const {
        const std::vector<float> heard = samples();
        float peak = 0;
        for (float x : heard) peak = std::max(peak, std::abs(x));
        return std::to_string(heard.size()) + " samples recorded, the loudest " + std::to_string(peak);
    }

    // The loud runs once one has ended and half a second of silence followed.
    std::optional<std::vector<Heard>> finished_runs(double floor) const {
        const std::vector<float> heard = samples();
        auto runs = loud_runs(heard, floor);
        if (runs.empty()) return std::nullopt;
        // The tail after the last loud window must be quiet and long enough.
        std::size_t quiet = 0;
        for (auto it = heard.rbegin(); it != heard.rend() && std::abs(*it) <= floor; ++it) ++quiet;
        if (quiet < heard_rate / 2) return std::nullopt;
        return runs;
    }

private:
    fs::path file_;
    std::unique_ptr<brund::Child> child_;
};

std::string detail_of(const fs::path& folder, const std::string& me_track, const std::string& speakers) {
    return R"({"meeting": {"id": 1, "title": "Budget review", "kind": "meeting", "status": "ready",
      "startedAt": "2026-03-04T10:00:00Z", "durationSeconds": 300, "interTrackOffsetMs": 0,
      "recordingPath": )" +
           test::quoted(folder.string()) + R"(},
    "summary": null, "actionItems": [], "screenshots": [], "contextItems": [],
    "segments": [
      {"id": 11, "meetingId": 1, "speakerLabel": "me", "startMs": 10000, "endMs": 12000, "text": "First we look at the numbers."},
      {"id": 12, "meetingId": 1, "speakerLabel": "me", "startMs": 120000, "endMs": 122000, "text": "This is the passage to hear."}],
    "speakers": )" +
           speakers + R"(,
    "recordingDirectory": )" +
           test::quoted(folder.string()) + R"(, "hasAudio": true,
    "meTrackPath": )" +
           test::quoted(me_track) + R"(, "othersTrackPath": null, "speakerTrackPaths": {}})";
}

constexpr const char* snapshot = R"({
  "meetings": [{"id": 1, "title": "Budget review", "kind": "meeting", "status": "ready",
    "startedAt": "2026-03-04T10:00:00Z", "endedAt": "2026-03-04T10:05:00Z", "durationSeconds": 300}],
  "settings": {"uiLanguage": "en"},
  "recording": {"state": "idle", "startedAt": null},
  "capabilities": {"platform": "linux"}
})";

class BundleAudio : public ::testing::Test {
protected:
    void SetUp() override {
        auto started = norv::test::PulseDaemon::start();
        ASSERT_TRUE(started) << started.error();
        pulse_ = std::move(*started);
        // The web process, started with the first page, plays here.
        ::setenv("PULSE_SERVER", pulse_->server().c_str(), 1);
        // A folder of each test's own: the tests of this program share its data folder.
        folder_ = test::Shell::data_folder() / "recordings" /
                  ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::create_directories(folder_);
    }
    void TearDown() override { ::unsetenv("PULSE_SERVER"); }

    // The main window of the bundle on the meeting's transcript.
    WebKitWebView* open_transcript(test::Shell& shell, const std::string& detail) {
        shell.handler.answer("get_snapshot", snapshot);
        shell.handler.answer("get_meeting_detail", detail);
        WebKitWebView* view = shell.open_loaded("main");
        const std::string row = "return document.querySelector('[data-row-key=\"1\"]') !== null;";
        EXPECT_TRUE(shell.wait([&] {
            shell.js(view,
                     "window.dispatchEvent(new KeyboardEvent('keydown', {key: '3', code: 'Digit3', ctrlKey: "
                     "true, bubbles: true})); return true;");
            return shell.js(view, row) == "true";
        })) << shell.js(view, "return document.body.innerText;");
        shell.js(view, "document.querySelector('[data-row-key=\"1\"]').click(); return true;");
        const std::string tab =
            "const tab = [...document.querySelectorAll('[role=tab]')].find((t) => t.textContent.trim() === "
            "'Transcript'); tab?.click(); return document.querySelector('[data-block]') !== null;";
        EXPECT_TRUE(shell.wait([&] { return shell.js(view, tab) == "true"; }))
            << shell.js(view, "return document.body.innerText;");
        return view;
    }

    // What the asset scheme served of `file`: "status range, n bytes" each.
    static std::vector<std::string> served(const test::Shell& shell, const fs::path& file) {
        std::vector<std::string> out;
        for (const auto& event : shell.logs.events()) {
            if (event.message.starts_with("asset served: ") && event.path.ends_with(file.filename().string()))
                out.push_back(event.message.substr(14));
        }
        return out;
    }

    // The voice clip under `holder` played by its button: heard once, whole,
    // at the gain that evens out the whole clip (its quiet half stays quiet
    // beside the loud one).
    void expect_clip_heard_whole(test::Shell& shell, WebKitWebView* view, const std::string& holder) {
        Listener listener(*pulse_, scratch_.path() / "heard.raw");
        shell.js(view, "document.querySelector('" + holder +
                           " button[aria-label=\"Play voice sample\"]').click();");
        std::optional<std::vector<Heard>> runs;
        ASSERT_TRUE(shell.wait([&] { return (runs = listener.finished_runs(0.005)).has_value(); }))
            << listener.described() << "\n"
            << shell.js(view, "return document.body.innerText;");
        ASSERT_EQ(runs->size(), 1u);
        EXPECT_NEAR(runs->front().seconds, 2.0, 0.05);
        EXPECT_NEAR(runs->front().hertz, 300, 10);
        EXPECT_NEAR(runs->front().rms, 0.12, 0.01);
    }

    std::unique_ptr<norv::test::PulseDaemon> pulse_;
    fs::path folder_;
    brund::test::TempDir scratch_;
};

TEST_F(BundleAudio, APassageOfALongTrackIsReadByRangesAndHeardAtItsEvenedLoudness) {
    // Five minutes of a quiet 1 kHz hum; at 2:00 a 440 Hz tone for 2 s.
    std::vector<float> samples;
    add_tone(samples, 120, 1000, 0.02);
    add_tone(samples, 2, 440, 0.05);
    add_tone(samples, 178, 1000, 0.02);
    const fs::path track = folder_ / "me.wav";
    brund::test::write_file(track, wav_of(samples));

    test::Shell shell(test::Shell::Gate::Test, &web::embedded_asset_table());
    WebKitWebView* view = open_transcript(shell, detail_of(folder_, track.string(), "[]"));
    Listener listener(*pulse_, scratch_.path() / "heard.raw");
    // One block of both segments: its passage is 0:10 to 0:12 and 2:00 to 2:02.
    const std::string button =
        "[...document.querySelectorAll('[data-block]')].find((b) => "
        "b.textContent.includes('passage to hear')).querySelector('button[title=\"Play "
        "this passage\"]')";
    ASSERT_EQ(shell.js(view, button + ".click(); return true;"), "true");
    std::optional<std::vector<Heard>> runs;
    ASSERT_TRUE(shell.wait([&] { return (runs = listener.finished_runs(0.01)).has_value(); }))
        << listener.described() << "\n"
        << shell.js(view, "return document.body.innerText;");

    // The header and each range's 2 s of samples, nothing more of the 9.6 MB.
    const auto bytes_at = [](int second) { return std::to_string(44 + second * track_rate * 2); };
    const auto last_at = [](int second) { return std::to_string(44 + second * track_rate * 2 - 1); };
    EXPECT_EQ(
        served(shell, track),
        (std::vector<std::string>{"206 bytes=0-65535, 65536 bytes",
                                  "206 bytes=" + bytes_at(10) + "-" + last_at(12) + ", 64000 bytes",
                                  "206 bytes=" + bytes_at(120) + "-" + last_at(122) + ", 64000 bytes"}));
    // Heard once, the ranges joined in order at the one gain that brings the
    // whole to a root mean square of 0.12: the hum, then the tone.
    ASSERT_EQ(runs->size(), 1u);
    const Heard& heard = runs->front();
    EXPECT_NEAR(heard.seconds, 4.0, 0.05);
    EXPECT_NEAR(heard.rms, 0.12, 0.01);
    const double gain = 0.12 / std::sqrt((0.02 * 0.02 + 0.05 * 0.05) / 4);
    const Heard hum = heard.part(0.1, 1.9);
    const Heard tone = heard.part(2.1, 3.9);
    EXPECT_NEAR(hum.hertz, 1000, 10);
    EXPECT_NEAR(hum.rms, 0.02 * gain / std::numbers::sqrt2, 0.005);
    EXPECT_NEAR(tone.hertz, 440, 10);
    EXPECT_NEAR(tone.rms, 0.05 * gain / std::numbers::sqrt2, 0.01);
    // The player is idle again.
    EXPECT_TRUE(shell.wait([&] {
        return shell.js(
                   view,
                   "return " + button +
                       ".closest('[data-block]').querySelector('button[aria-label=\"Pause\"]') === null;") ==
               "true";
    }));
}

// A voice sample of 2 s whose second half is ten times as loud as its first.
std::vector<float> voice_sample() {
    std::vector<float> samples;
    add_tone(samples, 1, 300, 0.02);
    add_tone(samples, 1, 300, 0.2);
    return samples;
}

// The bars' heights in pixels, as drawn.
std::vector<double> bar_heights(test::Shell& shell, WebKitWebView* view, const std::string& holder) {
    const std::string json = shell.js(view, "return [...document.querySelector('" + holder +
                                                "').querySelectorAll('span[aria-hidden] > span')].map((bar) "
                                                "=> parseFloat(bar.style.height));");
    std::vector<double> heights;
    auto parsed = brund::json::parse(json);
    if (parsed && parsed->is_array()) {
        for (const auto& height : *parsed) heights.push_back(height.get<double>());
    }
    return heights;
}

TEST_F(BundleAudio, ASpeakersVoiceSampleShowsItsLoudnessAndPlaysWholeAtTheEvenedLoudness) {
    fs::create_directories(folder_ / "clips");
    const fs::path clip = folder_ / "clips" / "me.wav";
    brund::test::write_file(clip, wav_of(voice_sample()));
    const std::string speakers = R"([{"id": 5, "meetingId": 1, "label": "me", "displayName": "Ana Lima",
        "personId": null, "clipPath": )" +
                                 test::quoted(clip.string()) + "}]";
    test::Shell shell(test::Shell::Gate::Test, &web::embedded_asset_table());
    WebKitWebView* view =
        open_transcript(shell, detail_of(folder_, (folder_ / "none.wav").string(), speakers));
    const std::string sample = "[data-testid=voice-sample]";
    ASSERT_TRUE(shell.wait([&] {
        shell.js(view, R"(if (!document.querySelector("[data-testid=speakers-popover]"))
                [...document.querySelectorAll("button")].find((b) => b.textContent.includes("All speakers"))?.click();
            return true;)");
        return shell.js(view, "return document.querySelector('" + std::string(sample) +
                                  "')?.textContent.includes('0:02') ?? false;") == "true";
    })) << shell.js(view, "return document.body.innerText;");
    // 30 bars: the quiet half at a tenth of the loud one's loudness, on the
    // bars' floor of 0.18 of the full 24 px.
    const std::vector<double> heights = bar_heights(shell, view, sample);
    ASSERT_EQ(heights.size(), 30u);
    for (std::size_t i = 0; i < heights.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(heights[i], i < 15 ? 24 * (0.18 + 0.82 * 0.1) : 24.0, 0.1);
    }

    ASSERT_NO_FATAL_FAILURE(expect_clip_heard_whole(shell, view, sample));
    // Read by ranges from the asset scheme: the short file fits the first one.
    const auto reads = served(shell, clip);
    ASSERT_FALSE(reads.empty());
    for (const auto& read : reads) EXPECT_EQ(read, "206 bytes=0-65535, 64044 bytes");
}

TEST_F(BundleAudio, ATrackThatIsNoReadableWavIsRefusedWithThePlayersText) {
    const fs::path track = folder_ / "me.wav";
    brund::test::write_file(track, std::string(1'000'000, 'x'));
    test::Shell shell(test::Shell::Gate::Test, &web::embedded_asset_table());
    WebKitWebView* view = open_transcript(shell, detail_of(folder_, track.string(), "[]"));
    const std::string status =
        "return [...document.querySelectorAll('[role=status]')].map((s) => "
        "s.textContent).join('|');";
    shell.js(view,
             "[...document.querySelectorAll('[data-block]')].find((b) => b.textContent.includes('passage "
             "to hear')).querySelector('button[title=\"Play this passage\"]').click();");
    EXPECT_TRUE(shell.wait([&] {
        return shell.js(view, status).find("This audio can't be played.") != std::string::npos;
    })) << shell.js(view, status);
    // Its header was all that was read of the megabyte.
    EXPECT_EQ(served(shell, track), std::vector<std::string>{"206 bytes=0-65535, 65536 bytes"});
}

constexpr const char* people_snapshot = R"({
  "meetings": [{"id": 1, "title": "Budget review", "kind": "meeting", "status": "ready",
    "startedAt": "2026-03-04T10:00:00Z", "endedAt": "2026-03-04T10:05:00Z", "durationSeconds": 300}],
  "people": [{"id": 7, "name": "Ana Lima"}],
  "settings": {"uiLanguage": "en"},
  "recording": {"state": "idle", "startedAt": null},
  "capabilities": {"platform": "linux"}
})";

// The dossier's voice preview decodes the clip with the web view's own audio
// decoding and plays it through Web Audio at its evened-out loudness.
TEST_F(BundleAudio, APersonsVoicePreviewPlaysTheClipFromTheAssetScheme) {
    fs::create_directories(folder_ / "clips");
    const fs::path clip = folder_ / "clips" / "ana.wav";
    brund::test::write_file(clip, wav_of(voice_sample()));
    test::Shell shell(test::Shell::Gate::Test, &web::embedded_asset_table());
    shell.handler.answer("get_snapshot", people_snapshot);
    shell.handler.answer("load_dossier", R"({"person": {"name": "Ana Lima"}, "meetings": [{"id": 1,
        "title": "Budget review"}], "openTasks": [], "clipPathByMeeting": {"1": )" +
                                             test::quoted(clip.string()) + "}}");
    WebKitWebView* view = shell.open_loaded("main");
    const std::string preview = "[data-testid=voice-preview]";
    ASSERT_TRUE(shell.wait([&] {
        shell.js(view, R"(const row = document.querySelector('[data-row-key="7"]');
            if (row) row.click();
            else if (!document.querySelector("[data-testid=voice-preview]"))
                [...document.querySelectorAll("button")].find((b) =>
                    (b.getAttribute("aria-label") ?? b.textContent).trim().startsWith("People"))?.click();
            return true;)");
        return shell.js(view, "return document.querySelector('" + preview +
                                  "')?.textContent.includes('0:02') ?? false;") == "true";
    })) << shell.js(view, "return document.body.innerText;");
    EXPECT_EQ(shell.handler.args_of("load_dossier"), R"({"personId":7})");
    const std::vector<double> heights = bar_heights(shell, view, preview);
    ASSERT_EQ(heights.size(), 30u);
    for (std::size_t i = 0; i < heights.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(heights[i], i < 15 ? std::round(18 * (0.18 + 0.82 * 0.1)) : 18.0);
    }

    ASSERT_NO_FATAL_FAILURE(expect_clip_heard_whole(shell, view, preview));
    EXPECT_TRUE(shell.wait([&] {
        return shell.js(view, "return document.querySelector('" + preview +
                                  " button[aria-label=\"Play voice sample\"]') !== null;") == "true";
    }));
}

// A track that is no WAV (an imported recording's Opus in MP4), made by
// ffmpeg: the quiet hum, and the tone at 2:00 for 2 s, three minutes long.
void write_compressed_track(const fs::path& file) {
    brund::SpawnOptions options;
    options.program = "/usr/bin/ffmpeg";
    options.arguments = {
        "-hide_banner",
        "-loglevel",
        "error",
        "-y",
        "-f",
        "lavfi",
        "-i",
        "aevalsrc='if(between(t,120,122),0.05*sin(2*PI*440*t),0.02*sin(2*PI*1000*t))':s=48000:d=180",
        "-c:a",
        "libopus",
        "-b:a",
        "32k",
        "-f",
        "mp4",
        file.string()};
    options.environment = {"PATH=/usr/bin:/bin"};
    options.death_signal = SIGKILL;
    auto child = brund::spawn(options);
    ASSERT_TRUE(child) << child.error().message();
    auto ended = child->wait();
    ASSERT_TRUE(ended && ended->success());
}

// The web view's own player plays what the reader cannot read: in the shell
// from a blob of the file, since it plays nothing of the asset scheme itself.
TEST_F(BundleAudio, APassageOfACompressedTrackPlaysThroughTheWebViewsOwnPlayer) {
    const fs::path track = folder_ / "me.m4a";
    write_compressed_track(track);
    if (HasFatalFailure()) return;
    test::Shell shell(test::Shell::Gate::Test, &web::embedded_asset_table());
    WebKitWebView* view = open_transcript(shell, detail_of(folder_, track.string(), "[]"));
    Listener listener(*pulse_, scratch_.path() / "heard.raw");
    shell.js(view,
             "[...document.querySelectorAll('[data-block]')].find((b) => b.textContent.includes('passage "
             "to hear')).querySelector('button[title=\"Play this passage\"]').click();");
    std::optional<std::vector<Heard>> runs;
    ASSERT_TRUE(shell.wait([&] { return (runs = listener.finished_runs(0.005)).has_value(); }))
        << listener.described() << "\n"
        << shell.js(view, "return document.body.innerText;");
    // Both ranges in order at the file's own loudness: the hum, then the tone.
    // A seek between them, or a busy machine, may leave gaps anywhere, so the
    // runs are heard joined.
    ASSERT_FALSE(runs->empty());
    std::vector<float> joined;
    for (const auto& run : *runs) joined.insert(joined.end(), run.samples.begin(), run.samples.end());
    const Heard heard = heard_of(std::move(joined));
    EXPECT_NEAR(heard.seconds, 4.0, 0.3);
    const Heard hum = heard.part(0.2, 1.6);
    const Heard tone = heard.part(heard.seconds - 1.6, heard.seconds - 0.2);
    EXPECT_NEAR(hum.hertz, 1000, 20);
    EXPECT_NEAR(hum.rms, 0.02 / std::numbers::sqrt2, 0.003);
    EXPECT_NEAR(tone.hertz, 440, 10);
    EXPECT_NEAR(tone.rms, 0.05 / std::numbers::sqrt2, 0.005);
    EXPECT_EQ(served(shell, track),
              std::vector<std::string>{"200 whole, " + std::to_string(fs::file_size(track)) + " bytes"});
}

}  // namespace
}  // namespace norv::shell::bundle_audio
