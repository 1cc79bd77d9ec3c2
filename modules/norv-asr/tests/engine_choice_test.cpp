/*
 * Runs the cloud engines chosen by a setting against a scripted HTTP server, and checks the
 * transcript that comes back as well as the form fields that went out. A test points the service
 * URLs at its server, builds the engine with `services`, and transcribes a short tone; the
 * recorded request is then parsed as multipart. A missing key is no error while the engine is
 * built and shows only when it transcribes.
 */
#include "norv-asr/engine_choice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "brund-test/scripted_http_server.h"
#include "cloud_service.h"

namespace norv {
namespace {

using brund::test::ScriptedHttpServer;

// Half a second of silence, then a tone: speech to the silence cut.
Samples spoken() {
    // 32,000 samples at 16 kHz are two seconds. The tone starts at index 8,000, which is 0.5 s,
    // and fills the other 1.5 s at 220 Hz.
    auto samples = std::make_shared<std::vector<float>>(32'000, 0.0f);
    for (std::size_t i = 8'000; i < samples->size(); ++i) {
        (*samples)[i] = 0.5f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 220.0 * i / 16000.0));
    }
    return samples;
}

class EngineChoice : public cloud_test::CloudFixture {
protected:
    // The text fields named `name` of the one request `server` got.
    std::vector<std::string> sent(const ScriptedHttpServer& server, const std::string& name) {
        std::vector<std::string> values;
        const auto requests = server.requests();
        EXPECT_EQ(requests.size(), 1u);
        // EXPECT_EQ lets the function go on, and ASSERT_EQ cannot be used where a value is
        // returned, so this guard keeps `requests[0]` from being read on an empty list.
        if (requests.empty()) return values;
        const auto boundary = cloud_test::boundary_of(requests[0].header("content-type"));
        for (const auto& [field, value] :
             cloud_test::text_fields(cloud_test::read_multipart(requests[0].body, boundary))) {
            // A field name may occur more than once, so all its values are kept in the order sent.
            if (field == name) values.push_back(value);
        }
        return values;
    }

    // The cloud engines take only its Env.
    ModelStore& store() {
        // Made on first use and then shared within a test; gtest builds a new fixture for the next
        // one.
        if (!store_) store_ = ModelStore::make(temp.path() / "models", env);
        return *store_;
    }
    std::shared_ptr<ModelStore> store_;
};

TEST_F(EngineChoice, TheCloudSettingsMakeTheirEngineWithTheKeyAndTheTerms) {
    // The reply depends on the path, so "hello" proves that the request reached the OpenAI
    // address; "hallo" would mean the other one.
    ScriptedHttpServer server([](const ScriptedHttpServer::Received& request) {
        return request.target == "/v1/speech-to-text" ? ScriptedHttpServer::reply(200, R"({"text":"hallo"})")
                                                      : ScriptedHttpServer::reply(200, R"({"text":"hello"})");
    });
    services.openai_url = server.url("/v1/audio/transcriptions");
    services.elevenlabs_url = server.url("/v1/speech-to-text");
    const std::vector<std::string> extra = {"Extra"};
    const std::vector<std::string> terms = {"Term"};

    auto openai =
        run(engine_for_setting(TranscriptionEngineSetting::OpenAi, "k", extra, terms, store(), {}, services));
    ASSERT_TRUE(openai) << openai.error().message();
    auto heard = run((*openai)->transcribe_with_progress(spoken(), {}, Progress{}));
    ASSERT_TRUE(heard) << heard.error().message();
    ASSERT_EQ(heard->segments.size(), 1u);
    EXPECT_EQ(heard->segments[0].text, "hello");
    // The terms go out before the extras, although the call takes the extras first.
    EXPECT_EQ(sent(server, "keywords[]"), (std::vector<std::string>{"Term", "Extra"}));
}

TEST_F(EngineChoice, ElevenLabsGetsOnlyTheTermsAndAMissingKeyShowsWhenUsed) {
    ScriptedHttpServer server([](const ScriptedHttpServer::Received&) {
        return ScriptedHttpServer::reply(200, R"({"text":"hallo"})");
    });
    services.elevenlabs_url = server.url("/v1/speech-to-text");
    auto eleven = run(engine_for_setting(TranscriptionEngineSetting::ElevenLabs, "k", {"Extra"}, {"Term"},
                                         store(), {}, services));
    ASSERT_TRUE(eleven) << eleven.error().message();
    auto heard = run((*eleven)->transcribe_with_progress(spoken(), {}, Progress{}));
    ASSERT_TRUE(heard) << heard.error().message();
    EXPECT_EQ(sent(server, "keyterms"), std::vector<std::string>{"Term"});

    for (const auto setting : {TranscriptionEngineSetting::ElevenLabs, TranscriptionEngineSetting::OpenAi}) {
        auto keyless = run(engine_for_setting(setting, std::nullopt, {}, {}, store(), {}, services));
        ASSERT_TRUE(keyless);
        auto refused = run((*keyless)->transcribe_with_progress(spoken(), {}, Progress{}));
        ASSERT_FALSE(refused);
        // Each service has its own error kind for a missing key, so the expected kind follows the
        // setting.
        EXPECT_EQ(refused.error().kind(), setting == TranscriptionEngineSetting::OpenAi
                                              ? AsrError::Kind::OpenAiMissingApiKey
                                              : AsrError::Kind::ElevenLabsMissingApiKey);
    }
    // The one request is from the run with a key above, so the keyless ElevenLabs run sent
    // nothing.
    EXPECT_EQ(server.request_count(), 1);
}

}  // namespace
}  // namespace norv
