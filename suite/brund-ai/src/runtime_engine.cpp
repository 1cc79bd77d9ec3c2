/*
 * Plugs the supervised engine into the worker's InferenceEngine interface. Each execute call turns
 * a job's work into an engine action and awaits it against one EngineState. Stopping and the
 * load-failure check use that same state, so they speak about the engine the last job ran on. The
 * factory at the end fills the engine options from the runtime's configuration.
 */
#include "brund-ai/engine.h"
#include "brund-ai/runtime_service.h"

namespace brund::ai {

namespace {

// The worker's engine over the engine supervision's state.
class LlamaEngine : public InferenceEngine {
public:
    LlamaEngine(const RuntimeConfig& config, EngineOptions options)
        : state_(config.engine, config.root, std::move(options)) {}

    Task<std::expected<Reply, AiError>> execute(std::string model, JobWork work, OnDelta on_delta) override {
        EngineJob job = to_engine_job(std::move(model), std::move(work));
        DeltaSink sink = std::move(on_delta);
        co_return co_await engine_execute(state_, std::move(job), std::move(sink));
    }
    Task<void> stop() override { co_await engine_stop(state_); }
    bool load_failed() const override { return state_.start_failed; }

private:
    // Embedding is tried first and whatever is left must be GenerateWork, because std::get throws
    // std::bad_variant_access for another alternative. A new kind of work needs its own branch
    // before that line.
    static EngineJob to_engine_job(std::string model, JobWork work) {
        if (auto* embed = std::get_if<EmbedWork>(&work)) {
            EmbedAction action;
            action.model = std::move(model);
            action.inputs = std::move(embed->inputs);
            return action;
        }
        auto& generate = std::get<GenerateWork>(work);
        GenerateAction action;
        action.model = std::move(model);
        action.request = std::move(generate.request);
        action.schema = std::move(generate.schema);
        action.stream = generate.stream;
        return action;
    }

    EngineState state_;
};

}  // namespace

std::unique_ptr<InferenceEngine> make_llama_engine(const Env& env, const RuntimeConfig& config) {
    EngineOptions options{.env = env,
                          .owner_program = {},
                          .catalog = config.catalog,
                          .timings = config.engine_timings,
                          .extra_engine_arguments = config.extra_engine_arguments,
                          .http_client = {}};
    return std::make_unique<LlamaEngine>(config, std::move(options));
}

}  // namespace brund::ai
