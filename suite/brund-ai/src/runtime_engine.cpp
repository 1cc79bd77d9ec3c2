#include "runtime_engine.h"

#include "brund-ai/runtime_service.h"

namespace brund::ai {

namespace {

// Until the engine supervision is wired in: every job fails as a load that
// could not start, and nothing is left running.
class UnavailableEngine : public InferenceEngine {
public:
    Task<std::expected<Reply, AiError>> execute(std::string, JobWork, OnDelta) override {
        co_return std::unexpected(
            AiError::backend_unavailable("The local inference engine stopped while loading the model."));
    }
    Task<void> stop() override { co_return; }
    bool load_failed() const override { return true; }
};

}  // namespace

std::unique_ptr<InferenceEngine> make_llama_engine(const Env&, const RuntimeConfig&) {
    return std::make_unique<UnavailableEngine>();
}

int engine_owner_run(const Env&, const std::string&, const std::vector<std::string>&) {
    return 1;
}

}  // namespace brund::ai
