/*
 * Sends audio to two cloud transcription services and returns timed segments with a language code.
 * Both engines follow the same path: check the key, build the form fields, prepare the upload
 * body, post it, then parse the answer. OpenAiEngine does this chunk by chunk, in order, because
 * the text of one answer feeds the prompt of the next request and the joining of its segments.
 * ElevenLabsEngine sends the whole track in one request. Any failure ends the run with an error
 * and no partial transcript.
 */
#include "cloud_engines.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "brund-support/text.h"
#include "engine_text.h"
#include "norv-asr/chunk_segments.h"
#include "norv-asr/cloud_answers.h"
#include "norv-asr/whisper.h"

namespace norv {

namespace {

// 480 s at the 16000 samples a second that sample_ms counts with.
constexpr std::size_t upload_chunk_samples = 7'680'000;
// Must stay below upload_chunk_samples, or the next start in openai_chunk_plan would not move
// forward.
constexpr std::size_t overlap_samples = 32'000;
// The same two seconds as overlap_samples, in milliseconds, so the two have to change together.
constexpr std::int64_t lead_in_ms = 2000;
constexpr std::size_t prompt_chars = 800;
constexpr std::size_t shortest_eleven_labs_track = 491;

// Sample index to ms, the fraction dropped.
std::int64_t sample_ms(std::size_t index) {
    const double ms = static_cast<double>(index) / 16000.0 * 1000.0;
    if (std::isnan(ms)) return 0;
    if (ms >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(ms);
}

// The last `count` characters of `text`.
std::string_view last_chars(std::string_view text, std::size_t count) {
    const std::size_t total = brund::char_count(text);
    if (total <= count) return text;
    std::size_t offset = 0;
    // Steps over whole UTF-8 characters from the front, so the cut never falls inside one. The
    // result is a view into text and lives no longer than it.
    for (std::size_t skipped = 0; skipped < total - count; ++skipped) {
        offset += brund::decode_utf8(text, offset).size;
    }
    return text.substr(offset);
}

}  // namespace

// Splits the track into half-open ranges, each starting 32000 samples before the previous one
// ends. 8000000 samples give 0-7680000 and 7648000-8000000, while exactly 7680000 give a single
// range.
std::vector<std::pair<std::size_t, std::size_t>> openai_chunk_plan(std::size_t samples) {
    std::vector<std::pair<std::size_t, std::size_t>> chunks;
    if (samples == 0) return chunks;
    for (std::size_t start = 0;;) {
        const std::size_t end = std::min(samples, start + upload_chunk_samples);
        chunks.emplace_back(start, end);
        // Stops as soon as a range reaches the end; going on would add a range holding nothing but
        // overlap. This also makes a later range longer than the overlap.
        if (start + upload_chunk_samples >= samples) break;
        start = end - overlap_samples;
    }
    return chunks;
}

std::vector<FormField> openai_form_fields(std::string_view model,
                                          const std::optional<std::string>& language_hint,
                                          std::span<const std::string> vocabulary,
                                          std::string_view previous_text) {
    std::vector<FormField> fields{{"model", std::string(model)},
                                  {"response_format", "verbose_json"},
                                  {"timestamp_granularities[]", "word"},
                                  {"timestamp_granularities[]", "segment"}};
    // With no hint, an empty one or "auto", the field is left out altogether.
    if (language_hint && !language_hint->empty() && *language_hint != "auto") {
        fields.emplace_back("languages[]", brund::to_lower(*language_hint));
    }
    std::vector<std::string_view> added;
    // Entries are compared after trimming and with case kept, so " Foo" and "Foo" give one keyword
    // but "foo" a second. An entry holding an angle bracket or a line break is left out whole.
    for (const auto& entry : vocabulary) {
        const std::string_view word = brund::trim(entry);
        if (word.empty() || word.find_first_of("<>\r\n") != std::string_view::npos) continue;
        if (std::ranges::find(added, word) != added.end()) continue;
        added.push_back(word);
        fields.emplace_back("keywords[]", std::string(word));
    }
    // A copy, since line breaks are replaced in place. For the first chunk previous_text is empty,
    // so no prompt field is added.
    std::string tail(last_chars(previous_text, prompt_chars));
    std::ranges::replace(tail, '\r', ' ');
    std::ranges::replace(tail, '\n', ' ');
    const std::string_view prompt = brund::trim(tail);
    if (!prompt.empty()) fields.emplace_back("prompt", "Previous transcript ending: " + std::string(prompt));
    return fields;
}

AsrTask<EngineTranscript> OpenAiEngine::transcribe_with_progress(Samples samples,
                                                                 std::optional<std::string> language,
                                                                 Progress progress) {
    const std::string key(brund::trim(api_key_));
    if (key.empty()) co_return std::unexpected(AsrError::openai_missing_api_key());
    const std::size_t n = samples ? samples->size() : 0;
    if (n == 0) co_return EngineTranscript{};
    const auto chunks = openai_chunk_plan(n);
    // Settled once, so each chunk goes out with the same hint whatever language the answers
    // report.
    const std::optional<std::string> hint = normalize_language_code(language);
    auto client = cloud_http_client(services_);
    if (!client) co_return std::unexpected(std::move(client.error()));

    // Kept apart until every chunk is in: a failure shows none of them.
    std::vector<EngineSegment> segments;
    std::optional<std::string> found_language;
    // Text of the latest answer. It serves twice per round, in the next prompt and in
    // chunk_response_segments, so it is replaced only after both.
    std::string previous_text;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        const auto [first, end] = chunks[i];
        const std::int64_t start_ms = sample_ms(first);
        const std::int64_t end_ms = sample_ms(end);
        auto fields = openai_form_fields(services_.openai_model, hint, vocabulary_, previous_text);
        const std::string boundary = new_multipart_boundary();
        auto body = co_await prepare_upload_body(env_, services_.bodies, boundary, std::move(fields), samples,
                                                 first, end);
        if (!body) co_return std::unexpected(std::move(body.error()));
        // Built anew each round because the upload takes it by move.
        std::vector<std::pair<std::string, std::string>> headers{{"Authorization", "Bearer " + key}};
        auto outcome = co_await multipart_upload(*client, env_, services_, services_.openai_url,
                                                 std::move(headers), body->path(), boundary);
        if (!outcome) co_return std::unexpected(std::move(outcome.error()));
        // Two kinds of failure: an outcome without a value passes its own error on, while a
        // refusal carries a status and an excerpt that become an HTTP error.
        if (const auto* refused = std::get_if<UploadRefused>(&*outcome)) {
            co_return std::unexpected(AsrError::openai_http(refused->status, refused->excerpt));
        }
        auto response = parse_openai_response(std::get<UploadAccepted>(*outcome).body);
        if (!response) co_return std::unexpected(AsrError::openai_invalid_response());
        // Times go in relative to the whole track, from start_ms to end_ms. The first chunk
        // repeats nothing and has no lead-in; later ones open with the 2000 ms already sent at the
        // end of the chunk before.
        auto piece =
            chunk_response_segments(*response, previous_text, start_ms, end_ms, i == 0 ? 0 : lead_in_ms);
        std::ranges::move(piece, std::back_inserter(segments));
        // The first report that maps to a code wins. One that cloud_language_code does not know
        // leaves the field empty, so a later chunk can still fill it.
        if (!found_language && response->language) found_language = cloud_language_code(*response->language);
        // Moves the text out of the answer, so it has to come after the segments are made from it.
        previous_text = std::move(response->text);
        // Counts finished chunks: with four, the reports are 0.25, 0.5, 0.75 and 1.
        progress(static_cast<float>(i + 1) / static_cast<float>(chunks.size()));
        // The body goes here, before the next chunk's is written.
    }
    co_return EngineTranscript{std::move(segments), std::move(found_language)};
}

// Same run as transcribe_with_progress, progress included, with the language dropped from the
// result.
AsrTask<std::vector<EngineSegment>> OpenAiEngine::transcribe(Samples samples,
                                                             std::optional<std::string> language,
                                                             Progress progress) {
    auto full =
        co_await transcribe_with_progress(std::move(samples), std::move(language), std::move(progress));
    if (!full) co_return std::unexpected(std::move(full.error()));
    co_return std::move(full->segments);
}

// Word timestamps are always asked for, since elevenlabs_segments skips words without a start and
// an end.
std::vector<FormField> elevenlabs_form_fields(std::string_view model_id,
                                              const std::optional<std::string>& language, bool diarize,
                                              std::span<const std::string> vocabulary) {
    std::vector<FormField> fields{{"model_id", std::string(model_id)},
                                  {"timestamps_granularity", "word"},
                                  {"diarize", diarize ? "true" : "false"},
                                  {"tag_audio_events", "false"}};
    if (language && !language->empty() && *language != "auto")
        fields.emplace_back("language_code", *language);
    for (auto& term : elevenlabs_key_terms(vocabulary)) fields.emplace_back("keyterms", std::move(term));
    return fields;
}

AsrTask<EngineTranscript> ElevenLabsEngine::transcribe_with_progress(Samples samples,
                                                                     std::optional<std::string> language,
                                                                     Progress progress) {
    const std::string key(brund::trim(api_key_));
    if (key.empty()) co_return std::unexpected(AsrError::elevenlabs_missing_api_key());
    const std::size_t n = samples ? samples->size() : 0;
    // Covers a missing track as well, because n is then 0. Nothing is uploaded, and progress still
    // reaches 1 so that the caller sees the work end.
    if (n < shortest_eleven_labs_track) {
        progress(1.0f);
        co_return EngineTranscript{};
    }
    // One request carries the whole track, so progress has no steps between 0 and 1.
    progress(0.0f);
    const std::string boundary = new_multipart_boundary();
    const std::optional<std::string> code = normalize_language_code(language);
    // Diarization is switched on here; the speaker ids it brings are what elevenlabs_segments
    // numbers and splits on.
    auto fields = elevenlabs_form_fields(services_.elevenlabs_model, code, true, vocabulary_);
    auto body =
        co_await prepare_upload_body(env_, services_.bodies, boundary, std::move(fields), samples, 0, n);
    if (!body) co_return std::unexpected(std::move(body.error()));
    auto client = cloud_http_client(services_);
    if (!client) co_return std::unexpected(std::move(client.error()));
    std::vector<std::pair<std::string, std::string>> headers{{"xi-api-key", key}};
    auto outcome = co_await multipart_upload(*client, env_, services_, services_.elevenlabs_url,
                                             std::move(headers), body->path(), boundary);
    if (!outcome) co_return std::unexpected(std::move(outcome.error()));
    if (const auto* refused = std::get_if<UploadRefused>(&*outcome)) {
        co_return std::unexpected(AsrError::elevenlabs_http(refused->status, refused->excerpt));
    }
    auto response = parse_elevenlabs_response(std::get<UploadAccepted>(*outcome).body);
    if (!response) co_return std::unexpected(AsrError::elevenlabs_invalid_response());
    progress(1.0f);
    EngineTranscript transcript;
    transcript.segments = elevenlabs_segments(*response);
    // An unknown or absent code leaves the language empty and does not fail the transcript.
    if (response->language_code) transcript.language = cloud_language_code(*response->language_code);
    co_return transcript;
}

// The caller's Progress is left unnamed and a default-made one goes down in its place, so this
// route reports nothing to the caller. The language is dropped too.
AsrTask<std::vector<EngineSegment>> ElevenLabsEngine::transcribe(Samples samples,
                                                                 std::optional<std::string> language,
                                                                 Progress) {
    Progress silent;
    auto full = co_await transcribe_with_progress(std::move(samples), std::move(language), std::move(silent));
    if (!full) co_return std::unexpected(std::move(full.error()));
    co_return std::move(full->segments);
}

}  // namespace norv
