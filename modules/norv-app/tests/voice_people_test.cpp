/*
 * Gives other tests people with voiceprints, and checks which run variants insist on installed
 * speaker models. A voiceprint reaches its person by way of a speaker: an earlier meeting gets a
 * transcript with that speaker, the speaker gets the embedding, and linking the speaker to the new
 * person comes last. The two helpers stand outside the unnamed namespace so that other test
 * sources can link to them.
 */
#include "voice_people.h"

#include <gtest/gtest.h>

#include <cstring>

#include "brund-test/temp_dir.h"
#include "meeting_rows.h"
#include "norv-app/processing/speaker_recompute.h"
#include "norv-app/state/app_state.h"
#include "norv-storage/repo_people.h"

namespace norv::test {

std::int64_t person_with_voice(const Database& db, const std::string& name, const std::vector<float>& print) {
    const auto earlier = store_meeting(db, {.title = "earlier " + name});
    TranscriptSegment segment;
    segment.speaker_label = "others_1";
    segment.end_ms = 1000;
    // GCC 12 at -O3 takes the segment's text for unset though it is set: a false positive.
#ifndef __clang__
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
    segment.text = "hi";
#ifndef __clang__
#pragma GCC diagnostic pop
#endif
    EXPECT_TRUE(replace_transcript(db, earlier, std::span(&segment, 1)));
    // Four bytes per float, in the machine's own byte order: 192 values make 768 bytes.
    std::vector<std::uint8_t> bytes(print.size() * 4);
    std::memcpy(bytes.data(), print.data(), bytes.size());
    EXPECT_TRUE(set_speaker_embedding(db, earlier, "others_1", bytes));
    const auto person = insert_person(db, name).value();
    EXPECT_TRUE(link_speaker_to_person(db, earlier, "others_1", person));
    return person;
}

std::size_t people_count(const Database& db) {
    return fetch_people(db).value().size();
}

namespace {

// The folder is empty, so no models are found there. A Normal run is accepted all the same, while
// Ci and Probe are refused with a message.
TEST(SpeakerModels, ATestBuildNeedsThemInstalled) {
    brund::test::TempDir dir;
    EXPECT_TRUE(speaker_models_available(RunVariant::Normal, dir.path()));
    for (auto variant : {RunVariant::Ci, RunVariant::Probe}) {
        const auto refused = speaker_models_available(variant, dir.path());
        ASSERT_FALSE(refused);
        EXPECT_TRUE(
            refused.error().message.starts_with("The speaker-separation models are not on this computer"));
    }
}

}  // namespace
}  // namespace norv::test
