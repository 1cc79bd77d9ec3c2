/*
 * Checks connecting to a PulseAudio server and the queries for its defaults, sinks and sources.
 * The fixture's tests open a connection with pulse_context_connect and pass it to the query
 * functions, whose answers must match the daemon's known devices. Failures are covered by a daemon
 * paused in mid-use, a socket path with no server and a server that accepts but never answers,
 * with the elapsed time measured to tell an immediate error from the 3 s limit.
 */
#include "norv-audio/pulse.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "pulse_daemon.h"

namespace norv {
namespace {

using test::PulseDaemon;
using Clock = std::chrono::steady_clock;

class PulseQueries : public test::PulseDaemonSuite<> {};

TEST_F(PulseQueries, ServerSummaryNamesTheDefaults) {
    auto connection = pulse_context_connect(server());
    ASSERT_TRUE(connection) << connection.error().message();
    auto summary = pulse_server_info(*connection);
    ASSERT_TRUE(summary) << summary.error().message();
    EXPECT_EQ(summary->server_name, "pulseaudio");
    EXPECT_TRUE(summary->server_version && !summary->server_version->empty());
    EXPECT_EQ(summary->default_sink, std::string(PulseDaemon::sink));
    EXPECT_EQ(summary->default_source, std::string(PulseDaemon::microphone));
}

TEST_F(PulseQueries, SinkInfoGivesTheMonitorAndFormatOrNoneForAMissingSink) {
    auto connection = pulse_context_connect(server());
    ASSERT_TRUE(connection) << connection.error().message();
    auto sink = pulse_sink_info(*connection, PulseDaemon::sink);
    ASSERT_TRUE(sink) << sink.error().message();
    // Two layers: the outer result says whether the query worked, the inner optional whether the
    // sink exists. A missing sink is therefore an empty answer and not an error.
    ASSERT_TRUE(sink->has_value());
    EXPECT_EQ(**sink, (SinkSummary{std::string(PulseDaemon::sink_monitor), 48000, 2}));

    auto missing = pulse_sink_info(*connection, "norv_no_such_sink");
    ASSERT_TRUE(missing) << missing.error().message();
    EXPECT_FALSE(missing->has_value());
}

TEST_F(PulseQueries, SourceListKeepsTheServerOrderAndMarksMonitorsAndBluetooth) {
    // Loaded last, so it must come last in the list. The device.bus property is what marks this
    // source as bluetooth, and its 44100 Hz sets it apart from the other two.
    auto loaded =
        daemon().load_module({"module-pipe-source", "source_name=norv_test_headset",
                              "file=" + (daemon().folder() / "headset.fifo").string(),
                              "source_properties=device.bus=bluetooth", "rate=44100", "channels=1"});
    ASSERT_TRUE(loaded) << loaded.error();
    auto connection = pulse_context_connect(server());
    ASSERT_TRUE(connection) << connection.error().message();
    auto sources = pulse_list_sources(*connection);
    ASSERT_TRUE(sources) << sources.error().message();
    std::vector<std::string> seen;
    for (const auto& source : *sources) {
        seen.push_back(source.name + " " + (source.is_monitor ? "monitor" : "-") + " " +
                       (source.is_bluetooth ? "bluetooth" : "-") + " " + std::to_string(source.rate) + " " +
                       std::to_string(source.channels));
        EXPECT_FALSE(source.description.empty()) << source.name;
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"norv_test_sink.monitor monitor - 48000 2",
                                              "norv_test_mic - - 16000 1",
                                              "norv_test_headset - bluetooth 44100 1"}));
    // Other tests count exactly two sources, so the headset has to go again.
    EXPECT_TRUE(daemon().unload_module(*loaded));
}

TEST_F(PulseQueries, ConnectionsOnSeveralThreadsAtOnceEachGetTheirAnswers) {
    constexpr int threads = 4;
    // Sized before the threads start, so the vector never reallocates and a worker writes to its
    // own element without a lock.
    std::vector<std::string> answers(threads);
    std::vector<std::thread> workers;
    for (int i = 0; i < threads; ++i) {
        workers.emplace_back([&, i] {
            auto connection = pulse_context_connect(server());
            if (!connection) {
                // Errors are stored as the answer and compared after the join, which puts the
                // failing thread's text into the test output.
                answers[i] = connection.error().message();
                return;
            }
            auto summary = pulse_server_info(*connection);
            auto sources = pulse_list_sources(*connection);
            answers[i] = summary && sources
                             ? summary->default_sink.value_or("?") + " " + std::to_string(sources->size())
                             : "query failed";
        });
    }
    for (auto& worker : workers) worker.join();
    for (const auto& answer : answers) EXPECT_EQ(answer, "norv_test_sink 2");
}

TEST_F(PulseQueries, QueryOfAServerThatStoppedAnsweringTimesOutAndLeavesTheConnectionUsable) {
    auto connection = pulse_context_connect(server());
    ASSERT_TRUE(connection) << connection.error().message();
    daemon().pause();
    const auto before = Clock::now();
    auto summary = pulse_server_info(*connection);
    const auto waited = Clock::now() - before;
    // Resumed before the first ASSERT, which could otherwise return and leave the daemon paused.
    daemon().resume();
    ASSERT_FALSE(summary);
    EXPECT_EQ(summary.error().message(), "Audio backend error: audio server query timed out");
    // Not before the 3 s limit, so the query really waited, and within half a second after it.
    EXPECT_GE(waited, std::chrono::seconds(3));
    EXPECT_LT(waited, std::chrono::milliseconds(3500));
    // The late reply to the abandoned query arrives now and must not reach it.
    auto sources = pulse_list_sources(*connection);
    ASSERT_TRUE(sources) << sources.error().message();
    // If the late server reply were taken for this query's answer, the list would be wrong or
    // missing; the two sources show that replies still reach their own queries.
    EXPECT_EQ(sources->size(), 2u);
    auto again = pulse_server_info(*connection);
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(again->default_sink, std::string(PulseDaemon::sink));
}

TEST(PulseConnect, NoServerOnTheSocketFailsAtOnce) {
    auto folder = test::socket_folder("norv-nothing");
    ASSERT_TRUE(folder) << folder.error();
    const auto before = Clock::now();
    auto connection = pulse_context_connect("unix:" + (*folder / "native").string());
    const auto waited = Clock::now() - before;
    // Removed ahead of the assertions, so a failing one does not leave the folder behind.
    std::filesystem::remove_all(*folder);
    ASSERT_FALSE(connection);
    EXPECT_EQ(connection.error().kind(), AudioError::Kind::Backend);
    // The detail is the text without the "Audio backend error: " prefix that message puts in
    // front.
    EXPECT_TRUE(connection.error().detail().starts_with("cannot connect to the audio server"))
        << connection.error().message();
    // Staying under the 3 s limit shows that the refusal was reported directly and not found by
    // timing out.
    EXPECT_LT(waited, std::chrono::seconds(3));
}

TEST(PulseConnect, ServerThatNeverAnswersTimesOutAfterThreeSeconds) {
    test::SilentServer silent;
    ASSERT_TRUE(silent.listening());
    const auto before = Clock::now();
    auto connection = pulse_context_connect(silent.server());
    const auto waited = Clock::now() - before;
    ASSERT_FALSE(connection);
    EXPECT_EQ(connection.error().message(), "Audio backend error: audio server connection timed out");
    // Both bounds matter: a shorter wait would mean another failure than the timeout, a longer one
    // that the limit is not kept.
    EXPECT_GE(waited, std::chrono::seconds(3));
    EXPECT_LT(waited, std::chrono::milliseconds(3500));
}

}  // namespace
}  // namespace norv
