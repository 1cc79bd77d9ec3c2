// The meeting AI work that runs around the model calls: planning a chunked
// summary of a 3 h meeting, checking source quotes against a long
// transcript, preparing questions over 5,000 segments, and the worst case of
// the JSON object search. Models are stand-ins that answer at once, so the
// figures are the program's own share. The two that run on a runtime are
// timed by the wall clock, since their work is on its threads.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "brund-test/runtime.h"
#include "norv-ai/qa.h"
#include "norv-ai/qa_across.h"
#include "norv-ai/summary_answer.h"
#include "norv-ai/summary_backend.h"

namespace {

using brund::Task;
using brund::ai::AiResult;
using namespace norv;
using namespace norv::ai;

// Starts from a fixed state, so every run works on the same text. The shift drops the low 33 bits:
// multiplier and increment are both odd, so the lowest bit of the state merely alternates, and
// next() % 2 on it would make the speakers take strict turns.
struct Lcg {
    std::uint64_t state = 0x9E3779B97F4A7C15ULL;
    std::uint64_t next() {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return state >> 33;
    }
};

// Lines of about 70 characters from a vocabulary of 2,000 words.
std::string transcript_text(std::size_t chars) {
    Lcg lcg;
    std::string out;
    // The size is looked at between lines only, so the text can run past chars by part of a line
    // but always ends with a whole one.
    while (out.size() < chars) {
        out.append(lcg.next() % 2 ? "Me: " : "Speaker 2: ");
        for (int w = 0; w < 10; ++w)
            out.append("word").append(std::to_string(lcg.next() % 2000)).push_back(' ');
        // Turns the space after the tenth word into the line end.
        out.back() = '\n';
    }
    return out;
}

class InstantBackend final : public SummaryBackend {
public:
    Task<AiResult<GeneratedSummary>> summarize(std::string_view transcript, const Template&) const override {
        ++calls;
        // A partial summary of a tenth of its input, as a model would write.
        co_return GeneratedSummary{std::string(transcript.substr(0, transcript.size() / 10)),
                                   {{"Send the notes", std::nullopt, "word12 word7", ActionItemKind::Task}},
                                   "bench"};
    }
    // Mutable because summarize is const, atomic because the calls come from the runtime while the
    // benchmark's own thread resets and reads the count.
    mutable std::atomic<std::size_t> calls{0};
};

void BM_ChunkingSummarizerThreeHours(benchmark::State& state) {
    auto runtime = brund::test::start_runtime(1, 1);
    const std::string transcript = transcript_text(200000);
    const Template general = general_template();
    const SummaryContextBlocks blocks{{std::string(400, 'd')}, {std::string(3000, 'o')}};
    auto inner = std::make_shared<InstantBackend>();
    // Shares inner with the benchmark, which reads the number of calls from it afterwards.
    const ChunkingSummarizer summarizer(inner, static_cast<std::size_t>(state.range(0)),
                                        brund::Env::for_test());
    for (auto _ : state) {
        // Reset in each round, so inner_calls reports the calls of one summary (the last) and not
        // a sum that grows with the number of iterations.
        inner->calls = 0;
        auto result = runtime->block_on(summarizer.summarize_with_blocks(transcript, general, blocks));
        benchmark::DoNotOptimize(result);
    }
    state.counters["inner_calls"] = static_cast<double>(inner->calls.load());
}
BENCHMARK(BM_ChunkingSummarizerThreeHours)
    ->Arg(12000)
    ->Arg(16000)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_VerifySourceQuotes(benchmark::State& state) {
    const std::string transcript = transcript_text(500000);
    Lcg lcg;
    GeneratedSummary summary;
    for (int i = 0; i < 100; ++i) {
        // Half the quotes are found (taken from the text), half are not.
        const std::size_t at = lcg.next() % (transcript.size() - 100);
        // Stopping 100 short of the end leaves room for the full 60 characters. The cut falls
        // anywhere, so a quote can begin inside a word and run over a line end into the next
        // speaker label.
        std::string quote =
            i % 2 ? transcript.substr(at, 60) : "never said words number " + std::to_string(i);
        summary.action_items.push_back({"item", std::nullopt, std::move(quote), ActionItemKind::Task});
    }
    for (auto _ : state) benchmark::DoNotOptimize(verify_source_quotes(summary, transcript));
}
BENCHMARK(BM_VerifySourceQuotes)->Unit(benchmark::kMillisecond);

// Ids count up from 1 and starts lie 2 s apart, so 5,000 segments span about 2 h 47 min. Each call
// begins a new Lcg, so two meetings of the same size get the same texts and ids; a caller that
// mixes meetings must make the ids distinct itself.
std::vector<TranscriptSegment> segments(std::size_t count, std::int64_t meeting_id) {
    Lcg lcg;
    std::vector<TranscriptSegment> out;
    for (std::size_t i = 0; i < count; ++i) {
        TranscriptSegment s;
        s.id = static_cast<std::int64_t>(i + 1);
        s.meeting_id = meeting_id;
        s.speaker_label = i % 3 ? "others_1" : "me";
        s.start_ms = static_cast<std::int64_t>(i) * 2000;
        for (int w = 0; w < 12; ++w)
            s.text.append("word").append(std::to_string(lcg.next() % 2000)).push_back(' ');
        out.push_back(std::move(s));
    }
    return out;
}

// Ignores the query and returns ids 1, 98, 195 and so on, so the hits lie far apart in the
// meeting. For 5,000 segments the ids exist up to a limit of 52 (the last is 51 * 97 + 1 = 4948);
// a larger limit would name segments that are not there. The meeting id 7 has to match that of the
// question.
class SpreadIndex final : public SegmentIndex {
public:
    std::vector<RetrievalHit> fts_search(std::string_view, std::size_t limit) const override {
        std::vector<RetrievalHit> hits;
        for (std::size_t i = 0; i < limit; ++i)
            hits.push_back({"hit", static_cast<std::int64_t>(i * 97 + 1), 7, 1.0});
        return hits;
    }
};

void BM_AnswerQuestionFiveThousandSegments(benchmark::State& state) {
    MeetingQuestion question;
    question.meeting_id = 7;
    question.title = "Quarterly planning";
    question.question = "What did we decide about word12?";
    question.segments = segments(5000, 7);
    const SpreadIndex index;
    for (auto _ : state) {
        auto prepared = answer_question(question, 12000, &index);
        // The fixed reply holds both a bracket with two passages and one with a single passage,
        // and is resolved against the passages prepared in the same round.
        QaAnswer answer = resolve_citations("It was agreed [P1, P3]. Later [P2].", prepared->passages,
                                            prepared->fallback_sources);
        benchmark::DoNotOptimize(answer);
    }
}
BENCHMARK(BM_AnswerQuestionFiveThousandSegments)->Unit(benchmark::kMillisecond);

class ArchiveStore final : public QaStore {
public:
    ArchiveStore() {
        for (std::int64_t m = 1; m <= 4; ++m) {
            MeetingTranscript transcript{"Meeting " + std::to_string(m), "2025-03-14", {}};
            for (const TranscriptSegment& s : segments(1250, m)) {
                // segments() numbers each meeting from 1, so the meeting is added in steps of
                // 10000 to keep ids unique in the archive: the third segment of meeting 2 becomes
                // 20003. This holds while a meeting has fewer than 10000 segments.
                transcript.lines.push_back({s.id.value() + m * 10000, s.start_ms, "Ana", s.text});
            }
            transcripts[m] = std::move(transcript);
            Meeting meeting;
            meeting.id = m;
            meeting.title = "Meeting " + std::to_string(m);
            meetings[m] = meeting;
        }
    }
    std::vector<RetrievalHit> search(std::string_view, std::size_t limit) const override {
        std::vector<RetrievalHit> hits;
        for (std::size_t i = 0; i < limit; ++i) {
            // Hits go round the four meetings and step 17 lines at a time: i = 5 gives index 85 of
            // meeting 2. As 17 shares no factor with 1250, a line comes up again only from i =
            // 2500 on.
            const std::int64_t m = static_cast<std::int64_t>(i % 4) + 1;
            const auto& line = transcripts.at(m).lines[i * 17 % 1250];
            hits.push_back({line.text, line.segment_id, m, 1.0});
        }
        return hits;
    }
    std::vector<ActionItem> action_items() const override { return {}; }
    std::map<std::int64_t, Meeting> meetings_by_ids(std::span<const std::int64_t>) const override {
        return meetings;
    }
    // Returns all four transcripts whatever ids are asked for, so each call copies 5,000 lines and
    // that copy is part of the measured time.
    std::map<std::int64_t, MeetingTranscript> transcripts_by_ids(
        std::span<const std::int64_t>) const override {
        return transcripts;
    }
    // Nothing is ever found here and save_embeddings drops what it gets, so no iteration can
    // profit from vectors computed in an earlier one.
    std::unordered_map<std::int64_t, Vector> embeddings_for(std::span<const std::int64_t>,
                                                            std::string_view) const override {
        return {};
    }
    void save_embeddings(std::string_view, const std::unordered_map<std::int64_t, Vector>&) const override {}

    std::map<std::int64_t, MeetingTranscript> transcripts;
    std::map<std::int64_t, Meeting> meetings;
};

class HashEmbedder final : public Embedder {
public:
    std::string index_key() const override { return "bench"; }
    Task<AiResult<Vector>> embed_query(std::string text) const override { co_return embed(text); }
    // Gives one vector per text in the order of the texts, made by the same function as the
    // query's, so the two kinds can be compared.
    Task<AiResult<std::vector<Vector>>> embed_passages(std::vector<std::string> texts) const override {
        std::vector<Vector> out;
        for (const std::string& text : texts) out.push_back(embed(text));
        co_return out;
    }

private:
    static Vector embed(const std::string& text) {
        // The small base value keeps the vector from being all zeros, even for an empty text.
        Vector v(1024, 0.01f);
        // Adding the position makes the order of characters count: "ab" raises elements 959 and
        // 991, "ba" raises 990 and 960. The cast gives bytes above 127 the same element whether
        // char is signed or not.
        for (std::size_t i = 0; i < text.size(); ++i)
            v[(static_cast<unsigned char>(text[i]) * 31 + i) % 1024] += 1.0f;
        return v;
    }
};

class InstantProvider final : public brund::ai::ChatProvider {
public:
    std::string display_name() const override { return "bench"; }
    std::size_t context_char_budget() const override { return 12000; }
    Task<AiResult<std::string>> complete(brund::ai::ChatRequest) const override {
        co_return std::string("It was agreed [P1, P3]. Later [P2].");
    }
};

void BM_AskAcrossMeetingsWithEmbeddings(benchmark::State& state) {
    auto runtime = brund::test::start_runtime(1, 2);
    // The archive is filled before the loop, so building its texts is not timed.
    auto store = std::make_shared<ArchiveStore>();
    auto embedder = std::make_shared<HashEmbedder>();
    std::shared_ptr<const brund::ai::ChatProvider> provider = std::make_shared<InstantProvider>();
    for (auto _ : state) {
        auto answer = runtime->block_on(ask_across_meetings(
            provider, store, embedder, AcrossQuestion{"What about word12?", {}, std::nullopt},
            brund::Env::for_test()));
        benchmark::DoNotOptimize(answer);
    }
}
BENCHMARK(BM_AskAcrossMeetingsWithEmbeddings)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ExtractJsonObjectsWorstCase(benchmark::State& state) {
    // These 64 braces are never closed; only the object after them is complete. A search that
    // tries each brace as a start has to run through the long string value again and again before
    // it gets to the real object.
    std::string text(64, '{');
    text.append(R"({"summary_markdown":")")
        .append(static_cast<std::size_t>(state.range(0)), 'x')
        .append(R"(","action_items":[]})");
    for (auto _ : state) benchmark::DoNotOptimize(extract_json_objects(text));
    // Counts the text once per iteration, however often the search rereads it, so rereading shows
    // as a lower rate.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ExtractJsonObjectsWorstCase)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace
