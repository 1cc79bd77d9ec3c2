// The two cloud speech engines. OpenAI's takes a track in chunks of 480 s
// that overlap by 2 s, one after another, each carrying the end of the
// previous chunk's text as its prompt; ElevenLabs' takes the whole track in
// one request and separates the speakers. Both write their bodies to private
// temporary files and stream them (cloud_upload.h). The API keys come from
// the caller and go only into a request header.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "brund-support/env.h"
#include "norv-asr/cloud_upload.h"
#include "norv-asr/engine.h"

namespace norv {

// Sample ranges [first, end) of 16 kHz chunks of at most 7,680,000 samples,
// each starting 32,000 samples before the previous one ended.
std::vector<std::pair<std::size_t, std::size_t>> openai_chunk_plan(std::size_t samples);

// The fields of one OpenAI chunk, in order: model, response_format,
// timestamp_granularities[] twice, languages[] (with a hint that is neither
// empty nor "auto"), one keywords[] per distinct trimmed word without <, >
// or a line break, and the prompt from the last 800 characters of the
// previous text.
std::vector<FormField> openai_form_fields(std::string_view model,
                                          const std::optional<std::string>& language_hint,
                                          std::span<const std::string> vocabulary,
                                          std::string_view previous_text);

// `services` with a set of upload bodies of its own when none was given (an
// engine made alone).
inline CloudServices with_upload_bodies(CloudServices services) {
    if (!services.bodies) services.bodies = std::make_shared<UploadBodies>();
    return services;
}

class OpenAiEngine final : public TranscriptionEngine {
public:
    OpenAiEngine(std::string api_key, brund::Env env, CloudServices services = {})
        : api_key_(std::move(api_key)),
          env_(std::move(env)),
          services_(with_upload_bodies(std::move(services))) {}

    // Words sent as keywords; set by the maker before the engine is shared.
    void set_vocabulary(std::vector<std::string> words) { vocabulary_ = std::move(words); }
    const std::vector<std::string>& vocabulary() const { return vocabulary_; }

    AsrTask<std::vector<EngineSegment>> transcribe(Samples samples, std::optional<std::string> language,
                                                   Progress progress) override;
    AsrTask<EngineTranscript> transcribe_with_progress(Samples samples, std::optional<std::string> language,
                                                       Progress progress) override;

private:
    std::string api_key_;
    brund::Env env_;
    CloudServices services_;
    std::vector<std::string> vocabulary_;
};

// The fields of the ElevenLabs request, in order: model_id,
// timestamps_granularity, diarize, tag_audio_events, language_code (when
// given, not empty and not "auto"), then one keyterms per key term.
std::vector<FormField> elevenlabs_form_fields(std::string_view model_id,
                                              const std::optional<std::string>& language, bool diarize,
                                              std::span<const std::string> vocabulary);

class ElevenLabsEngine final : public TranscriptionEngine {
public:
    ElevenLabsEngine(std::string api_key, std::vector<std::string> vocabulary, brund::Env env,
                     CloudServices services = {})
        : api_key_(std::move(api_key)),
          vocabulary_(std::move(vocabulary)),
          env_(std::move(env)),
          services_(with_upload_bodies(std::move(services))) {}

    AsrTask<std::vector<EngineSegment>> transcribe(Samples samples, std::optional<std::string> language,
                                                   Progress progress) override;
    AsrTask<EngineTranscript> transcribe_with_progress(Samples samples, std::optional<std::string> language,
                                                       Progress progress) override;

private:
    std::string api_key_;
    std::vector<std::string> vocabulary_;
    brund::Env env_;
    CloudServices services_;
};

}  // namespace norv
