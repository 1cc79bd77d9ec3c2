// The engine the transcriptionEngine setting names: a local one from the
// cache (Whisper behind the silence cut), or a cloud engine made for this
// run with the key the caller read from the secret store, also behind the
// silence cut. A missing key is reported when the engine is used.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "norv-asr/cloud_upload.h"
#include "norv-asr/engine.h"
#include "norv-asr/model_store.h"
#include "norv-asr/track_transcription.h"
#include "norv-core/settings.h"

namespace norv {

// Downloads of a local model are reported to `progress` as the model
// download phase; the cloud engines take the store's Env. ElevenLabs gets `terms` as key terms; OpenAI gets
// `terms` and then `extra_terms` as keywords.
AsrTask<std::shared_ptr<TranscriptionEngine>> engine_for_setting(TranscriptionEngineSetting setting,
                                                                 std::optional<std::string> api_key,
                                                                 std::vector<std::string> extra_terms,
                                                                 std::vector<std::string> terms,
                                                                 ModelStore& store, PhaseSink progress,
                                                                 CloudServices services);

// The same with the published services. Not a coroutine and without a
// default argument on purpose: GCC 12 destroys a defaulted argument of a
// coroutine twice when the call stands in a co_await expression.
AsrTask<std::shared_ptr<TranscriptionEngine>> engine_for_setting(TranscriptionEngineSetting setting,
                                                                 std::optional<std::string> api_key,
                                                                 std::vector<std::string> extra_terms,
                                                                 std::vector<std::string> terms,
                                                                 ModelStore& store, PhaseSink progress);

}  // namespace norv
