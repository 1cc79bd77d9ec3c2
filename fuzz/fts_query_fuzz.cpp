// The full-text query built from a user's question, over any bytes. Every
// term is a plain word (no ASCII other than lower-case letters and digits),
// so the query built from them runs: it is searched against a migrated
// in-memory meeting database and must never be refused.
#include <type_traits>

#include "database_internal.h"
#include "fuzz_check.h"
#include "migrations_internal.h"
#include "norv-storage/repository.h"

namespace {

norv::TranscriptSegment segment(std::int64_t start, std::string text) {
    norv::TranscriptSegment s;
    s.speaker_label = "me";
    s.start_ms = start;
    s.end_ms = start + 1000;
    s.text = std::move(text);
    return s;
}

// The set-up cannot fail on a sound build; if it does, nothing is fuzzed.
template <class T, class E>
T must(std::expected<T, E> result) {
    if (!result) norv::fuzz::check_failed("set-up", norv::StorageError(std::move(result).error()).message());
    if constexpr (!std::is_void_v<T>) return std::move(*result);
}

norv::Database make_database() {
    auto connection = must(norv::Connection::open(":memory:"));
    must(connection.execute_batch("PRAGMA foreign_keys = ON"));
    must(norv::run_migrations(connection, norv::latest_migration));
    norv::Database db = norv::storage_detail::make_database(std::move(connection), std::nullopt);
    norv::Meeting meeting;
    meeting.title = "Budget";
    meeting.started_at = brund::UtcTime{1'740'823'200, 0};
    meeting.created_at = meeting.started_at;
    meeting.template_id = "general";
    const std::int64_t id = must(norv::insert_meeting(db, meeting));
    const norv::TranscriptSegment segments[] = {
        segment(0, "and or not near the budget"),
        segment(1000, "\xC3\x84pfel und Birnen, caf\xC3\xA9 na\xC3\xAFve"),
        segment(2000, "one two three four five six seven eight nine ten eleven twelve thirteen budget"),
        segment(3000, "q3 review: \"numbers\" col:value pre* ^start"),
    };
    must(norv::replace_transcript(db, id, segments));
    return db;
}

bool plain_word(std::string_view term) {
    if (term.empty()) return false;
    for (unsigned char c : term) {
        if (c < 0x80 && !((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const norv::Database db = make_database();
    const std::string_view text = norv::fuzz::as_text(data, size);
    for (const std::string& term : norv::fts_query_terms(text)) FUZZ_CHECK(plain_word(term), term);
    const auto query = norv::fts_or_query(text);
    if (!query) return 0;
    const auto hits = norv::search_segments(db, *query, 5);
    FUZZ_CHECK(hits, *query + ": " + hits.error().message());
    FUZZ_CHECK(hits->size() <= 5, *query);
    return 0;
}
