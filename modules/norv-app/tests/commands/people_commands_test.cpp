// The people register's commands, called as the pages call them, over a
// real meeting database.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../meeting_rows.h"
#include "brund-sqlite/sqlite.h"
#include "dispatch_fixture.h"
#include "norv-storage/repo_actions.h"
#include "norv-storage/repo_people.h"

namespace norv {
namespace {

using test::Dispatch;
using test::error_of;
using test::json;

class People : public Dispatch {
protected:
    // Speakers are not inserted directly: storing a transcript with one segment per label is what
    // makes the labels available for linking. Segments lie back to back, one second each, so two
    // labels give 0 to 1000 ms and 1000 to 2000 ms.
    std::int64_t meeting(std::string title, std::int64_t started, std::vector<std::string> labels,
                         std::optional<std::string> folder = std::nullopt) {
        const auto id = test::store_meeting(
            app.state->db, {.title = std::move(title), .recording_path = folder, .started_seconds = started});
        std::vector<TranscriptSegment> segments;
        for (const auto& label : labels) {
            TranscriptSegment segment;
            segment.speaker_label = label;
            // The size is read before this segment is pushed, so it equals the segment's own index
            // and the first one starts at 0.
            segment.start_ms = static_cast<std::int64_t>(segments.size()) * 1000;
            segment.end_ms = segment.start_ms + 1000;
            segment.text = "words";
            segments.push_back(std::move(segment));
        }
        EXPECT_TRUE(replace_transcript(app.state->db, id, segments));
        return id;
    }
    // The embedding is stored as the raw bytes of the floats in the machine's own order, four per
    // value, so {1, 0} becomes 8 bytes. The length of the blob is therefore what tells how many
    // dimensions it has.
    void embed(std::int64_t meeting_id, const std::string& label, const std::vector<float>& values) {
        std::vector<std::uint8_t> bytes(values.size() * 4);
        std::memcpy(bytes.data(), values.data(), bytes.size());
        EXPECT_TRUE(set_speaker_embedding(app.state->db, meeting_id, label, bytes));
    }
    // The callback reports success even when the statement fails, so the statement's own outcome
    // is carried out through ran and asserted separately. A fatal assertion here ends this helper,
    // not the test that called it.
    void sql(const std::string& statement) {
        bool ran = false;
        ASSERT_TRUE(
            app.state->db.with_locked_writer([&](brund::sqlite::Connection& c) -> StorageResult<void> {
                ran = c.execute_batch(statement).has_value();
                return {};
            }));
        ASSERT_TRUE(ran) << statement;
    }
    // The name is pasted into the JSON text unescaped. Escape sequences in it are therefore
    // decoded by the JSON parser, and a quotation mark would break the payload.
    std::int64_t person(const std::string& name) {
        return value_of("create_person", json(fmt::format(R"({{"name":"{}"}})", name).c_str()))
            .get<std::int64_t>();
    }
    brund::json::Value dossier(std::int64_t id) {
        return value_of("load_dossier", json(fmt::format(R"({{"personId":{}}})", id).c_str()));
    }
    // Two layers are checked: the read itself and whether a row was found. If either fails, the
    // test is marked failed and an empty Person comes back, so the caller's comparisons go on
    // without dereferencing nothing.
    Person stored(std::int64_t id) {
        auto found = fetch_person(app.state->db, id);
        EXPECT_TRUE(found && *found);
        return found && *found ? **found : Person{};
    }
    std::vector<Speaker> speakers(std::int64_t meeting_id) {
        return fetch_speakers(app.state->db, meeting_id).value();
    }
};

TEST_F(People, CreateStoresTheTrimmedNameAndAllowsTheSameNameTwice) {
    // The doubled backslash reaches the JSON as \t, so the command sees a real tab after the space
    // and has to trim both.
    const auto first = person("  Ada Lovelace \\t");
    const auto second = person("Ada Lovelace");
    EXPECT_NE(first, second);
    // Keys the command does not know are ignored.
    const auto third =
        value_of("create_person", json(R"({"name":"Ada","isMe":true,"personId":5})")).get<std::int64_t>();
    EXPECT_FALSE(stored(third).is_me);
    EXPECT_EQ(stored(first).name, "Ada Lovelace");
    EXPECT_FALSE(stored(first).is_me);
    EXPECT_GE(app.events->count("norv://snapshot"), 1u);

    // The three creations above have already raised refreshes; without clearing them, the zero
    // count at the end could not show that a refused name raises none.
    app.events->clear();
    for (const char* blank : {R"({"name":""})", R"({"name":" \n\t "})"}) {
        EXPECT_EQ(error_of(call("create_person", json(blank)).answer()), "Enter a name.") << blank;
    }
    EXPECT_EQ(fetch_people(app.state->db).value().size(), 3u);
    EXPECT_EQ(app.events->count("norv://snapshot"), 0u);
}

// A blank name is treated differently from create_person: here it answers null as a success,
// leaves the name alone and raises no refresh, where creating answers an error text.
TEST_F(People, RenameReachesEveryLinkedSpeakerAndIgnoresABlankName) {
    const auto grace = person("Grace");
    const auto m1 = meeting("one", 1'700'000'000, {"others_1"});
    // The "me" speaker stays unlinked, so the loop below also meets a speaker that must not take
    // the new name.
    const auto m2 = meeting("two", 1'700'100'000, {"others_2", "me"});
    ASSERT_TRUE(link_speaker_to_person(app.state->db, m1, "others_1", grace));
    ASSERT_TRUE(link_speaker_to_person(app.state->db, m2, "others_2", grace));

    app.events->clear();
    EXPECT_EQ(
        value_of("rename_person", json(fmt::format(R"({{"personId":{},"name":"   "}})", grace).c_str())),
        nullptr);
    EXPECT_EQ(stored(grace).name, "Grace");
    EXPECT_EQ(app.events->count("norv://snapshot"), 0u);

    EXPECT_EQ(value_of("rename_person",
                       json(fmt::format(R"({{"personId":{},"name":" Grace Hopper "}})", grace).c_str())),
              nullptr);
    EXPECT_EQ(stored(grace).name, "Grace Hopper");
    for (const auto& [id, label] : {std::pair{m1, "others_1"}, std::pair{m2, "others_2"}}) {
        for (const auto& s : speakers(id)) {
            // Two truths are compared, so this checks both directions: the linked label must carry
            // the new name, and a speaker with another label must not.
            EXPECT_EQ(s.display_name == "Grace Hopper", s.label == label) << s.label;
        }
    }
    EXPECT_GE(app.events->count("norv://snapshot"), 1u);
    // No such person: nothing changes and it still succeeds.
    EXPECT_EQ(value_of("rename_person", json(R"({"personId":999,"name":"X"})")), nullptr);
}

// Marking B has to clear A in the same call, as a second person with the flag would break the rule
// of a single user. A null personId and a missing one both mean nobody.
TEST_F(People, OnlyOnePersonIsTheUserAndNullMarksNobody) {
    const auto a = person("A");
    const auto b = person("B");
    EXPECT_EQ(value_of("set_me", json(fmt::format(R"({{"personId":{}}})", a).c_str())), nullptr);
    EXPECT_TRUE(stored(a).is_me);
    EXPECT_EQ(value_of("set_me", json(fmt::format(R"({{"personId":{}}})", b).c_str())), nullptr);
    EXPECT_FALSE(stored(a).is_me);
    EXPECT_TRUE(stored(b).is_me);
    for (const char* none : {R"({"personId":null})", "{}"}) {
        // The mark is set again straight in storage before each payload. Without it the second
        // round would start with nobody marked and pass even if "{}" did nothing.
        ASSERT_TRUE(set_me_person(app.state->db, b));
        EXPECT_EQ(value_of("set_me", json(none)), nullptr) << none;
        EXPECT_FALSE(stored(a).is_me);
        EXPECT_FALSE(stored(b).is_me) << none;
    }
    // rfind with position 0 can match only at the very start, so this is a prefix check that
    // leaves the parser's closing detail open. It also shows that a number given as a string is
    // refused, not converted.
    EXPECT_EQ(error_of(call("set_me", json(R"({"personId":"1"})")).answer())
                  .rfind("invalid args `personId` for command `set_me`: ", 0),
              0u);
}

// The speaker row holds the name itself beside the link, so deletion can drop person_id and still
// leave "Ada" readable in the transcript. Deleting an id that does not exist succeeds as well.
TEST_F(People, DeletingAPersonKeepsTheSpeakersWithTheirNames) {
    const auto ada = person("Ada");
    const auto m = meeting("one", 1'700'000'000, {"others_1"});
    ASSERT_TRUE(link_speaker_to_person(app.state->db, m, "others_1", ada));
    EXPECT_EQ(value_of("delete_person", json(fmt::format(R"({{"personId":{}}})", ada).c_str())), nullptr);
    EXPECT_FALSE(fetch_person(app.state->db, ada).value().has_value());
    const auto left = speakers(m);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].display_name, "Ada");
    EXPECT_EQ(left[0].person_id, std::nullopt);
    EXPECT_EQ(value_of("delete_person", json(R"({"personId":424242})")), nullptr);
}

// The dossier joins several tables, so the data is laid out to make wrong choices visible: two
// speakers in one meeting, a meeting without her, relative and absolute clip paths, and assignees
// that differ in case and spacing.
TEST_F(People, ADossierCollectsMeetingsLabelsClipsTasksAndTheVoiceMatch) {
    const auto folder = app.dir.path() / "data" / "recordings" / "rec-1";
    std::filesystem::create_directories(folder);
    const auto ada = person("Ada");
    // The voiceprint points along the first axis, which makes the similarities below easy to work
    // out: {1, 0} matches fully and {0, 1} not at all.
    ASSERT_TRUE(merge_person_voiceprint(app.state->db, ada, std::vector<float>{1, 0}, {1'700'000'000, 0}));
    // Two speakers of Ada in the older meeting, one in the newer; another
    // meeting where she did not speak.
    const auto older = meeting("older", 1'700'000'000, {"others_1", "others_2"}, folder.string());
    const auto newer = meeting("newer", 1'700'500'000, {"others_3"});
    const auto absent = meeting("absent", 1'700'900'000, {"others_1"});
    for (const auto& [id, label] :
         {std::pair{older, "others_1"}, std::pair{older, "others_2"}, std::pair{newer, "others_3"}}) {
        ASSERT_TRUE(link_speaker_to_person(app.state->db, id, label, ada));
    }
    embed(older, "others_1", {0, 1});     // similarity 0, replaced by the later speaker
    embed(older, "others_2", {1, 0});     // similarity 1
    embed(newer, "others_3", {1, 1, 1});  // a length mismatch counts as 0
    // Clip paths are written by SQL after the transcripts are stored. Both speakers of the older
    // meeting get one, so the check below can tell which of the two the dossier picks.
    sql(fmt::format(
        "UPDATE speakers SET clip_path = 'clips/one.wav' WHERE meeting_id = {} AND label = 'others_1';"
        "UPDATE speakers SET clip_path = 'clips/two.wav' WHERE meeting_id = {} AND label = 'others_2';"
        "UPDATE speakers SET clip_path = '/abs/three.wav' WHERE meeting_id = {};",
        older, older, newer));

    const auto task = [&](std::int64_t meeting_id, const char* assignee, bool done) {
        ActionItem item;
        item.meeting_id = meeting_id;
        item.text = fmt::format("{} {}", assignee, done);
        item.assignee = assignee;
        item.done = done;
        EXPECT_TRUE(insert_action_item(app.state->db, item));
    };
    // The first two tasks must be found: the assignee is compared without regard to case or
    // surrounding spaces. The other three each fail for one reason: already done, in a meeting
    // where she is not linked, and a name that merely starts with hers.
    task(older, " ada ", false);
    task(newer, "ADA", false);
    task(older, "Ada", true);
    task(absent, "Ada", false);
    task(newer, "Adam", false);

    const auto d = dossier(ada);
    EXPECT_EQ(d["person"]["name"], "Ada");
    ASSERT_EQ(d["meetings"].size(), 2u);
    // Meetings come newest first, although the older one was stored first, so firstSeen is the
    // date of the last entry and lastSeen that of the first.
    EXPECT_EQ(d["meetings"][0]["id"], newer);
    EXPECT_EQ(d["meetings"][0]["title"], "newer");
    EXPECT_EQ(d["meetings"][1]["id"], older);
    EXPECT_EQ(d["firstSeen"], d["meetings"][1]["date"]);
    EXPECT_EQ(d["lastSeen"], d["meetings"][0]["date"]);
    // With two speakers in one meeting, the later one, others_2, gives the label.
    EXPECT_EQ(d["speakerLabelByMeeting"][std::to_string(older)], "others_2");
    EXPECT_EQ(d["speakerLabelByMeeting"][std::to_string(newer)], "others_3");
    // The clip goes the other way from the label: the first speaker's is kept, even though
    // others_2 has one too. A relative path is joined to the meeting's recording folder, while the
    // absolute one below passes unchanged.
    EXPECT_EQ(d["clipPathByMeeting"][std::to_string(older)], (folder / "clips/one.wav").string());
    EXPECT_EQ(d["clipPathByMeeting"][std::to_string(newer)], "/abs/three.wav");
    std::vector<std::string> open;
    for (const auto& item : d["openTasks"]) open.push_back(item["assignee"]);
    // The assignees come back exactly as stored, spaces and capitals included; the loose
    // comparison serves matching alone.
    EXPECT_EQ(open, (std::vector<std::string>{" ada ", "ADA"}));
    // The average runs over meetings, not speakers: 1 for the older one through others_2 and 0 for
    // the newer one give (1 + 0) / 2 = 0.5. Counting all three speakers would give a third.
    EXPECT_FLOAT_EQ(d["averageConfidence"].get<double>(), 0.5);
    EXPECT_EQ(d["hasVoiceprint"], true);
    EXPECT_GE(d["voiceSources"].get<std::int64_t>(), 1);

    // A forgotten voiceprint: no match any more, the links stay.
    app.events->clear();
    // The embeddings of the speakers are still there, but with no voiceprint to compare them to
    // the average falls back to 0.0 while both meetings remain.
    EXPECT_EQ(value_of("reset_voiceprint", json(fmt::format(R"({{"personId":{}}})", ada).c_str())), nullptr);
    EXPECT_GE(app.events->count("norv://snapshot"), 1u);
    const auto reset = dossier(ada);
    EXPECT_EQ(reset["hasVoiceprint"], false);
    EXPECT_EQ(reset["voiceSources"], 0);
    EXPECT_EQ(reset["averageConfidence"], 0.0);
    EXPECT_EQ(reset["meetings"].size(), 2u);
}

TEST_F(People, AClipPathThatLeavesTheFolderIsReportedAsStored) {
    const auto folder = app.dir.path() / "data" / "recordings" / "rec-2";
    std::filesystem::create_directories(folder);
    const auto ada = person("Ada");
    const auto m = meeting("m", 1'700'000'000, {"others_1"}, folder.string());
    ASSERT_TRUE(link_speaker_to_person(app.state->db, m, "others_1", ada));
    // The update has no WHERE clause, which is enough here because the test stores a single
    // meeting with a single speaker. The relative path climbs out of the folder, so it is not
    // joined to it as an ordinary relative clip is.
    sql("UPDATE speakers SET clip_path = '../elsewhere/clip.wav';");
    EXPECT_EQ(dossier(ada)["clipPathByMeeting"][std::to_string(m)], "../elsewhere/clip.wav");
}

// Null and empty are kept apart: an unknown person has no dossier at all, while a known one gets
// the full shape with empty lists, null dates and a zero average, so a page can read the fields
// without checking for missing ones.
TEST_F(People, ADossierOfNobodyIsNullAndOfAPersonWithoutSpeakersIsEmpty) {
    EXPECT_EQ(dossier(31337), nullptr);
    const auto d = dossier(person("Lonely"));
    EXPECT_EQ(d["meetings"], brund::json::Value::array());
    EXPECT_EQ(d["openTasks"], brund::json::Value::array());
    EXPECT_EQ(d["firstSeen"], nullptr);
    EXPECT_EQ(d["lastSeen"], nullptr);
    EXPECT_EQ(d["averageConfidence"], 0.0);
    EXPECT_EQ(d["hasVoiceprint"], false);
    EXPECT_EQ(d["clipPathByMeeting"], brund::json::Value::object());
}

// The commands see a database they cannot write to, so rows a test needs have to be inserted
// through app.writer() instead.
class ReadOnlyPeople : public Dispatch {
protected:
    ReadOnlyPeople() : Dispatch(test::AppTestOptions{.read_only_database = true}) {}
};

TEST_F(ReadOnlyPeople, AFailedWriteAnswersTheDatabaseTextWithoutARefresh) {
    const auto id = insert_person(app.writer(), "Ada").value();
    app.events->clear();
    const std::string person = fmt::format(R"({{"personId":{}}})", id);
    const std::string renamed = fmt::format(R"({{"personId":{},"name":"B"}})", id);
    // Every payload is well formed and the id belongs to a stored person, so a failure comes from
    // the write and not from the arguments or a missing row.
    const std::pair<const char*, std::string> writes[] = {
        {"create_person", R"({"name":"New"})"},
        {"rename_person", renamed},
        {"delete_person", person},
        {"set_me", person},
        {"reset_voiceprint", person},
    };
    for (const auto& [command, payload] : writes) {
        const auto answered = call(command, json(payload.c_str())).answer();
        EXPECT_FALSE(answered) << command;
        EXPECT_FALSE(error_of(answered).empty()) << command;
    }
    EXPECT_EQ(app.events->count("norv://snapshot"), 0u);
    // One read covers two commands: the row still exists, so the deletion did not happen, and it
    // is still called Ada, so neither did the renaming.
    EXPECT_EQ(fetch_person(app.writer(), id).value()->name, "Ada");
    // Reads still work.
    EXPECT_EQ(value_of("load_dossier", json(person.c_str()))["person"]["name"], "Ada");
}

}  // namespace
}  // namespace norv
