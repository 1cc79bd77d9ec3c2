// Questions about one meeting: the request with numbered transcript
// passages, and the answer's passage markers turned into sources.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brund-ai/provider.h"
#include "brund-json/json.h"
#include "norv-ai/retrieval.h"
#include "norv-ai/summary_prompt.h"
#include "norv-core/records.h"

namespace norv::ai {

// One earlier exchange of a conversation.
struct QaTurn {
    std::string question;
    std::string answer;

    friend bool operator==(const QaTurn&, const QaTurn&) = default;
};

struct MeetingQuestion {
    std::int64_t meeting_id = 0;
    std::string title;
    std::optional<std::string> meeting_date;
    std::optional<std::string> language;
    std::vector<TranscriptSegment> segments;
    std::vector<Speaker> speakers;
    std::string question;
    std::vector<QaTurn> history;  // oldest first
};

// One citable unit of context; marker [Pn] names entry n of a list.
struct Passage {
    std::optional<std::int64_t> segment_id;
    std::optional<std::int64_t> start_ms;
    std::string meeting_title;
    std::string snippet;  // the segment's own text
    std::string line;     // what the model sees
    std::optional<std::string> meeting_date;
    std::optional<std::string> speaker;
    std::int64_t meeting_id = 0;

    friend bool operator==(const Passage&, const Passage&) = default;
};

struct PreparedQuestion {
    brund::ai::ChatRequest request;
    std::vector<Passage> passages;
    std::vector<std::size_t> fallback_sources;  // indices into passages
};

// One source of an answer, as the front end shows it.
struct MeetingSearchHit {
    std::int64_t meeting_id = 0;
    std::string meeting_title;
    std::optional<std::string> meeting_date;
    std::optional<std::string> speaker;
    std::optional<std::int64_t> start_ms;
    std::string snippet;

    friend bool operator==(const MeetingSearchHit&, const MeetingSearchHit&) = default;
};

struct QaAnswer {
    std::string answer;
    std::vector<MeetingSearchHit> sources;

    friend bool operator==(const QaAnswer&, const QaAnswer&) = default;
};

// camelCase keys: meetingId, meetingTitle, meetingDate, speaker, startMs,
// snippet; answer, sources.
void write_meeting_search_hit(brund::json::Writer& w, const MeetingSearchHit& hit);
std::string write_qa_answer(const QaAnswer& answer);

SpeakerNames speaker_name_map(std::span<const Speaker> speakers);
// "4:07" below an hour, "1:04:07" from one hour on; negative as 0.
std::string passage_time(std::int64_t ms);
std::vector<Passage> meeting_passages(const MeetingQuestion& question);
// One line of outside text for a passage header, at most 120 characters.
std::string header_label(std::string_view text);
std::string passage_header(std::size_t number, const Passage& passage, bool across_meetings);
std::string render_passage_blocks(std::span<const Passage> passages, bool across_meetings);
std::vector<Passage> fit_passages(std::vector<Passage> passages, std::size_t budget, bool across_meetings);
// The passage of the hit's segment with the lines of its neighbours, unless
// the segment is already covered by an earlier window.
std::optional<Passage> passage_window(std::span<const Passage> passages, std::int64_t segment_id,
                                      std::set<std::size_t>& covered);
std::vector<QaTurn> fit_history(std::span<const QaTurn> history, std::size_t budget);
std::vector<brund::ai::ChatTurn> history_turns(std::span<const QaTurn> history, std::string_view question,
                                               std::size_t max_exchanges);
Passage hit_passage(const RetrievalHit& hit, std::string meeting_title);
MeetingSearchHit passage_to_hit(const Passage& passage);

// The request for a question about one meeting within `budget` characters:
// the whole transcript when it fits, else windows around the full-text hits
// of this meeting, else the beginning. NoTranscript without segments.
brund::ai::AiResult<PreparedQuestion> answer_question(const MeetingQuestion& question, std::size_t budget,
                                                      const SegmentIndex* index);

// The answer with its [Pn] markers renumbered by first citation (at most 12
// sources), and the cited passages; the fallback sources when nothing is
// cited.
QaAnswer resolve_citations(std::string_view answer, std::span<const Passage> passages,
                           std::span<const std::size_t> fallback_sources);

}  // namespace norv::ai
