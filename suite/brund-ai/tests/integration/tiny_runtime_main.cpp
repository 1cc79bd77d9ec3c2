// brund-ai-runtime for the end-to-end tests: the program's own entry with a
// catalogue of test models, a shorter idle time and extra engine options,
// all read from the environment the test starts it with. Never installed.
//
//   NORV_TEST_RUNTIME_CATALOG  a file of lines "<id> <sha256> <file name> <size>";
//                              a line "embedding <id> <dimensions>" names the embedding model
//   NORV_TEST_RUNTIME_IDLE_MS  the idle time
//   NORV_TEST_RUNTIME_JOB_MS   the limit of one job
//   NORV_TEST_RUNTIME_ENGINE_ARGS  extra engine options, separated by spaces
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "brund-ai/runtime_service.h"
#include "brund-support/env.h"

namespace {

struct Entry {
    std::string id, sha256, file;
    std::uint64_t size = 0;
};

std::vector<std::string> words(std::string_view text) {
    std::istringstream in{std::string(text)};
    std::vector<std::string> out;
    for (std::string word; in >> word;) out.push_back(word);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const auto env = brund::Env::from_process();
    // The views of the catalogue point into these for the whole run.
    static std::vector<std::unique_ptr<Entry>> entries;
    static std::vector<brund::ai::LocalModel> models;
    std::string embedding_id = "none";
    std::size_t dimensions = 0;
    if (auto file = env.non_empty("NORV_TEST_RUNTIME_CATALOG")) {
        std::ifstream in{std::string(*file)};
        for (std::string line; std::getline(in, line);) {
            const auto fields = words(line);
            if (fields.size() == 3 && fields[0] == "embedding") {
                embedding_id = fields[1];
                dimensions = std::stoul(fields[2]);
            } else if (fields.size() == 4) {
                entries.push_back(
                    std::make_unique<Entry>(Entry{fields[0], fields[1], fields[2], std::stoull(fields[3])}));
            }
        }
        for (const auto& e : entries)
            models.push_back(brund::ai::LocalModel{
                e->id, e->id, "test/models", std::string_view("0000000000000000000000000000000000000000"),
                e->file, e->sha256, "MIT", e->size});
    }
    const auto idle = env.non_empty("NORV_TEST_RUNTIME_IDLE_MS");
    const auto job = env.non_empty("NORV_TEST_RUNTIME_JOB_MS");
    const auto engine_arguments = env.non_empty("NORV_TEST_RUNTIME_ENGINE_ARGS");
    auto adjust = [&](brund::ai::RuntimeConfig& config) {
        if (!models.empty()) {
            config.catalog.models = models;
            config.catalog.embedding_model_id = embedding_id;
            config.catalog.embedding_dimensions = dimensions;
        }
        if (idle) config.worker.idle = std::chrono::milliseconds(std::stoll(std::string(*idle)));
        if (job) config.worker.job = std::chrono::milliseconds(std::stoll(std::string(*job)));
        if (engine_arguments) config.extra_engine_arguments = words(*engine_arguments);
    };
    return brund::ai::runtime_main(env, std::vector<std::string>(argv + 1, argv + argc), adjust);
}
