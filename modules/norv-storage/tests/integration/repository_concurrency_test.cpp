// Readers on pooled connections while the writer replaces a transcript:
// every read sees one whole transcript with its own speakers, never a mix.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "../repo_fixture.h"

namespace norv {
namespace {

using test::must;

constexpr int segment_count = 100;

// Builds a transcript that can be recognised as a whole: version(3) gives every segment the label
// "others_3" and the text "version 3", so one row from another version is enough to expose a mix.
std::vector<TranscriptSegment> version(int v) {
    std::vector<TranscriptSegment> out;
    const std::string label = "others_" + std::to_string(v);
    for (int i = 0; i < segment_count; ++i) {
        out.push_back(test::segment(label, i * 10, i * 10 + 9, "version " + std::to_string(v)));
    }
    return out;
}

class Concurrency : public test::RepoTest {};

// Eight readers loop while the main thread stores versions 1 to 12. Threads only count outcomes;
// the checks run after the join.
TEST_F(Concurrency, ReadersNeverSeeAHalfReplacedTranscript) {
    const auto m = add("m");
    must(replace_transcript(db(), m, version(0)));
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0}, torn{0}, failures{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 8; ++r) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                // Both queries must share one read transaction, or a replacement could commit
                // between them and look like a mix.
                auto seen = db().read_transaction([&](Connection& c) -> StorageResult<bool> {
                    const auto segments = BRUND_TRY(query_segments(c, m));
                    const auto speakers = BRUND_TRY(query_speakers(c, m));
                    // The size check comes first, as it makes the index 0 below valid.
                    if (segments.size() != segment_count || speakers.size() != 1) return false;
                    for (const auto& s : segments) {
                        if (s.speaker_label != speakers[0].label || s.text != segments[0].text) return false;
                    }
                    // "others_" has 7 characters, so substr(7) leaves the version number.
                    return segments[0].text == "version " + speakers[0].label.substr(7);
                });
                if (!seen) {
                    ++failures;
                } else if (!*seen) {
                    ++torn;
                }
                ++reads;
            }
        });
    }
    for (int v = 1; v <= 12; ++v) must(replace_transcript(db(), m, version(v)));
    while (reads.load() < 50) std::this_thread::yield();
    // Has to precede the joins, since the readers loop until they see it.
    stop = true;
    for (auto& t : readers) t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(torn.load(), 0);
    EXPECT_LE(db().idle_reader_count(), max_idle_readers);
    EXPECT_EQ(must(fetch_segments(db(), m))[0].text, "version 12");
}

TEST_F(Concurrency, ConcurrentRegistrationsOfOneFolderMakeOneMeeting) {
    const auto folder = (dir_ / "rec-c").string();
    std::vector<std::thread> writers;
    // Sized up front, so each thread writes its own element and the vector never reallocates.
    std::vector<std::int64_t> ids(8);
    for (int i = 0; i < 8; ++i) {
        writers.emplace_back(
            [&, i] { ids[i] = must(create_meeting(db(), test::meeting_record("m", folder))); });
    }
    for (auto& t : writers) t.join();
    EXPECT_EQ(std::count(ids.begin(), ids.end(), ids[0]), 8);
    EXPECT_EQ(count("SELECT COUNT(*) FROM meetings"), 1);
}

TEST_F(Concurrency, BlendsIntoOnePersonLoseNoUpdate) {
    const auto ann = must(insert_person(db(), "Ann"));
    // Counts as the first voice source; the 8 threads with 10 blends each bring the total to 81. A
    // lost update would leave it lower.
    must(merge_person_voiceprint(db(), ann, std::vector{0.0f}, test::at("2025-01-01 00:00:00.000")));
    std::vector<std::thread> writers;
    for (int i = 0; i < 8; ++i) {
        writers.emplace_back([&] {
            for (int k = 0; k < 10; ++k)
                must(merge_voiceprints_after_processing(db(), ann, std::vector{1.0f}, 0.5f));
        });
    }
    for (auto& t : writers) t.join();
    EXPECT_EQ(must(fetch_person_voice_sources(db(), ann)), 81);
}

}  // namespace
}  // namespace norv
