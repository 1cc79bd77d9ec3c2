/*
 * Writes transcripts: inserts and replaces whole ones, edits single segments, and keeps the
 * speakers table in step with the labels that segments carry. The public operations take a
 * Database and do their work in one write transaction, built from row functions that take a
 * Connection and expect the caller to hold the transaction. Edits go by meeting as well as segment
 * id, so a segment of another meeting is refused or left untouched. Where an edit changes a
 * segment's text, the stored embedding is deleted, since it was computed from the old text.
 */
#include "norv-storage/repo_transcripts.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "brund-support/text.h"
#include "brund-support/try.h"
#include "norv-core/time_text.h"
#include "repo_read_internal.h"
#include "repo_sql.h"
#include "repo_transcripts_internal.h"
#include "rows_internal.h"

namespace norv {

using namespace repo_detail;

namespace {

// Binds in column order. Voice embeddings are not among the columns; apply_recomputed_speakers
// adds them with an update.
constexpr std::string_view insert_speaker =
    "INSERT INTO speakers (meeting_id, label, display_name, person_id, clip_path) VALUES (?, ?, ?, ?, ?)";

// Widening float to double is exact, and an absent confidence stays absent, to be stored as NULL.
std::optional<double> widened(const std::optional<float>& v) {
    if (!v) return std::nullopt;
    return static_cast<double>(*v);
}

// Binds: label, meeting id, the segment id list.
constexpr std::string_view relabel_head =
    "UPDATE transcript_segments SET speaker_label = ? WHERE meeting_id = ? AND id IN ";
constexpr std::string_view relabel_listed_segments = sq::joined_sql<relabel_head, id_list>;

// Fails the edit when one of the ids is a segment of another meeting.
StorageResult<void> refuse_other_meetings(Connection& c, std::int64_t meeting_id,
                                          std::span<const std::int64_t> ids) {
    // Ids without a row are not reported and so pass. With 4 in this meeting, 9 in another and 12
    // nowhere, {4, 12} is accepted and {4, 9} fails with SegmentNotFound.
    const auto foreign =
        BRUND_TRY(ids_of_other_meetings(c, MeetingOwnedTable::TranscriptSegments, meeting_id, ids));
    if (!foreign.empty()) return std::unexpected(StorageError(SegmentEditError::SegmentNotFound));
    return {};
}

}  // namespace

// ---- row functions ------------------------------------------------------------------

StorageResult<std::int64_t> insert_segment_row(Connection& c, const TranscriptSegment& s,
                                               std::int64_t meeting_id) {
    const auto words = BRUND_TRY(encode_word_list(s.words));
    // Cached: whole transcripts insert thousands of rows, and compiling the
    // statement (with its search-index triggers) costs more than running it.
    auto stmt =
        BRUND_TRY(c.prepare_cached("INSERT INTO transcript_segments (meeting_id, speaker_label, start_ms, "
                                   "end_ms, text, confidence, words) "
                                   "VALUES (?, ?, ?, ?, ?, ?, ?)"));
    BRUND_TRY(stmt.bind_all(meeting_id, s.speaker_label, s.start_ms, s.end_ms, s.text, widened(s.confidence),
                            words));
    BRUND_TRY(stmt.execute());
    // Read straight after the insert, because the next insert on this connection changes it.
    return c.last_insert_rowid();
}

// Overwrites every listed column, meeting_id included, so pass a fully loaded segment with the
// changes made in it. The row is chosen by segment_id, and s.id is not consulted.
StorageResult<void> update_segment_row(Connection& c, const TranscriptSegment& s, std::int64_t segment_id) {
    const auto words = BRUND_TRY(encode_word_list(s.words));
    return execute(
        c,
        "UPDATE transcript_segments SET meeting_id = ?, speaker_label = ?, start_ms = ?, end_ms = ?, "
        "text = ?, confidence = ?, words = ? WHERE id = ?",
        s.meeting_id, s.speaker_label, s.start_ms, s.end_ms, s.text, widened(s.confidence), words,
        segment_id);
}

StorageResult<std::int64_t> insert_speaker_record(Connection& c, const Speaker& s, std::int64_t meeting_id) {
    BRUND_TRY(c.execute(insert_speaker, meeting_id, s.label, s.display_name, s.person_id, s.clip_path));
    return c.last_insert_rowid();
}

StorageResult<std::int64_t> insert_speaker_row(Connection& c, const Speaker& s, std::int64_t meeting_id) {
    return insert_speaker_record(c, s, meeting_id);
}

StorageResult<void> ensure_speaker_row(Connection& c, std::int64_t meeting_id, std::string_view label) {
    const auto count = BRUND_TRY(c.query_row(
        "SELECT COUNT(*) FROM speakers WHERE meeting_id = ? AND label = ?", int64_at0, meeting_id, label));
    // An existing row is left alone, which keeps a name the user has given. Only a missing speaker
    // gets the default name made from the label.
    if (count > 0) return {};
    return execute(c, insert_speaker, meeting_id, label, speaker_display_name(label), sq::Null{}, sq::Null{});
}

namespace {

// A whole transcript is first staged in a table of the connection's own and
// then moved with one statement. The full-text table writes its pending
// entries out as a new index segment whenever a statement that may fail
// starts, so a statement per row would write, and merge, thousands of tiny
// segments; one statement lets the triggers index every row in memory and
// write the index once. The staging table has no declared types, so every
// value reaches the segment row exactly as bound.
constexpr std::string_view create_staging =
    "CREATE TEMP TABLE IF NOT EXISTS \"norv_staged_segments\" "
    "(speaker_label, start_ms, end_ms, text, confidence, words)";
constexpr std::string_view clear_staging = "DELETE FROM temp.\"norv_staged_segments\"";

StorageResult<void> insert_segment_rows(Connection& c, std::int64_t meeting_id,
                                        std::span<const TranscriptSegment> segments) {
    if (segments.empty()) return {};
    BRUND_TRY(c.execute_batch(create_staging));
    // Empty unless a caller went on after a failed call without rolling back.
    BRUND_TRY(execute(c, clear_staging));
    {
        auto stage = BRUND_TRY(
            c.prepare_cached("INSERT INTO temp.\"norv_staged_segments\" VALUES (?, ?, ?, ?, ?, ?)"));
        for (const auto& s : segments) {
            const auto words = BRUND_TRY(encode_word_list(s.words));
            BRUND_TRY(
                stage.bind_all(s.speaker_label, s.start_ms, s.end_ms, s.text, widened(s.confidence), words));
            BRUND_TRY(stage.execute());
            // Makes the statement ready for the next segment's bindings.
            stage.reset();
        }
    }
    // Ids follow the staging order, which is the list's.
    {
        auto move = BRUND_TRY(
            c.prepare_cached("INSERT INTO transcript_segments (meeting_id, speaker_label, start_ms, "
                             "end_ms, text, confidence, words) "
                             "SELECT ?, speaker_label, start_ms, end_ms, text, confidence, words "
                             "FROM temp.\"norv_staged_segments\" ORDER BY rowid"));
        // The meeting id is the one parameter; the other columns come from the staged rows.
        BRUND_TRY(move.bind_all(meeting_id));
        BRUND_TRY(move.execute());
    }
    // The staging table lives as long as the connection, so its copy of the transcript is removed
    // now.
    return execute(c, clear_staging);
}

}  // namespace

// Inserts the segments too, then one speaker per distinct label: labels "b", "me", "b" give two
// speakers. Speakers are inserted without looking for existing rows, so the meeting should have
// none yet; replace_transcript deletes them first.
StorageResult<void> insert_speakers(Connection& c, std::int64_t meeting_id,
                                    std::span<const TranscriptSegment> segments) {
    BRUND_TRY(insert_segment_rows(c, meeting_id, segments));
    std::set<std::string> labels;  // std::string orders by bytes
    for (const auto& s : segments) labels.insert(s.speaker_label);
    for (const auto& label : labels) {
        BRUND_TRY(execute(c, insert_speaker, meeting_id, label, speaker_display_name(label), sq::Null{},
                          sq::Null{}));
    }
    return {};
}

StorageResult<std::int64_t> delete_segment_embedding(Connection& c, std::int64_t segment_id) {
    // No model is named, so the embeddings of every model go.
    return execute_counted(c, "DELETE FROM segment_embeddings WHERE segment_id = ?", segment_id);
}

// ---- whole transcripts and speaker names -------------------------------------------------

StorageResult<void> replace_transcript(const Database& db, std::int64_t meeting_id,
                                       std::span<const TranscriptSegment> segments) {
    return db.write_transaction([&](Connection& c) -> StorageResult<void> {
        // Old rows must go before the new ones are inserted, or the deletes would take the new
        // transcript with them. Speaker rows are rebuilt from labels, so given names, person links
        // and clip paths are not carried over.
        BRUND_TRY(execute(c, "DELETE FROM transcript_segments WHERE meeting_id = ?", meeting_id));
        BRUND_TRY(execute(c, "DELETE FROM speakers WHERE meeting_id = ?", meeting_id));
        return insert_speakers(c, meeting_id, segments);
    });
}

StorageResult<void> set_speaker_name(const Database& db, std::int64_t meeting_id, std::string_view label,
                                     std::string_view name) {
    return db.write_transaction([&](Connection& c) {
        // A label without a row changes nothing and still counts as success.
        return execute(c, "UPDATE speakers SET display_name = ? WHERE meeting_id = ? AND label = ?", name,
                       meeting_id, label);
    });
}

StorageResult<bool> rename_speaker_if_unchanged(const Database& db, std::int64_t meeting_id,
                                                std::string_view label, std::string_view name) {
    // The default name stands for "not renamed yet". It is part of the WHERE clause, so check and
    // change happen in one statement, and a name given by the user is not overwritten.
    const auto expected = speaker_display_name(label);
    return db.write_transaction([&](Connection& c) -> StorageResult<bool> {
        const auto changed = BRUND_TRY(execute_counted(
            c, "UPDATE speakers SET display_name = ? WHERE meeting_id = ? AND label = ? AND display_name = ?",
            name, meeting_id, label, expected));
        // False means that no speaker has this label or that its name is no longer the default.
        return changed > 0;
    });
}

// ---- segment edits -----------------------------------------------------------------------

StorageResult<void> merge_transcript_segments(const Database& db, std::int64_t meeting_id,
                                              std::span<const std::int64_t> ids) {
    return db.write_transaction([&](Connection& c) -> StorageResult<void> {
        static constexpr std::string_view select = "SELECT ";
        static constexpr std::string_view from = " FROM transcript_segments WHERE id IN ";
        auto stmt = BRUND_TRY(c.prepare_cached(sq::joined_sql<select, SEGMENT_COLUMNS, from, id_list>));
        BRUND_TRY(bind_id_list(stmt, 1, ids));
        auto rows = BRUND_TRY(all_rows(stmt, segment_from_row));
        const auto invalid = std::unexpected(StorageError(SegmentEditError::InvalidMerge));
        // The query returns each row once, so a size difference reveals missing or repeated ids:
        // {5, 5} finds one row for two ids and is refused. An empty list is refused as well.
        if (rows.empty() || rows.size() != ids.size()) return invalid;
        for (const auto& r : rows) {
            if (r.meeting_id != meeting_id) return invalid;
        }
        // The query has no ORDER BY, and the order of ids given by the caller is ignored. Text is
        // joined in order of time, with the id deciding between equal starts.
        std::stable_sort(rows.begin(), rows.end(),
                         [](const TranscriptSegment& a, const TranscriptSegment& b) {
                             if (a.start_ms != b.start_ms) return a.start_ms < b.start_ms;
                             return a.id.value_or(0) < b.id.value_or(0);
                         });
        // The earliest segment survives and keeps its id, label, start and confidence. Merging
        // 0-900 "Hi" with 900-2000 "there" gives 0-2000 "Hi there" under the first id.
        TranscriptSegment merged = rows.front();
        if (!merged.id) return invalid;
        std::string text;
        bool all_words = true;
        std::vector<Word> words;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (i) text += ' ';
            text += rows[i].text;
            // Segments may overlap, so the last one need not end last: 0-5000 and 1000-2000 merge
            // to an end of 5000.
            merged.end_ms = std::max(merged.end_ms, rows[i].end_ms);
            // A word list covering part of the text would not match it, so one segment without
            // words leaves the merged one without any.
            if (!rows[i].words) {
                all_words = false;
            } else if (all_words) {
                words.insert(words.end(), rows[i].words->begin(), rows[i].words->end());
            }
        }
        merged.text = std::move(text);
        merged.words = all_words ? std::optional(std::move(words)) : std::nullopt;
        BRUND_TRY(update_segment_row(c, merged, *merged.id));
        // Starts at 1 because row 0 now holds the merged segment.
        for (std::size_t i = 1; i < rows.size(); ++i) {
            if (rows[i].id)
                BRUND_TRY(execute(c, "DELETE FROM transcript_segments WHERE id = ?", *rows[i].id));
        }
        BRUND_TRY(delete_segment_embedding(c, *merged.id));
        return {};
    });
}

namespace {

// Converting a double outside the range of int64, or NaN, is undefined behaviour in C++, so those
// cases are answered first. The upper literal rounds to 2^63, one above the largest int64, hence
// >= rather than >.
std::int64_t truncate_to_i64(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    if (v <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(v);
}

// Puts one space between tokens, so other white space in the original text is not kept.
std::string join_tokens(std::span<const std::string_view> tokens) {
    std::string out;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (i) out += ' ';
        out += tokens[i];
    }
    return out;
}

}  // namespace

StorageResult<std::int64_t> split_transcript_segment(const Database& db, std::int64_t meeting_id,
                                                     std::int64_t segment_id, std::size_t before) {
    return db.write_transaction([&](Connection& c) -> StorageResult<std::int64_t> {
        auto found = BRUND_TRY(query_segment(c, segment_id));
        if (!found || found->meeting_id != meeting_id) {
            return std::unexpected(StorageError(SegmentEditError::SegmentNotFound));
        }
        TranscriptSegment first = std::move(*found);
        // The tokens point into first.text, which therefore must stay unchanged until both halves
        // have been joined.
        const auto tokens = brund::split_white_space(first.text);
        // `before` is the number of tokens the first half keeps, so 1 to size - 1 leaves text on
        // both sides. The length of at least 2 ms leaves room for a split point strictly inside
        // the segment.
        if (before < 1 || before >= tokens.size() || first.end_ms - first.start_ms < 2) {
            return std::unexpected(StorageError(SegmentEditError::InvalidSplit));
        }
        const std::span<const std::string_view> all(tokens);
        std::string first_text = join_tokens(all.first(before));
        std::string second_text = join_tokens(all.subspan(before));

        // Takes the old end time here, before first.end_ms is moved to the split point. Its id
        // comes from the insert.
        TranscriptSegment second;
        second.meeting_id = first.meeting_id;
        second.speaker_label = first.speaker_label;
        second.end_ms = first.end_ms;
        second.confidence = first.confidence;

        std::int64_t split = 0;
        // Word timings serve only when there is one per token, because `before` then marks the
        // same place in both lists.
        if (first.words && first.words->size() == tokens.size()) {
            const auto& w = *first.words;
            // The middle of the pause between the two words: an end at 1200 and a next start at
            // 1300 give 1250.
            split = (w[before].start_ms + w[before - 1].end_ms) / 2;
            second.words = std::vector<Word>(w.begin() + static_cast<std::ptrdiff_t>(before), w.end());
            first.words = std::vector<Word>(w.begin(), w.begin() + static_cast<std::ptrdiff_t>(before));
        } else {
            // Without usable timings, time is shared out by character count. For "ab cdefg" from
            // 1000 to 3000 with before = 1, the first half has 2 of 8 characters, so the offset is
            // 500 and the split 1500. The minimum of 1 rules out division by zero.
            const auto c1 = static_cast<double>(brund::char_count(first_text));
            const auto c0 = static_cast<double>(std::max<std::size_t>(brund::char_count(first.text), 1));
            const double offset = static_cast<double>(first.end_ms - first.start_ms) * (c1 / c0);
            split = first.start_ms + truncate_to_i64(offset);
            // The list does not line up with the tokens and cannot be divided, so both halves end
            // up without words.
            first.words.reset();
        }
        // Gives each half at least 1 ms, even when word times lie outside the segment. For
        // 1000-1002 the result is 1001 whatever was computed.
        split = std::min(std::max(split, first.start_ms + 1), first.end_ms - 1);

        first.text = std::move(first_text);
        first.end_ms = split;
        second.start_ms = split;
        second.text = std::move(second_text);
        // The first half keeps the old id and the second becomes a new row, whose id is returned.
        BRUND_TRY(update_segment_row(c, first, segment_id));
        const auto new_id = BRUND_TRY(insert_segment_row(c, second, first.meeting_id));
        BRUND_TRY(delete_segment_embedding(c, segment_id));
        return new_id;
    });
}

StorageResult<void> set_segment_text(const Database& db, std::int64_t meeting_id, std::int64_t segment_id,
                                     std::string_view text) {
    return db.write_transaction([&](Connection& c) -> StorageResult<void> {
        const std::int64_t ids[] = {segment_id};
        BRUND_TRY(refuse_other_meetings(c, meeting_id, ids));
        // An id that has no row passes the check above, matches nothing here and still reports
        // success.
        BRUND_TRY(execute(c, "UPDATE transcript_segments SET text = ? WHERE id = ? AND meeting_id = ?", text,
                          segment_id, meeting_id));
        BRUND_TRY(delete_segment_embedding(c, segment_id));
        return {};
    });
}

StorageResult<void> relabel_segments(const Database& db, std::int64_t meeting_id,
                                     std::span<const std::int64_t> ids, std::string_view label) {
    return db.write_transaction([&](Connection& c) -> StorageResult<void> {
        BRUND_TRY(refuse_other_meetings(c, meeting_id, ids));
        // With no ids there is nothing to update, but the speaker row for the label is still
        // ensured below. Embeddings stay, since the text does not change.
        if (!ids.empty()) {
            auto stmt = BRUND_TRY(c.prepare_cached(relabel_listed_segments));
            BRUND_TRY(stmt.bind(1, label));
            BRUND_TRY(stmt.bind(2, meeting_id));
            BRUND_TRY(bind_id_list(stmt, 3, ids));
            BRUND_TRY(stmt.execute());
        }
        return ensure_speaker_row(c, meeting_id, label);
    });
}

StorageResult<void> apply_transcript_text_edit(const Database& db, std::int64_t meeting_id,
                                               const TranscriptEditPlan& plan) {
    return db.write_transaction([&](Connection& c) -> StorageResult<void> {
        // Collects every existing segment the plan touches, so that one check covers them all
        // before the first write.
        std::vector<std::int64_t> named;
        for (const auto& [id, label] : plan.relabels) named.push_back(id);
        for (const auto& [id, text] : plan.texts) named.push_back(id);
        named.insert(named.end(), plan.deleted_segment_ids.begin(), plan.deleted_segment_ids.end());
        BRUND_TRY(refuse_other_meetings(c, meeting_id, named));
        for (const auto& [id, label] : plan.relabels) {
            BRUND_TRY(
                execute(c, "UPDATE transcript_segments SET speaker_label = ? WHERE id = ? AND meeting_id = ?",
                        label, id, meeting_id));
            BRUND_TRY(ensure_speaker_row(c, meeting_id, label));
        }
        for (const auto& [id, text] : plan.texts) {
            BRUND_TRY(execute(c, "UPDATE transcript_segments SET text = ? WHERE id = ? AND meeting_id = ?",
                              text, id, meeting_id));
            BRUND_TRY(delete_segment_embedding(c, id));
        }
        // Deletions follow the edits, so a segment both edited and deleted ends up deleted.
        for (const auto id : plan.deleted_segment_ids) {
            BRUND_TRY(execute(c, "DELETE FROM transcript_segments WHERE id = ? AND meeting_id = ?", id,
                              meeting_id));
        }
        for (const auto& s : plan.new_segments) {
            // The meeting comes from the parameter, not from the segment's own meeting_id.
            BRUND_TRY(insert_segment_row(c, s, meeting_id));
            BRUND_TRY(ensure_speaker_row(c, meeting_id, s.speaker_label));
        }
        return {};
    });
}

StorageResult<void> apply_recomputed_speakers(const Database& db, std::int64_t meeting_id,
                                              const std::map<std::int64_t, std::string>& assignments,
                                              std::span<const RecomputedSpeaker> speakers) {
    // Grouping allows one update per label instead of one per segment: {1: "a", 2: "b", 3: "a"}
    // becomes "a" with 1 and 3, and "b" with 2. Ids of another meeting are not refused here; the
    // statement's meeting condition passes over them.
    std::map<std::string, std::vector<std::int64_t>> groups;  // by label, byte order
    for (const auto& [id, label] : assignments) groups[label].push_back(id);
    return db.write_transaction([&](Connection& c) -> StorageResult<void> {
        for (const auto& [label, ids] : groups) {
            auto stmt = BRUND_TRY(c.prepare_cached(relabel_listed_segments));
            BRUND_TRY(stmt.bind(1, label));
            BRUND_TRY(stmt.bind(2, meeting_id));
            BRUND_TRY(bind_id_list(stmt, 3, ids));
            BRUND_TRY(stmt.execute());
        }
        // The "me" speaker keeps its row with everything in it, which is why the loop below skips
        // that label: inserting it would make a second row.
        BRUND_TRY(execute(c, "DELETE FROM speakers WHERE meeting_id = ? AND label != ?", meeting_id, "me"));
        for (const auto& s : speakers) {
            if (s.label == "me") continue;
            // The clip path starts out NULL, so clips of the replaced speakers are no longer
            // referred to from these rows.
            BRUND_TRY(
                c.execute(insert_speaker, meeting_id, s.label, s.display_name, s.person_id, sq::Null{}));
            if (s.voice_embedding) {
                const auto blob = embedding_to_blob(*s.voice_embedding);
                BRUND_TRY(
                    execute(c, "UPDATE speakers SET voice_embedding = ? WHERE meeting_id = ? AND label = ?",
                            blob, meeting_id, s.label));
            }
        }
        // Covers assigned labels that `speakers` did not list, "me" included. It has to come last:
        // before the delete, the rows it adds would be removed again, and before the inserts they
        // would be doubled.
        for (const auto& [label, ids] : groups) BRUND_TRY(ensure_speaker_row(c, meeting_id, label));
        return {};
    });
}

}  // namespace norv
