#include "norv-core/record_input.h"

#include "brund-json/json.h"
#include "brund-support/try.h"

namespace norv {

namespace json = brund::json;
using json::ObjectReader;
using json::Value;

std::string_view to_text(ModelId value) {
    switch (value) {
        case ModelId::ParakeetTdtV3:
            return "parakeetTdtV3";
        case ModelId::WhisperTurbo:
            return "whisperTurbo";
        case ModelId::SileroVad:
            return "sileroVad";
        case ModelId::PyannoteSegmentation:
            return "pyannoteSegmentation";
        case ModelId::SpeakerEmbedding:
            return "speakerEmbedding";
        case ModelId::StreamingNemotron:
            return "streamingNemotron";
    }
    return "parakeetTdtV3";
}

namespace {

template <class T>
std::expected<T, std::string> finish(const ObjectReader& reader, T&& record) {
    if (auto done = reader.finish(); !done) return std::unexpected(done.error());
    return std::forward<T>(record);
}

std::expected<std::vector<Word>, std::string> read_words(const Value& value) {
    return json::read_list(value, [](const Value& word) { return read_word(word); });
}

bool positional(const Value& value, RecordForms forms) {
    return forms == RecordForms::ObjectOrArray && value.is_array();
}

std::expected<QaTurn, std::string> read_qa_turn(const Value& value) {
    auto reader = BRUND_TRY(ObjectReader::open(value, "struct QaTurn"));
    QaTurn turn;
    reader.required("question", turn.question, json::read_string)
        .required("answer", turn.answer, json::read_string);
    return finish(reader, std::move(turn));
}

}  // namespace

std::expected<Word, std::string> read_word(const Value& value, RecordForms forms) {
    Word word;
    if (positional(value, forms)) {
        if (value.size() < 3 || value.size() > 4) {
            return std::unexpected(json::invalid_length(value.size(), "struct Word with 4 elements"));
        }
        word.text = BRUND_TRY(json::read_string(value[0]));
        word.start_ms = BRUND_TRY(json::read_i64(value[1]));
        word.end_ms = BRUND_TRY(json::read_i64(value[2]));
        if (value.size() == 4 && !value[3].is_null()) word.confidence = BRUND_TRY(json::read_f32(value[3]));
        return word;
    }
    auto reader = BRUND_TRY(ObjectReader::open(value, "struct Word"));
    reader.required("text", word.text, json::read_string)
        .required("startMs", word.start_ms, json::read_i64)
        .required("endMs", word.end_ms, json::read_i64)
        .optional("confidence", word.confidence, json::read_f32);
    return finish(reader, std::move(word));
}

std::expected<TemplateSection, std::string> read_template_section(const Value& value, RecordForms forms) {
    TemplateSection section;
    if (positional(value, forms)) {
        if (value.size() != 2) {
            return std::unexpected(
                json::invalid_length(value.size(), "struct TemplateSection with 2 elements"));
        }
        section.title = BRUND_TRY(json::read_string(value[0]));
        section.instruction = BRUND_TRY(json::read_string(value[1]));
        return section;
    }
    auto reader = BRUND_TRY(ObjectReader::open(value, "struct TemplateSection"));
    reader.required("title", section.title, json::read_string)
        .required("instruction", section.instruction, json::read_string);
    return finish(reader, std::move(section));
}

std::expected<TranscriptSegment, std::string> read_transcript_segment(const Value& value) {
    auto reader = BRUND_TRY(ObjectReader::open(value, "struct TranscriptSegment"));
    TranscriptSegment segment;
    reader.optional("id", segment.id, json::read_i64)
        .required("meetingId", segment.meeting_id, json::read_i64)
        .required("speakerLabel", segment.speaker_label, json::read_string)
        .required("startMs", segment.start_ms, json::read_i64)
        .required("endMs", segment.end_ms, json::read_i64)
        .required("text", segment.text, json::read_string)
        .optional("confidence", segment.confidence, json::read_f32)
        .optional("words", segment.words, read_words);
    return finish(reader, std::move(segment));
}

std::expected<std::vector<TranscriptSegment>, std::string> read_transcript_segments(const Value& value) {
    return json::read_list(value, read_transcript_segment);
}

std::expected<Template, std::string> read_template(const Value& value, RecordForms forms) {
    const auto read_sections = [forms](const Value& sections) {
        return json::read_list(sections, [forms](const Value& s) { return read_template_section(s, forms); });
    };
    Template tmpl;
    if (positional(value, forms)) {
        if (value.size() != 4) {
            return std::unexpected(json::invalid_length(value.size(), "struct Template with 4 elements"));
        }
        tmpl.id = BRUND_TRY(json::read_string(value[0]));
        tmpl.name = BRUND_TRY(json::read_string(value[1]));
        tmpl.context = BRUND_TRY(json::read_string(value[2]));
        tmpl.sections = BRUND_TRY(read_sections(value[3]));
        return tmpl;
    }
    auto reader = BRUND_TRY(ObjectReader::open(value, "struct Template"));
    reader.required("id", tmpl.id, json::read_string)
        .required("name", tmpl.name, json::read_string)
        .required("context", tmpl.context, json::read_string)
        .required("sections", tmpl.sections, read_sections);
    return finish(reader, std::move(tmpl));
}

std::expected<std::vector<QaTurn>, std::string> read_conversation_history(const Value& value) {
    return json::read_list(value, read_qa_turn);
}

std::expected<WebhookInput, std::string> read_webhook_input(const Value& value) {
    auto reader = BRUND_TRY(ObjectReader::open(value, "struct WebhookInput"));
    WebhookInput input;
    reader.optional("id", input.id, json::read_string)
        .defaulted("name", input.name, json::read_string)
        .required("url", input.url, json::read_string)
        .required("events", input.events, json::read_string_list)
        .required("enabled", input.enabled, json::read_bool)
        .optional("secret", input.secret, json::read_string)
        .defaulted("retryAttempts", input.retry_attempts, json::read_i64)
        .defaulted("timeoutMs", input.timeout_ms, json::read_i64);
    return finish(reader, std::move(input));
}

std::expected<ActionItemKind, std::string> read_action_item_kind(const Value& value) {
    static constexpr json::NamedValue<ActionItemKind> table[] = {
        {"task", ActionItemKind::Task},
        {"decision", ActionItemKind::Decision},
    };
    return json::read_named_enum(value, table);
}

std::expected<ModelId, std::string> read_model_id(const Value& value) {
    static constexpr json::NamedValue<ModelId> table[] = {
        {"parakeetTdtV3", ModelId::ParakeetTdtV3},
        {"whisperTurbo", ModelId::WhisperTurbo},
        {"sileroVad", ModelId::SileroVad},
        {"pyannoteSegmentation", ModelId::PyannoteSegmentation},
        {"speakerEmbedding", ModelId::SpeakerEmbedding},
        {"streamingNemotron", ModelId::StreamingNemotron},
    };
    return json::read_named_enum(value, table);
}

}  // namespace norv
