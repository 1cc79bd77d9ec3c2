// Readers of the meeting records the front end sends as command arguments,
// and of the records stored as JSON columns. Each takes one JSON value and
// returns the record or one error text; the command layer prefixes the text
// with the argument and command names.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brund-json/forward.h"
#include "norv-core/model_id.h"
#include "norv-core/records.h"

namespace norv {

// One earlier question and its answer in the same conversation.
struct QaTurn {
    std::string question;
    std::string answer;

    friend bool operator==(const QaTurn&, const QaTurn&) = default;
};

// A webhook definition as the settings sheet sends it.
struct WebhookInput {
    std::optional<std::string> id;  // none for a new webhook
    std::string name;
    std::string url;
    std::vector<std::string> events;
    bool enabled = false;
    // none: keep the stored secret; empty: remove it; other text: replace it.
    std::optional<std::string> secret;
    std::int64_t retry_attempts = 3;
    std::int64_t timeout_ms = 30000;

    friend bool operator==(const WebhookInput&, const WebhookInput&) = default;
};

std::string_view to_text(ModelId value);

// The JSON forms a record reader takes. An object names the fields by their
// keys (unknown keys are skipped); the stored columns may also hold the
// positional form, an array of the field values in declaration order:
// Word [text, startMs, endMs] with an optional fourth confidence (null for
// none), TemplateSection [title, instruction], Template [id, name, context,
// sections] whose sections may take either form.
enum class RecordForms { Object, ObjectOrArray };

std::expected<Word, std::string> read_word(const brund::json::Value& value,
                                           RecordForms forms = RecordForms::Object);
std::expected<TemplateSection, std::string> read_template_section(const brund::json::Value& value,
                                                                  RecordForms forms = RecordForms::Object);
std::expected<Template, std::string> read_template(const brund::json::Value& value,
                                                   RecordForms forms = RecordForms::Object);

std::expected<TranscriptSegment, std::string> read_transcript_segment(const brund::json::Value& value);
std::expected<std::vector<TranscriptSegment>, std::string> read_transcript_segments(
    const brund::json::Value& value);
std::expected<std::vector<QaTurn>, std::string> read_conversation_history(const brund::json::Value& value);
std::expected<WebhookInput, std::string> read_webhook_input(const brund::json::Value& value);
std::expected<ActionItemKind, std::string> read_action_item_kind(const brund::json::Value& value);
std::expected<ModelId, std::string> read_model_id(const brund::json::Value& value);

}  // namespace norv
