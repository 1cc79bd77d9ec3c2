// Questions across the whole meeting archive: full-text candidates,
// re-ranked by an embedding model when one is at hand, the open tasks, and
// a grounded request with numbered passages.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "brund-ai/provider.h"
#include "brund-support/env.h"
#include "brund-support/runtime.h"
#include "norv-ai/qa.h"
#include "norv-ai/retrieval.h"
#include "norv-core/records.h"
#include "norv-storage/database.h"

namespace norv::ai {

// One transcript line of a meeting, as a passage is built from it.
struct TranscriptLine {
    std::int64_t segment_id = 0;
    std::int64_t start_ms = 0;
    std::string speaker;  // display name
    std::string text;
};

struct MeetingTranscript {
    std::string title;
    std::optional<std::string> date;  // local, YYYY-MM-DD
    std::vector<TranscriptLine> lines;
};

// What a question across meetings reads and stores. Failures are absorbed:
// they give fewer results, and the ones that matter are logged.
class QaStore {
public:
    virtual ~QaStore() = default;
    virtual std::vector<RetrievalHit> search(std::string_view question, std::size_t limit) const = 0;
    virtual std::vector<ActionItem> action_items() const = 0;
    virtual std::map<std::int64_t, Meeting> meetings_by_ids(std::span<const std::int64_t> ids) const = 0;
    virtual std::map<std::int64_t, MeetingTranscript> transcripts_by_ids(
        std::span<const std::int64_t> ids) const = 0;
    virtual std::unordered_map<std::int64_t, Vector> embeddings_for(std::span<const std::int64_t> segment_ids,
                                                                    std::string_view model) const = 0;
    virtual void save_embeddings(std::string_view model,
                                 const std::unordered_map<std::int64_t, Vector>& vectors) const = 0;
};

// The meeting database as a QaStore. `local_date` writes a meeting's start
// as the user's calendar date.
class DatabaseQaStore final : public QaStore {
public:
    using DateFormatter = std::function<std::string(brund::UtcTime)>;
    DatabaseQaStore(Database db, brund::Env env, DateFormatter local_date)
        : db_(std::move(db)), env_(std::move(env)), local_date_(std::move(local_date)) {}

    std::vector<RetrievalHit> search(std::string_view question, std::size_t limit) const override;
    std::vector<ActionItem> action_items() const override;
    std::map<std::int64_t, Meeting> meetings_by_ids(std::span<const std::int64_t> ids) const override;
    std::map<std::int64_t, MeetingTranscript> transcripts_by_ids(
        std::span<const std::int64_t> ids) const override;
    std::unordered_map<std::int64_t, Vector> embeddings_for(std::span<const std::int64_t> segment_ids,
                                                            std::string_view model) const override;
    void save_embeddings(std::string_view model,
                         const std::unordered_map<std::int64_t, Vector>& vectors) const override;

private:
    Database db_;
    brund::Env env_;
    DateFormatter local_date_;
};

struct AcrossQuestion {
    std::string question;
    std::vector<QaTurn> history;                 // oldest first
    std::optional<std::string> output_language;  // none for empty or "auto"
};

// The indices of `hits` by the cosine similarity of their vectors to the
// query's, or nothing when a vector is unusable or missing from the
// embedder's answer. New vectors are stored.
brund::Task<std::optional<std::vector<std::size_t>>> embedding_order(const Embedder& embedder,
                                                                     const QaStore& store,
                                                                     std::string question,
                                                                     std::vector<RetrievalHit> hits);

// The answer with its cited passages, or the provider's error (the caller
// shows it as "Question failed: ..."). Store calls run on the blocking pool.
brund::Task<brund::ai::AiResult<QaAnswer>> ask_across_meetings(
    brund::ai::AiResult<std::shared_ptr<const brund::ai::ChatProvider>> provider,
    std::shared_ptr<const QaStore> store, std::shared_ptr<const Embedder> embedder, AcrossQuestion question,
    brund::Env env);

}  // namespace norv::ai
