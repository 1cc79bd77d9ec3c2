/*
 * Keeps people, the speakers of each meeting and the voiceprints that tie them together in the SQL
 * tables `people` and `speakers`. Functions taking a Connection run inside a transaction the
 * caller has opened; those taking a Database open their own and mostly delegate to the former. A
 * voiceprint starts as a copy of a linked speaker's embedding, moves toward later samples by
 * weighted blending, and is recomputed as a plain mean when a speaker is unlinked. Each stored
 * sample raises `voice_sources`, which the maturity filter reads. Vectors of different lengths are
 * never mixed: the caller gets a mismatch with both sizes, or the sample is passed over.
 */
#include "norv-storage/repo_people.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "brund-support/try.h"
#include "norv-core/time_text.h"
#include "repo_context_internal.h"
#include "repo_people_internal.h"
#include "repo_read_internal.h"
#include "repo_sql.h"
#include "repo_transcripts_internal.h"
#include "rows_internal.h"

namespace norv {

using namespace repo_detail;

// Moves `stored` toward `offered` by `weight`, element by element. The vector alternative is the
// result; the pair is a refusal holding the stored and offered lengths. With stored {1, 0},
// offered {0, 1} and weight 0.3 the result is {0.7, 0.3}.
std::variant<std::vector<float>, std::pair<std::size_t, std::size_t>> blend_voiceprint(
    std::span<const float> stored, std::span<const float> offered, float weight) {
    // Tested before the empty `stored` case, so two empty inputs give the refusal (0, 0) and not
    // an empty voiceprint.
    if (offered.empty()) return std::pair(stored.size(), std::size_t{0});
    // With nothing to blend against, the sample is taken whole and the weight plays no part.
    if (stored.empty()) return std::vector<float>(offered.begin(), offered.end());
    if (stored.size() != offered.size()) return std::pair(stored.size(), offered.size());
    // Keeps the result between the two inputs: a weight of 1.5 acts as 1 and returns `offered`, a
    // negative one acts as 0 and returns `stored`.
    const float w = std::clamp(weight, 0.0f, 1.0f);
    std::vector<float> out(stored.size());
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = w * offered[i] + (1.0f - w) * stored[i];
    return out;
}

// ---- helpers ------------------------------------------------------------------------------

StorageResult<PersonVoiceprint> person_voiceprint_in_tx(Connection& c, std::int64_t person_id) {
    // The result is an optional inside an optional: the outer one is empty when no row matches,
    // the inner one when the column is NULL. The two tests below must keep that order to tell
    // NoPerson from NoVoiceprint.
    auto row = BRUND_TRY(
        query_optional(c, "SELECT voice_embedding FROM people WHERE id = ?", optional_blob_at0, person_id));
    if (!row) return PersonVoiceprint{PersonVoiceprint::Kind::NoPerson, {}};
    if (!*row) return PersonVoiceprint{PersonVoiceprint::Kind::NoVoiceprint, {}};
    auto vector = blob_to_embedding(**row);
    // A BLOB too short to hold one float decodes to an empty vector, which is reported like NULL
    // so that Present always comes with at least one element.
    if (vector.empty()) return PersonVoiceprint{PersonVoiceprint::Kind::NoVoiceprint, {}};
    return PersonVoiceprint{PersonVoiceprint::Kind::Present, std::move(vector)};
}

// Replaces the stored vector outright and counts one more source; any blending has to be done by
// the caller first, as blend_in_tx does. It reads the row before writing, so both steps belong in
// the same transaction.
StorageResult<VoiceprintUpdate> update_person_voiceprint(Connection& c, std::int64_t person_id,
                                                         std::span<const float> vector, brund::UtcTime when) {
    const auto stored = BRUND_TRY(person_voiceprint_in_tx(c, person_id));
    if (stored.kind == PersonVoiceprint::Kind::NoPerson || vector.empty())
        return VoiceprintUpdate::unchanged();
    // A voiceprint of another length is left as it is, and neither its timestamp nor its source
    // count moves. To change the length, the old one must first be removed with
    // clear_person_voiceprint.
    if (stored.kind == PersonVoiceprint::Kind::Present && stored.embedding.size() != vector.size()) {
        return VoiceprintUpdate::mismatch(stored.embedding.size(), vector.size());
    }
    const auto blob = embedding_to_blob(vector);
    BRUND_TRY(
        execute(c,
                "UPDATE people SET voice_embedding = ?, updated_at = ?, voice_sources = voice_sources + 1 "
                "WHERE id = ?",
                blob, format_db_timestamp(when), person_id));
    // Reached only after the row was found above, so the UPDATE had a person to change.
    return VoiceprintUpdate::updated();
}

namespace {

// A voiceprint rebuilt as the mean of `samples` remaining samples: the count
// drops to them and never rises, since no new sample was heard.
StorageResult<VoiceprintUpdate> store_rebuilt_voiceprint(Connection& c, std::int64_t person_id,
                                                         std::span<const float> vector, std::size_t samples,
                                                         brund::UtcTime when) {
    const auto stored = BRUND_TRY(person_voiceprint_in_tx(c, person_id));
    if (stored.kind == PersonVoiceprint::Kind::NoPerson || vector.empty())
        return VoiceprintUpdate::unchanged();
    if (stored.kind == PersonVoiceprint::Kind::Present && stored.embedding.size() != vector.size()) {
        return VoiceprintUpdate::mismatch(stored.embedding.size(), vector.size());
    }
    // The two-argument MIN is evaluated per row, not as an aggregate. A count of 5 with 3
    // remaining samples becomes 3, while a count of 2 with 3 samples stays 2.
    BRUND_TRY(execute(c,
                      "UPDATE people SET voice_embedding = ?, updated_at = ?, "
                      "voice_sources = MIN(voice_sources, ?) WHERE id = ?",
                      embedding_to_blob(vector), format_db_timestamp(when),
                      static_cast<std::int64_t>(samples), person_id));
    return VoiceprintUpdate::updated();
}

}  // namespace

// Shared by the voiceprint lists, which differ only in their WHERE clause. The SQL must select id,
// name and embedding in that order, since columns are read by position, and must hold one
// placeholder exactly when `parameter` is set.
StorageResult<std::vector<StoredVoiceprint>> query_voiceprint_rows(Connection& c, std::string_view sql,
                                                                   std::optional<std::int64_t> parameter) {
    auto stmt = BRUND_TRY(c.prepare(sql));
    if (parameter) {
        BRUND_TRY(stmt.bind_all(*parameter));
    } else {
        BRUND_TRY(stmt.bind_all());
    }
    std::vector<StoredVoiceprint> out;
    for (;;) {
        // A false step means the rows are used up, and this is the loop's only successful way out;
        // an error in a step or a column read discards what was collected.
        const bool has = BRUND_TRY(stmt.step());
        if (!has) return out;
        const auto row = stmt.row();
        auto id = BRUND_TRY(row.get_optional_int64(0));
        auto name = BRUND_TRY(row.get_optional_text(1));
        auto blob = BRUND_TRY(row.get_optional_blob(2));
        if (!id || !name || !blob) continue;
        out.push_back(StoredVoiceprint{*id, std::move(*name), blob_to_embedding(*blob)});
    }
}

StorageResult<std::vector<Person>> query_people(Connection& c) {
    return query_list(c, fmt::format("SELECT {} FROM people ORDER BY name", PERSON_COLUMNS), person_from_row);
}

StorageResult<std::optional<Person>> query_person(Connection& c, std::int64_t person_id) {
    return query_optional(c, fmt::format("SELECT {} FROM people WHERE id = ?", PERSON_COLUMNS),
                          person_from_row, person_id);
}

namespace {

// Folds a missing row and a NULL column into one nullopt, for callers that need not tell them
// apart; person_voiceprint_in_tx is the one that does. A BLOB that is present but too short still
// yields an engaged, empty vector, so callers check for both.
StorageResult<std::optional<std::vector<float>>> decoded(
    std::optional<std::optional<std::vector<std::uint8_t>>> row) {
    if (!row || !*row) return std::nullopt;
    return blob_to_embedding(**row);
}

}  // namespace

StorageResult<std::optional<std::vector<float>>> query_person_voiceprint(Connection& c,
                                                                         std::int64_t person_id) {
    return decoded(BRUND_TRY(
        query_optional(c, "SELECT voice_embedding FROM people WHERE id = ?", optional_blob_at0, person_id)));
}

StorageResult<std::optional<std::vector<float>>> query_speaker_embedding(Connection& c,
                                                                         std::int64_t meeting_id,
                                                                         std::string_view label) {
    return decoded(
        BRUND_TRY(query_optional(c, "SELECT voice_embedding FROM speakers WHERE meeting_id = ? AND label = ?",
                                 optional_blob_at0, meeting_id, label)));
}

// Pairs every speaker row linked to the person with its meeting, in speaker id order. A person who
// holds two labels in one meeting appears twice, with the same meeting each time.
StorageResult<std::vector<PersonAppearance>> query_person_appearances(Connection& c, std::int64_t person_id) {
    const auto speakers = BRUND_TRY(
        query_list(c, fmt::format("SELECT {} FROM speakers WHERE person_id = ? ORDER BY id", SPEAKER_COLUMNS),
                   speaker_from_row, person_id));
    // The set removes repeated meeting ids, so speakers from meetings 4, 7 and 4 lead to a lookup
    // of 4 and 7 only.
    std::set<std::int64_t> ids;
    for (const auto& s : speakers) ids.insert(s.meeting_id);
    std::vector<PersonAppearance> out;
    if (ids.empty()) return out;
    const std::vector<std::int64_t> list(ids.begin(), ids.end());
    const auto meetings = BRUND_TRY(query_meetings_by_id_map(c, list));
    for (const auto& s : speakers) {
        // A speaker whose meeting was not found is left out. The map entry stays in place because
        // a later speaker may belong to the same meeting.
        if (auto it = meetings.find(s.meeting_id); it != meetings.end()) out.emplace_back(s, it->second);
    }
    return out;
}

// ---- people --------------------------------------------------------------------------------

StorageResult<std::int64_t> insert_person(const Database& db, std::string_view name) {
    // Taken once, so `created_at` and `updated_at` of a new person are equal.
    const auto now = now_text();
    return db.write_transaction([&](Connection& c) -> StorageResult<std::int64_t> {
        BRUND_TRY(c.execute("INSERT INTO people (name, created_at, updated_at, is_me) VALUES (?, ?, ?, 0)",
                            name, now, now));
        // Has to be read on this connection before the transaction ends, while the INSERT above is
        // still its latest one.
        return c.last_insert_rowid();
    });
}

StorageResult<void> rename_person_everywhere(const Database& db, std::int64_t person_id,
                                             std::string_view name) {
    const auto now = now_text();
    // `speakers.display_name` holds a copy of the person's name, so both tables change in one
    // transaction; otherwise a reader could see the new name on the person and the old one in a
    // meeting.
    return db.write_transaction([&](Connection& c) -> StorageResult<void> {
        BRUND_TRY(
            execute(c, "UPDATE people SET name = ?, updated_at = ? WHERE id = ?", name, now, person_id));
        return execute(c, "UPDATE speakers SET display_name = ? WHERE person_id = ?", name, person_id);
    });
}

StorageResult<void> delete_person_row(const Database& db, std::int64_t person_id) {
    return db.write_transaction(
        [&](Connection& c) { return execute(c, "DELETE FROM people WHERE id = ?", person_id); });
}

// Moves the `is_me` mark to one person, or removes it when `person_id` is nullopt. An id that
// matches no row also leaves nobody marked, because the old mark is cleared first.
StorageResult<void> set_me_person(const Database& db, std::optional<std::int64_t> person_id) {
    const auto now = now_text();
    return db.write_transaction([&](Connection& c) -> StorageResult<void> {
        // Must run before the mark is set: in the other order it would wipe the new mark too.
        // Filtering on `is_me = 1` keeps `updated_at` of everybody else unchanged.
        BRUND_TRY(execute(c, "UPDATE people SET is_me = 0, updated_at = ? WHERE is_me = 1", now));
        if (person_id)
            BRUND_TRY(
                execute(c, "UPDATE people SET is_me = 1, updated_at = ? WHERE id = ?", now, *person_id));
        return {};
    });
}

StorageResult<void> clear_person_voiceprint(const Database& db, std::int64_t person_id) {
    const auto now = now_text();
    // The count is reset together with the vector, so the next sample counts as the first one. The
    // NULL also lets link_speaker_in_tx seed the voiceprint again from a linked speaker.
    return db.write_transaction([&](Connection& c) {
        return execute(
            c, "UPDATE people SET voice_embedding = NULL, voice_sources = 0, updated_at = ? WHERE id = ?",
            now, person_id);
    });
}

// ---- speakers ----------------------------------------------------------------------------------

StorageResult<void> set_speaker_clip_path(const Database& db, std::int64_t meeting_id, std::string_view label,
                                          std::optional<std::string_view> clip_path) {
    return db.write_transaction([&](Connection& c) -> StorageResult<void> {
        // The path is checked against the meeting's recording folder before anything is written. A
        // missing meeting and a meeting without a folder both reach the check as nullopt; a
        // nullopt clip path needs no check.
        if (clip_path) {
            const auto folder = BRUND_TRY(meeting_recording_dir(c, meeting_id));
            BRUND_TRY(check_clip_path(folder ? *folder : std::nullopt, *clip_path));
        }
        // An UPDATE that matches no row is not an error in SQL, so the speaker row has to be in
        // place first or the path would be lost silently.
        BRUND_TRY(ensure_speaker_row(c, meeting_id, label));
        return execute(c, "UPDATE speakers SET clip_path = ? WHERE meeting_id = ? AND label = ?", clip_path,
                       meeting_id, label);
    });
}

StorageResult<void> set_speaker_embedding(const Database& db, std::int64_t meeting_id, std::string_view label,
                                          std::span<const std::uint8_t> embedding) {
    // Stores the bytes as given, with no look at their length. The person's voiceprint is not
    // touched here; it changes only through linking or merging.
    return db.write_transaction([&](Connection& c) -> StorageResult<void> {
        BRUND_TRY(ensure_speaker_row(c, meeting_id, label));
        return execute(c, "UPDATE speakers SET voice_embedding = ? WHERE meeting_id = ? AND label = ?",
                       sq::Blob{embedding}, meeting_id, label);
    });
}

// Sets or clears the speaker's person and, for a person without a voiceprint, copies the speaker's
// embedding over as the first sample. The result says whether that copy was made, which
// assign_speaker_tx needs to avoid counting the sample twice.
StorageResult<bool> link_speaker_in_tx(Connection& c, std::int64_t meeting_id, std::string_view label,
                                       std::optional<std::int64_t> person_id) {
    BRUND_TRY(ensure_speaker_row(c, meeting_id, label));
    std::optional<Person> person;
    if (person_id) person = BRUND_TRY(query_person(c, *person_id));
    // Covers both a nullopt id and an id with no person behind it; either way the link is cleared.
    // `display_name` is left alone, so the speaker keeps the last name it showed.
    if (!person) {
        BRUND_TRY(execute(c, "UPDATE speakers SET person_id = NULL WHERE meeting_id = ? AND label = ?",
                          meeting_id, label));
        return false;
    }
    BRUND_TRY(
        execute(c, "UPDATE speakers SET person_id = ?, display_name = ? WHERE meeting_id = ? AND label = ?",
                *person_id, person->name, meeting_id, label));
    const auto voiceprint = BRUND_TRY(
        query_optional(c, "SELECT voice_embedding FROM people WHERE id = ?", optional_blob_at0, *person_id));
    // Only a NULL voiceprint is seeded. An existing one is never overwritten by a link; blending
    // into it is a separate step.
    if (voiceprint && *voiceprint) return false;
    const auto embedding =
        BRUND_TRY(query_optional(c, "SELECT voice_embedding FROM speakers WHERE meeting_id = ? AND label = ?",
                                 optional_blob_at0, meeting_id, label));
    if (!embedding || !*embedding) return false;
    // The BLOB is copied byte for byte, without decoding. Raising the count in the same statement
    // keeps vector and count in step.
    BRUND_TRY(
        execute(c,
                "UPDATE people SET voice_embedding = ?, updated_at = ?, voice_sources = voice_sources + 1 "
                "WHERE id = ?",
                **embedding, now_text(), *person_id));
    return true;
}

StorageResult<void> link_speaker_to_person(const Database& db, std::int64_t meeting_id,
                                           std::string_view label, std::optional<std::int64_t> person_id) {
    // The seeding flag is dropped here, as callers of this form only need the link; the voiceprint
    // may still have been seeded.
    return db.write_transaction([&](Connection& c) -> StorageResult<void> {
        BRUND_TRY(link_speaker_in_tx(c, meeting_id, label, person_id));
        return {};
    });
}

// ---- reads ---------------------------------------------------------------------------------------

StorageResult<std::vector<Person>> fetch_people(const Database& db) {
    return db.read_transaction([&](Connection& c) { return query_people(c); });
}

StorageResult<std::optional<Person>> fetch_person(const Database& db, std::int64_t person_id) {
    return db.read_transaction([&](Connection& c) { return query_person(c, person_id); });
}

StorageResult<std::optional<std::vector<float>>> fetch_person_voiceprint(const Database& db,
                                                                         std::int64_t person_id) {
    return db.read_transaction([&](Connection& c) { return query_person_voiceprint(c, person_id); });
}

StorageResult<std::optional<std::vector<float>>> fetch_speaker_embedding(const Database& db,
                                                                         std::int64_t meeting_id,
                                                                         std::string_view label) {
    return db.read_transaction([&](Connection& c) { return query_speaker_embedding(c, meeting_id, label); });
}

StorageResult<std::vector<PersonAppearance>> fetch_person_speakers(const Database& db,
                                                                   std::int64_t person_id) {
    return db.read_transaction([&](Connection& c) { return query_person_appearances(c, person_id); });
}

StorageResult<std::vector<PersonAppearance>> fetch_person_appearances(const Database& db,
                                                                      std::int64_t person_id) {
    return fetch_person_speakers(db, person_id);
}

StorageResult<std::vector<StoredVoiceprint>> fetch_voiceprints(const Database& db) {
    return db.read_transaction([&](Connection& c) {
        return query_voiceprint_rows(
            c, "SELECT id, name, voice_embedding FROM people WHERE voice_embedding IS NOT NULL",
            std::nullopt);
    });
}

StorageResult<std::vector<StoredVoiceprint>> fetch_mature_voiceprints(const Database& db,
                                                                      std::int64_t minimum_sources) {
    return db.read_transaction([&](Connection& c) {
        // The bound is inclusive: with a minimum of 3, a person with exactly 3 sources is
        // returned. The NULL filter is still needed, since the count alone does not show that a
        // vector is stored.
        return query_voiceprint_rows(c,
                                     "SELECT id, name, voice_embedding FROM people WHERE voice_embedding IS "
                                     "NOT NULL AND voice_sources >= ?",
                                     minimum_sources);
    });
}

StorageResult<std::int64_t> fetch_person_voice_sources(const Database& db, std::int64_t person_id) {
    // A failing query is an error, not a count of 0; only a missing person is.
    return db.read_transaction([&](Connection& c) -> StorageResult<std::int64_t> {
        const auto n = BRUND_TRY(
            query_optional(c, "SELECT voice_sources FROM people WHERE id = ?", int64_at0, person_id));
        return n.value_or(0);
    });
}

// ---- voiceprint blending -----------------------------------------------------------------------

namespace {

// Steps of a blend inside the caller's write transaction.
StorageResult<VoiceprintUpdate> blend_in_tx(Connection& c, std::int64_t person_id,
                                            std::span<const float> embedding, float weight,
                                            brund::UtcTime when) {
    const auto stored = BRUND_TRY(person_voiceprint_in_tx(c, person_id));
    if (stored.kind == PersonVoiceprint::Kind::NoPerson || embedding.empty())
        return VoiceprintUpdate::unchanged();
    std::vector<float> candidate;
    // The first sample becomes the voiceprint unweighted. Scaling it by the weight would shrink
    // it, as there is no stored part to make up the rest.
    if (stored.kind == PersonVoiceprint::Kind::NoVoiceprint) {
        candidate.assign(embedding.begin(), embedding.end());
    } else {
        auto blended = blend_voiceprint(stored.embedding, embedding, weight);
        // The lengths differ, so nothing is written and the count stays; the pair carries the
        // stored length first, in the order mismatch() takes it.
        if (auto* refused = std::get_if<std::pair<std::size_t, std::size_t>>(&blended)) {
            return VoiceprintUpdate::mismatch(refused->first, refused->second);
        }
        candidate = std::move(std::get<std::vector<float>>(blended));
    }
    // Reads the person again, but in the same transaction and with a candidate of the stored
    // length, so its own checks pass. It also adds the one source this sample stands for.
    return update_person_voiceprint(c, person_id, candidate, when);
}

}  // namespace

StorageResult<VoiceprintUpdate> merge_voiceprints_after_processing(const Database& db, std::int64_t person_id,
                                                                   std::span<const float> embedding,
                                                                   float weight) {
    const auto when = brund::utc_now();
    // Reading, blending and writing share one write transaction; split up, a second merge in
    // between could be overwritten by a result computed from the older vector.
    return db.write_transaction(
        [&](Connection& c) { return blend_in_tx(c, person_id, embedding, weight, when); });
}

StorageResult<VoiceprintUpdate> merge_person_voiceprint(const Database& db, std::int64_t person_id,
                                                        std::span<const float> vector, brund::UtcTime when) {
    // No weight is applied: the vector given replaces the stored one and counts as one more
    // source.
    return db.write_transaction(
        [&](Connection& c) { return update_person_voiceprint(c, person_id, vector, when); });
}

// Links a speaker to a person, then lets the speaker's embedding shape that person's voiceprint.
// The link is its own transaction, so it stands even when the blend afterwards reports a mismatch
// or fails.
StorageResult<VoiceprintUpdate> assign_speaker_tx(const Database& db, std::int64_t meeting_id,
                                                  std::string_view label,
                                                  std::optional<std::int64_t> person_id) {
    const auto when = brund::utc_now();
    const bool seeded = BRUND_TRY(db.write_transaction(
        [&](Connection& c) { return link_speaker_in_tx(c, meeting_id, label, person_id); }));
    if (!person_id) return VoiceprintUpdate::unchanged();
    // The voiceprint is this speaker's own sample, counted once already;
    // blending it with itself would count it twice.
    if (seeded) return VoiceprintUpdate::updated();
    const auto embedding = BRUND_TRY(fetch_speaker_embedding(db, meeting_id, label));
    if (!embedding) return VoiceprintUpdate::unchanged();
    // The sample weighs 0.3 and the stored voiceprint 0.7: a stored component of 0.5 and a sample
    // component of 1.0 give 0.65. An id without a person ends here as unchanged.
    return db.write_transaction(
        [&](Connection& c) { return blend_in_tx(c, *person_id, *embedding, 0.3f, when); });
}

// Removes the link, then rebuilds the person's voiceprint from the embeddings of the speakers
// still linked. The unlink clears whatever person the row holds and does not compare it with
// `person_id`, so the caller must pass the person the speaker belongs to.
StorageResult<VoiceprintUpdate> unlink_speaker_from_person(const Database& db, std::int64_t meeting_id,
                                                           std::string_view label, std::int64_t person_id,
                                                           brund::UtcTime when) {
    const auto voiceprint = BRUND_TRY(fetch_person_voiceprint(db, person_id));
    std::optional<std::size_t> dims;
    if (voiceprint && !voiceprint->empty()) dims = voiceprint->size();
    const auto removed = BRUND_TRY(fetch_speaker_embedding(db, meeting_id, label));
    // Has to come before the appearances are read, or the removed speaker would still count in the
    // mean.
    BRUND_TRY(link_speaker_to_person(db, meeting_id, label, std::nullopt));
    // Blending refuses a sample of another length, so this one has no share in the voiceprint and
    // no rebuild is needed. The link stays removed.
    if (dims && removed && !removed->empty() && removed->size() != *dims)
        return VoiceprintUpdate::unchanged();

    const auto appearances = BRUND_TRY(fetch_person_appearances(db, person_id));
    std::vector<float> sum;
    std::size_t count = 0;
    for (const auto& [speaker, meeting] : appearances) {
        const auto embedding = BRUND_TRY(fetch_speaker_embedding(db, speaker.meeting_id, speaker.label));
        if (!embedding || embedding->empty()) continue;
        // Without a stored voiceprint, the first usable sample in speaker id order sets the
        // length, and later ones of another length are skipped.
        if (!dims) dims = embedding->size();
        if (embedding->size() != *dims) continue;
        if (count == 0) {
            sum = *embedding;
        } else {
            for (std::size_t i = 0; i < sum.size(); ++i) sum[i] += (*embedding)[i];
        }
        ++count;
    }
    // Also keeps the division below from dividing by zero.
    if (count == 0) return VoiceprintUpdate::unchanged();
    const float n = static_cast<float>(count);
    // Every sample weighs the same here, unlike in blending: {1, 0} and {0, 1} average to {0.5,
    // 0.5}, where blending the second into the first at 0.3 gives {0.7, 0.3}.
    for (auto& v : sum) v /= n;
    return db.write_transaction(
        [&](Connection& c) { return store_rebuilt_voiceprint(c, person_id, sum, count, when); });
}

}  // namespace norv
