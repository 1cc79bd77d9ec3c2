// A question about a meeting answered by the real local runtime and engine
// with the tiny model, through the command as the page calls it: every
// piece the engine writes reaches the page as its own event, in order,
// before the end event with the whole answer.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "../commands/dispatch_fixture.h"
#include "../meeting_rows.h"
#include "brund-ai/local_runtime.h"
#include "brund-ai/runtime_install.h"
#include "brund-test/temp_dir.h"

namespace norv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The tiny model under a local AI folder, with the catalogue file the test
// runtime reads.
struct TinyRuntime {
    TinyRuntime() {
        const fs::path root = dir.path() / "ai";
        const std::string bytes = brund::test::read_file(NORV_TEST_TINY_GGUF);
        fs::create_directories(root);
        brund::test::write_file(root / "tiny.gguf", bytes);
        const std::string digest = *brund::ai::sha256_file_hex_blocking(root / "tiny.gguf");
        std::ofstream catalog(root / "catalog.txt");
        for (const std::string id : {"tiny-chat", "tiny-embed"}) {
            const fs::path path = root / "models" / digest / (id + ".gguf");
            fs::create_directories(path.parent_path());
            fs::copy_file(root / "tiny.gguf", path);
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

test::AppTestOptions through_runtime(const TinyRuntime& runtime) {
    test::AppTestOptions options;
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

class AskRuntime : public TinyRuntime, public test::Dispatch {
protected:
    AskRuntime() : test::Dispatch(through_runtime(*this)) {}
};

TEST_F(AskRuntime, TheEnginesPiecesReachThePageInOrderBeforeTheAnswer) {
    test::MeetingRow row;
    row.with_segment = true;
    const std::int64_t id = test::store_meeting(app.state->db, row);
    auto answered =
        call("ask_streaming",
             test::json(fmt::format(
                            R"({{"requestId":"rt","meetingId":{},"question":"Who spoke?","history":[]}})", id)
                            .c_str()))
            .answer();
    ASSERT_TRUE(answered) << answered.error();
    const std::string answer = (*brund::json::parse(*answered))["answer"].get<std::string>();
    const auto payloads = app.events->payloads("norv://ask-stream");
    ASSERT_GE(payloads.size(), 3u);
    std::string joined;
    for (std::size_t i = 0; i + 1 < payloads.size(); ++i) {
        const auto event = *brund::json::parse(payloads[i]);
        EXPECT_EQ(event["requestId"], "rt");
        EXPECT_EQ(event["done"], false);
        joined += event["delta"].get<std::string>();
    }
    EXPECT_EQ(joined, "Hello world.");
    EXPECT_EQ(answer, "Hello world.");
    const auto end = *brund::json::parse(payloads.back());
    EXPECT_EQ(end["done"], true);
    EXPECT_EQ(end["answer"]["answer"], answer);
}

}  // namespace
}  // namespace norv
