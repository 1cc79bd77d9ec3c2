#include "brund-ai/engine.h"

namespace brund::ai {

std::expected<const LocalModel*, AiError> EngineCatalog::find(std::string_view id) const {
    for (const LocalModel& model : models)
        if (model.id == id) return &model;
    return local_model_by_id(id);
}

EngineState::EngineState(std::filesystem::path engine_path, std::filesystem::path root, EngineOptions options)
    : engine_path(std::move(engine_path)), root(std::move(root)), options(std::move(options)) {}
EngineState::EngineState(EngineState&&) noexcept = default;
EngineState& EngineState::operator=(EngineState&&) noexcept = default;
EngineState::~EngineState() = default;

std::string new_access_token() {
    return {};
}

Task<AiResult<void>> engine_start(EngineState&, std::string) {
    co_return std::unexpected(AiError::backend_unavailable("not built yet"));
}

Task<void> engine_stop(EngineState&) {
    co_return;
}

Task<AiResult<Reply>> engine_execute(EngineState&, EngineJob, DeltaSink) {
    co_return std::unexpected(AiError::backend_unavailable("not built yet"));
}

Task<AiResult<std::vector<std::vector<float>>>> engine_embed(const EngineState&, std::string,
                                                             std::vector<std::string>) {
    co_return std::unexpected(AiError::backend_unavailable("not built yet"));
}

json::Value schema_response_format(const json::Value&) {
    return {};
}

AiResult<std::vector<std::vector<float>>> embedding_vectors_from_response(std::string_view, std::size_t,
                                                                          std::size_t) {
    return std::unexpected(AiError::parse());
}

bool embed_inputs_valid(const std::vector<std::string>&) {
    return false;
}

void engine_debug_log(const Env&, std::string_view) {}

}  // namespace brund::ai
