/*
 * Reads the JSON answers of two cloud transcription services, turns the ElevenLabs one into
 * segments, and maps reported language names to short codes. Each parse function hands a record
 * reader to whole_body, which owns the PullReader; the record readers go through read_members,
 * which calls back for each known member to take its value from that same reader. An error at any
 * depth ends the parse, so callers get a full record or a message. SegmentBuilder collects words
 * until a pause or a change of speaker closes the segment.
 */
#include "norv-asr/cloud_answers.h"

#include <array>
#include <bitset>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <string_view>

#include "brund-json/json.h"
#include "brund-support/text.h"
#include "brund-support/try.h"
#include "pull_text.h"

namespace norv {

namespace {

using brund::json::ParseError;
using brund::json::PullReader;
using brund::json::Token;

template <typename T>
using Read = std::expected<T, ParseError>;

// The reader of every record here: members by name from `names`, each at
// most once, unknown ones skipped; `take` reads the value of member i.
template <std::size_t N, typename Take>
Read<std::bitset<N>> read_members(PullReader& reader, const std::array<std::string_view, N>& names,
                                  Take take) {
    if (BRUND_TRY(reader.peek()) != Token::Object) {
        return std::unexpected(reader.error_here("invalid type, expected an object"));
    }
    BRUND_TRY(reader.begin_object());
    std::bitset<N> seen;
    std::string name;
    while (BRUND_TRY(reader.next_member(name))) {
        std::size_t key = 0;
        while (key < N && names[key] != name) ++key;
        if (key == N) {
            // Read rather than skipped: skipping would not count its depth.
            BRUND_TRY(reader.read_value());
            continue;
        }
        if (seen[key]) return std::unexpected(reader.error_at_name(brund::json::duplicate_field(name)));
        seen[key] = true;
        // take must consume the whole value, because the loop goes straight on to ask for the next
        // member name.
        BRUND_TRY(take(key));
    }
    // Lets require check which members came. A member whose value was null counts as seen too.
    return seen;
}

// Null as none.
Read<bool> null_here(PullReader& reader) {
    // The null is consumed only when it is there; otherwise the reader still stands before the
    // value, ready for the real read.
    if (BRUND_TRY(reader.peek()) != Token::Null) return false;
    BRUND_TRY(reader.read_null());
    return true;
}

Read<double> read_seconds(PullReader& reader) {
    if (BRUND_TRY(reader.peek()) != Token::Number) {
        return std::unexpected(reader.error_here("invalid type, expected a number"));
    }
    const brund::json::Value number = BRUND_TRY(reader.read_number());
    const double value = number.get<double>();
    // Keeps infinite values out, so the times in a parsed record are finite.
    if (!std::isfinite(value)) return std::unexpected(reader.error_here("number out of range"));
    return value;
}

// Null gives an empty optional and anything else goes to read. A member that is absent never gets
// here and keeps its default.
template <typename T, typename F>
Read<std::optional<T>> optional_of(PullReader& reader, F read) {
    if (BRUND_TRY(null_here(reader))) return std::optional<T>();
    return std::optional<T>(BRUND_TRY(read(reader)));
}

// One bad item fails the whole list, and an empty array gives an empty vector. Null is an error
// here, so callers that allow it test null_here first.
template <typename T, typename F>
Read<std::vector<T>> list_of(PullReader& reader, F read) {
    if (BRUND_TRY(reader.peek()) != Token::Array) {
        return std::unexpected(reader.error_here("invalid type, expected a sequence"));
    }
    BRUND_TRY(reader.begin_array());
    std::vector<T> items;
    while (BRUND_TRY(reader.next_element())) items.push_back(BRUND_TRY(read(reader)));
    return items;
}

// Required fields: present and not null.
template <std::size_t N>
Read<void> require(PullReader& reader, const std::bitset<N>& given,
                   const std::array<std::string_view, N>& names,
                   std::initializer_list<std::size_t> required) {
    // given marks the names that appeared, null or not, so nulls have to be turned down earlier by
    // the value readers, as read_seconds does by taking only a number.
    for (const std::size_t key : required) {
        if (!given[key]) return std::unexpected(reader.error_here(brund::json::missing_field(names[key])));
    }
    return {};
}

// The order matters: read_timed_text ties index 0 to the start, 1 to the end and 2 to the text, so
// the two arrays may differ in spelling but not in order.
constexpr std::array<std::string_view, 3> segment_names{"start", "end", "text"};
constexpr std::array<std::string_view, 3> word_names{"start", "end", "word"};

// A record of two times and a text (an OpenAI segment or word).
template <typename T, std::string T::*Text>
Read<T> read_timed_text(PullReader& reader, const std::array<std::string_view, 3>& names) {
    T item;
    const auto given = BRUND_TRY(read_members(reader, names, [&](std::size_t key) -> Read<void> {
        if (key == 0) item.start = BRUND_TRY(read_seconds(reader));
        if (key == 1) item.end = BRUND_TRY(read_seconds(reader));
        // Text is a pointer to member, which lets one body fill the text of a segment and the word
        // of a timestamped word.
        if (key == 2) item.*Text = BRUND_TRY(pull_text(reader));
        return {};
    }));
    BRUND_TRY(require(reader, given, names, {0, 1, 2}));
    return item;
}

Read<openai::ResponseSegment> read_segment(PullReader& reader) {
    return read_timed_text<openai::ResponseSegment, &openai::ResponseSegment::text>(reader, segment_names);
}
Read<openai::TimestampedWord> read_word(PullReader& reader) {
    return read_timed_text<openai::TimestampedWord, &openai::TimestampedWord::word>(reader, word_names);
}

Read<openai::Response> read_openai(PullReader& reader) {
    static constexpr std::array<std::string_view, 5> names{"text", "duration", "segments", "words",
                                                           "language"};
    openai::Response response;
    // Stays false when text is null, so the check after the members reports null and absent alike
    // as a missing field. An empty string sets it and passes.
    bool has_text = false;
    BRUND_TRY(read_members(reader, names, [&](std::size_t key) -> Read<void> {
        switch (key) {
            case 0:
                if (BRUND_TRY(null_here(reader))) return {};
                response.text = BRUND_TRY(pull_text(reader));
                has_text = true;
                break;
            case 1:
                response.duration = BRUND_TRY(optional_of<double>(reader, read_seconds));
                break;
            case 2:
                // A null list leaves the member as constructed, just as if the name were absent.
                if (BRUND_TRY(null_here(reader))) return {};
                response.segments = BRUND_TRY(list_of<openai::ResponseSegment>(reader, read_segment));
                break;
            case 3:
                if (BRUND_TRY(null_here(reader))) return {};
                response.words = BRUND_TRY(list_of<openai::TimestampedWord>(reader, read_word));
                break;
            default:
                response.language = BRUND_TRY(optional_of<std::string>(reader, pull_text));
                break;
        }
        return {};
    }));
    if (!has_text) return std::unexpected(reader.error_here(brund::json::missing_field("text")));
    return response;
}

// No field is required: elevenlabs_segments decides what to do with an item that lacks a type or a
// time.
Read<elevenlabs::ResponseWord> read_eleven_word(PullReader& reader) {
    static constexpr std::array<std::string_view, 5> names{"text", "type", "start", "end", "speaker_id"};
    elevenlabs::ResponseWord word;
    BRUND_TRY(read_members(reader, names, [&](std::size_t key) -> Read<void> {
        switch (key) {
            case 0:
                word.text = BRUND_TRY(optional_of<std::string>(reader, pull_text));
                break;
            case 1:
                word.type = BRUND_TRY(optional_of<std::string>(reader, pull_text));
                break;
            case 2:
                word.start = BRUND_TRY(optional_of<double>(reader, read_seconds));
                break;
            case 3:
                word.end = BRUND_TRY(optional_of<double>(reader, read_seconds));
                break;
            default:
                word.speaker_id = BRUND_TRY(optional_of<std::string>(reader, pull_text));
                break;
        }
        return {};
    }));
    return word;
}

// Nothing is required here either, so an empty object is a valid answer, one that
// elevenlabs_segments turns into no segments.
Read<elevenlabs::Response> read_elevenlabs(PullReader& reader) {
    static constexpr std::array<std::string_view, 4> names{"text", "audio_duration_secs", "words",
                                                           "language_code"};
    elevenlabs::Response response;
    BRUND_TRY(read_members(reader, names, [&](std::size_t key) -> Read<void> {
        switch (key) {
            case 0:
                response.text = BRUND_TRY(optional_of<std::string>(reader, pull_text));
                break;
            case 1:
                response.audio_duration_secs = BRUND_TRY(optional_of<double>(reader, read_seconds));
                break;
            case 2:
                if (BRUND_TRY(null_here(reader))) return {};
                response.words = BRUND_TRY(list_of<elevenlabs::ResponseWord>(reader, read_eleven_word));
                break;
            default:
                response.language_code = BRUND_TRY(optional_of<std::string>(reader, pull_text));
                break;
        }
        return {};
    }));
    return response;
}

// Runs one record reader over the body and then finish, whose error fails the parse even though
// the record itself was read. Only the message of a ParseError is handed on.
template <typename T>
std::expected<T, std::string> whole_body(std::string_view body, Read<T> (*read)(PullReader&)) {
    PullReader reader(body, {.max_depth = 127, .duplicates = brund::json::Duplicates::Refuse});
    auto record = read(reader);
    if (!record) return std::unexpected(record.error().message());
    if (auto end = reader.finish(); !end) return std::unexpected(end.error().message());
    return std::move(*record);
}

// Seconds to whole ms, halves away from zero; zero, negative and
// non-finite values give 0.
std::int64_t answer_ms(double seconds) {
    // Rounding comes before the sign test, so 0.0625 s, which is 62.5 ms, gives 63, and anything
    // under half a millisecond gives 0.
    const double v = std::round(seconds * 1000.0);
    if (!std::isfinite(v) || v <= 0.0) return 0;
    // The bound is 2^63, the first double past the 64-bit range. Casting it or anything larger
    // would be undefined, so such values saturate.
    if (v >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(v);
}

// Holds one open segment at a time plus those already finished. start is set exactly while a
// segment is open, and the other fields apart from finished describe that open segment.
struct SegmentBuilder {
    std::optional<double> start;
    std::optional<std::uint64_t> speaker;
    std::string text;
    double latest_end = 0.0;
    // End of the word added last, from which the next pause is measured, while latest_end is the
    // furthest end so far and closes the segment. They differ when words overlap: after ends 3.0
    // and 2.8 the pause counts from 2.8, but the segment ends at 3.0.
    std::optional<double> previous_end;
    std::vector<EngineSegment> finished;

    // Closes the open segment, dropping it if its text is blank. It may be called with nothing
    // open, as happens before the first word, and then just resets the fields.
    void flush() {
        const std::string_view trimmed = brund::trim(text);
        if (start && !trimmed.empty()) {
            EngineSegment segment;
            segment.start_ms = answer_ms(*start);
            segment.end_ms = answer_ms(latest_end);
            // trimmed is a view into text, so it has to be copied out before text is cleared
            // below.
            segment.text = std::string(trimmed);
            segment.speaker = speaker;
            finished.push_back(std::move(segment));
        }
        start.reset();
        speaker.reset();
        text.clear();
        latest_end = 0.0;
        previous_end.reset();
    }
};

}  // namespace

std::expected<openai::Response, std::string> parse_openai_response(std::string_view body) {
    return whole_body<openai::Response>(body, &read_openai);
}

std::expected<elevenlabs::Response, std::string> parse_elevenlabs_response(std::string_view body) {
    return whole_body<elevenlabs::Response>(body, &read_elevenlabs);
}

// Makes a segment from each run of words by one speaker with no pause over 0.6 s. If the answer
// has no words, its whole text becomes a single segment ending at the reported duration, or at 0
// without one.
std::vector<EngineSegment> elevenlabs_segments(const elevenlabs::Response& response) {
    if (!response.words || response.words->empty()) {
        const std::string whole = response.text.value_or("");
        const std::string_view text = brund::trim(whole);
        if (text.empty()) return {};
        EngineSegment segment;
        segment.text = std::string(text);
        segment.end_ms = response.audio_duration_secs ? answer_ms(*response.audio_duration_secs) : 0;
        return {std::move(segment)};
    }
    SegmentBuilder builder;
    std::map<std::string, std::uint64_t, std::less<>> speakers;
    for (const auto& item : *response.words) {
        if (!item.type) continue;
        if (*item.type == "spacing") {
            // Spacing counts only inside an open segment, and missing text stands for one space.
            // Spacing ahead of a pause lands in the earlier segment, where flush trims it off.
            if (builder.start) builder.text += item.text.value_or(" ");
            continue;
        }
        if (*item.type != "word" || !item.start || !item.end) continue;
        std::optional<std::uint64_t> speaker;
        if (item.speaker_id) {
            // size() is read before the insertion, so new ids are numbered from 0 in order of
            // first appearance and a known id keeps its number: b, a, b give 0, 1, 0.
            const auto [entry, added] = speakers.try_emplace(*item.speaker_id, speakers.size());
            speaker = entry->second;
        }
        // After an end at 2.0 s, a word starting at 2.5 joins on and one at 2.7 opens a new
        // segment. Overlapping words give a negative difference, hence no gap.
        const bool gap = builder.previous_end && *item.start - *builder.previous_end > 0.6;
        // Going from a known speaker to none, or back, counts as a change too.
        if (!builder.start || gap || speaker != builder.speaker) {
            builder.flush();
            builder.start = *item.start;
            builder.speaker = speaker;
        }
        builder.text += item.text.value_or("");
        builder.latest_end = std::max(builder.latest_end, *item.end);
        builder.previous_end = *item.end;
    }
    // No later word comes to close the last segment.
    builder.flush();
    return std::move(builder.finished);
}

// Two ASCII letters pass through in lower case even when the table lacks them; longer names must
// match an entry exactly after trimming and lowering. So "German" and "ger" give "de", while
// "en-us" gives none.
std::optional<std::string> cloud_language_code(std::string_view reported) {
    static const std::map<std::string, std::string, std::less<>> names = [] {
        // Each word on the right becomes a key of its own, so "deu ger german" yields three keys
        // for "de". A further row needs a larger array size to compile.
        const std::array<std::pair<std::string_view, std::string_view>, 24> rows{{
            {"en", "eng english"},      {"de", "deu ger german"},    {"fr", "fra fre french"},
            {"es", "spa spanish"},      {"it", "ita italian"},       {"nl", "nld dut dutch"},
            {"pt", "por portuguese"},   {"pl", "pol polish"},        {"sv", "swe swedish"},
            {"da", "dan danish"},       {"no", "nor nob norwegian"}, {"fi", "fin finnish"},
            {"cs", "ces cze czech"},    {"ru", "rus russian"},       {"uk", "ukr ukrainian"},
            {"tr", "tur turkish"},      {"el", "ell gre greek"},     {"hu", "hun hungarian"},
            {"ro", "ron rum romanian"}, {"ja", "jpn japanese"},      {"zh", "zho chi cmn chinese"},
            {"ko", "kor korean"},       {"ar", "ara arabic"},        {"hi", "hin hindi"},
        }};
        std::map<std::string, std::string, std::less<>> table;
        for (const auto& [code, accepted] : rows) {
            for (const auto name : brund::split_white_space(accepted)) table.emplace(name, code);
        }
        return table;
    }();
    const std::string t = brund::to_lower(brund::trim(reported));
    if (t.empty()) return std::nullopt;
    const auto ascii_letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    // size() counts bytes, so one two-byte UTF-8 letter also has length 2; the letter test keeps
    // it out.
    if (t.size() == 2 && ascii_letter(t[0]) && ascii_letter(t[1])) return t;
    if (const auto found = names.find(t); found != names.end()) return found->second;
    return std::nullopt;
}

}  // namespace norv
