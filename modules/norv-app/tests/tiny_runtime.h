// The real local runtime and engine with the tiny model, for the tests that
// ask questions end to end: the model under a local AI folder of the test's
// own, with the catalogue file the test runtime reads, and the chat
// provider that starts the runtime for every question. The test's target
// defines NORV_TEST_TINY_GGUF, NORV_LLAMA_SERVER and
// BRUND_AI_TINY_RUNTIME_PROGRAM.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app_test_state.h"
#include "brund-ai/local_runtime.h"
#include "brund-ai/runtime_install.h"
#include "brund-test/temp_dir.h"

namespace norv::test {

struct TinyRuntime {
    TinyRuntime() {
        const std::filesystem::path root = dir.path() / "ai";
        const std::string bytes = brund::test::read_file(NORV_TEST_TINY_GGUF);
        std::filesystem::create_directories(root);
        brund::test::write_file(root / "tiny.gguf", bytes);
        const std::string digest = *brund::ai::sha256_file_hex_blocking(root / "tiny.gguf");
        std::ofstream catalog(root / "catalog.txt");
        for (const std::string id : {"tiny-chat", "tiny-embed"}) {
            const std::filesystem::path path = root / "models" / digest / (id + ".gguf");
            std::filesystem::create_directories(path.parent_path());
            std::filesystem::copy_file(root / "tiny.gguf", path);
            catalog << id << ' ' << digest << ' ' << id << ".gguf " << bytes.size() << '\n';
        }
        catalog << "embedding tiny-embed 64\n";
    }
    brund::Env env() const {
        return brund::Env::for_test(
            {{"PATH", "/usr/bin:/bin"},
             {"HOME", (dir.path() / "home").string()},
             {"NORV_TEST_RUNTIME_CATALOG", (dir.path() / "ai" / "catalog.txt").string()},
             {"NORV_TEST_RUNTIME_IDLE_MS", "2000"},
             {"NORV_TEST_RUNTIME_JOB_MS", "900000"},
             {"NORV_TEST_RUNTIME_ENGINE_ARGS", "--threads 2"}});
    }
    brund::ai::LocalRuntimeConfig config() const {
        brund::ai::LocalRuntimeConfig c;
        static_cast<brund::ai::LocalRuntimeLocation&>(c) = {dir.path() / "ai", BRUND_AI_TINY_RUNTIME_PROGRAM,
                                                            NORV_LLAMA_SERVER, "norv"};
        c.model_id = "tiny-chat";
        return c;
    }
    brund::test::TempDir dir;
};

// A state whose questions go to `runtime`, which must outlive it.
inline AppTestOptions through_runtime(const TinyRuntime& runtime) {
    using namespace std::chrono_literals;
    AppTestOptions options;
    options.ai.chat_provider =
        [&runtime](const ai::AiBackendConfig&,
                   ai::ChatPurpose) -> brund::ai::AiResult<std::shared_ptr<const brund::ai::ChatProvider>> {
        brund::ai::LocalRuntimeTimings timings;
        timings.start_wait = 60s;
        timings.request = 240s;
        return std::make_shared<brund::ai::LocalRuntimeProvider>(runtime.env(), runtime.config(), timings);
    };
    return options;
}

}  // namespace norv::test
