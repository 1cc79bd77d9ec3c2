// The model section's commands: the local model list, installs against a
// loopback model server into the real folder layout (with the runtime
// served by a stand-in registered in that folder), cancels, removals, the
// storage report and the guard that keeps models while they may be in use.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "../../../../suite/brund-ai/tests/integration/stand_in_runtime.h"
#include "brund-ai/local_connection.h"
#include "brund-ai/local_model_store.h"
#include "brund-ai/runtime_install.h"
#include "brund-support/lock_file.h"
#include "brund-test/loopback_http_server.h"
#include "brund-test/temp_dir.h"
#include "dispatch_fixture.h"
#include "norv-ai/backend_selection.h"
#include "norv-app/commands/local_models.h"
#include "norv-app/state/app_state.h"
#include "norv-asr/model_catalog.h"

namespace norv {
namespace {

namespace fs = std::filesystem;
namespace ai = brund::ai;
using brund::test::LoopbackHttpServer;
using brund::test::write_file;
using test::error_of;
using test::json;
using namespace std::chrono_literals;

// Tests the model commands at two levels: the LocalModelList tests call the list function on a
// bare folder, and the ModelCommands tests go through the dispatcher with services set up by
// use_host. TestCatalog makes four small models with true digests, whose bytes the fixture's
// server delivers. Install tests that get past the argument checks first call serve_runtime_here,
// so that a living runtime is registered in the folder. Removal and report tests write the files
// themselves. The derived fixtures change environment variables only.
constexpr std::uint64_t gib = 1024ull * 1024 * 1024;
// The removal of a built-in model and that of a speech model must answer this same text.
const std::string guard_text = "Models can be removed once the recording or processing has finished.";
// The request id install uses by default; the cancellation key the tests look up is built from it.
const std::string uuid = "0f8fad5b-d9cb-469f-a165-70867728950e";

// The four catalogue ids with small files of the test's own.
struct TestCatalog {
    // The three arrays run in step: index i stands for the same model in each.
    std::array<std::string, 4> contents;
    std::array<std::string, 4> digests;
    std::array<ai::LocalModel, 4> models;

    TestCatalog() {
        const std::array<std::string_view, 4> ids = {"qwen3-embedding-0.6b-q8", "qwen3.5-2b-q4",
                                                     "qwen3.5-4b-q4", "qwen3.5-9b-q4"};
        const std::array<std::string_view, 4> files = {"embed.gguf", "small.gguf", "medium.gguf",
                                                       "large.gguf"};
        for (std::size_t i = 0; i < 4; ++i) {
            // The lengths are 120000, 121000, 122000 and 123000 bytes, so no two models share a
            // size or a content, and one taken for another would be noticed.
            contents[i] = brund::test::random_bytes(120'000 + 1000 * i, static_cast<unsigned>(i + 1));
            // The digest function reads a file, so the content passes through a scratch folder
            // that belongs to this turn of the loop.
            const brund::test::TempDir scratch;
            write_file(scratch / "content", contents[i]);
            digests[i] = *ai::sha256_file_hex_blocking(scratch / "content");
            // The id serves as the label too. Size and digest are those of the real content, since
            // an install is checked against them.
            models[i] = ai::LocalModel{ids[i],   ids[i],     "org/tiny-GGUF", "0123abcd",
                                       files[i], digests[i], "MIT",           contents[i].size()};
        }
    }
    // The reference points into this catalogue and is good only as long as the catalogue lives. An
    // unknown id throws, so a typing mistake in a test shows at once.
    const ai::LocalModel& by_id(std::string_view id) const {
        for (const auto& model : models)
            if (model.id == id) return model;
        throw std::logic_error("no such model");
    }
    // Finds the index through the models and returns a copy, which a test may change freely.
    std::string content_of(std::string_view id) const {
        for (std::size_t i = 0; i < 4; ++i)
            if (models[i].id == id) return contents[i];
        throw std::logic_error("no such model");
    }
};

std::string route_of(const ai::LocalModel& model) {
    // The repository and the 0123abcd part repeat the values given to the models in TestCatalog.
    // They must change together, or the server has nothing at the address the download asks for.
    return "/org/tiny-GGUF/resolve/0123abcd/" + std::string(model.file_name);
}

TEST(LocalModelList, TheLargeModelNeedsTheMemoryOrAPartialDownload) {
    const TestCatalog catalog;
    struct Case {
        const char* name;
        std::optional<std::uint64_t> memory;
        std::uint64_t large_partial;  // bytes of the large model's partial file; 0: none
        std::vector<std::string> ids;
        std::uint64_t large_downloaded;
    };
    // The list does not keep the catalogue's order: the embedding model is first there and last
    // here.
    const std::vector<std::string> small = {"qwen3.5-2b-q4", "qwen3.5-4b-q4", "qwen3-embedding-0.6b-q8"};
    const std::vector<std::string> all = {"qwen3.5-2b-q4", "qwen3.5-4b-q4", "qwen3.5-9b-q4",
                                          "qwen3-embedding-0.6b-q8"};
    // The limit is inclusive: 16 GiB shows the large model and one byte less hides it. Unknown
    // memory counts as too little. A partial download, even of a single byte, shows the model
    // whatever the memory, so that a download once begun stays in view.
    const Case cases[] = {
        {"8 GiB, nothing on disk", 8 * gib, 0, small, 0},
        {"8 GiB with a partial download", 8 * gib, 5000, all, 5000},
        {"exactly 16 GiB", 16 * gib, 0, all, 0},
        {"one byte short of 16 GiB", 16 * gib - 1, 0, small, 0},
        {"unknown memory", std::nullopt, 0, small, 0},
        {"unknown memory with a partial download", std::nullopt, 1, all, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, or the partial file of one would show the large model in the
        // next.
        const brund::test::TempDir root;
        const auto& large = catalog.by_id("qwen3.5-9b-q4");
        if (c.large_partial > 0) {
            write_file(ai::local_model_sibling(root.path(), large, "part"),
                       std::string(c.large_partial, 'x'));
        }
        const auto list = local_ai_model_list(root.path(), catalog.models, c.memory);
        std::vector<std::string> ids;
        for (const auto& item : list) ids.push_back(item.id);
        // Compares the order along with the ids.
        EXPECT_EQ(ids, c.ids);
        for (const auto& item : list) {
            EXPECT_FALSE(item.installed) << item.id;
            EXPECT_EQ(item.embedding, item.id == "qwen3-embedding-0.6b-q8") << item.id;
            EXPECT_EQ(item.bytes, catalog.by_id(item.id).size_bytes) << item.id;
            if (item.id == "qwen3.5-9b-q4") {
                EXPECT_EQ(item.downloaded_bytes, c.large_downloaded);
            }
        }
    }
}

TEST(LocalModelList, DownloadedBytesComeFromTheFileOrItsPartialDownload) {
    const TestCatalog catalog;
    const auto& model = catalog.by_id("qwen3.5-2b-q4");
    const std::uint64_t size = model.size_bytes;
    struct Case {
        const char* name;
        std::optional<std::uint64_t> file;  // the model file's length
        std::optional<std::uint64_t> part;  // the partial file's length
        std::uint64_t downloaded;
        bool installed;
    };
    // This model has 121000 bytes. A file of 120999 counts for nothing: alone it gives 0, and
    // beside a partial file of 300 it gives 300. A partial file of 121050 is capped at 121000 and
    // still does not count as installed. A complete file wins over a stale partial one.
    const Case cases[] = {
        {"installed", size, std::nullopt, size, true},
        {"installed beside a stale partial file", size, 10, size, true},
        {"one byte short, no partial file", size - 1, std::nullopt, 0, false},
        {"one byte short beside a partial file", size - 1, 300, 300, false},
        {"a partial file larger than the model", std::nullopt, size + 50, size, false},
        {"nothing", std::nullopt, std::nullopt, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const brund::test::TempDir root;
        if (c.file) write_file(ai::local_model_path(root.path(), model), std::string(*c.file, 'm'));
        if (c.part)
            write_file(ai::local_model_sibling(root.path(), model, "part"), std::string(*c.part, 'p'));
        // 8 GiB leaves out the large model, which does not matter here: the tested one comes first
        // either way.
        const auto list = local_ai_model_list(root.path(), catalog.models, 8 * gib);
        ASSERT_EQ(list.at(0).id, "qwen3.5-2b-q4");
        EXPECT_EQ(list.at(0).downloaded_bytes, c.downloaded);
        EXPECT_EQ(list.at(0).installed, c.installed);
    }
}

// Made before the state, whose Env names it.
struct AiFolder {
    brund::test::TempDir ai_dir_;
};

// The order of the bases matters: AiFolder comes first, so its folder exists when options_for
// writes the path into the environment for Dispatch. The members further down are constructed
// after both bases and cannot be used there.
class ModelCommands : public AiFolder, public test::Dispatch {
protected:
    explicit ModelCommands(brund::Env::Variables variables = {})
        : test::Dispatch(options_for(ai_dir_, std::move(variables))) {
        // The location has to be complete before use_host runs at the end, because the services
        // get a copy of it.
        location_.root = ai_dir_.path();
        location_.runtime_program = programs_ / "runtime";
        location_.engine_program = programs_ / "engine";
        location_.client_name = "norv";
        // Present, as delivered programs are; the stand-in registered in the
        // folder is found first, so neither is started.
        write_file(location_.runtime_program, "#!/bin/sh\nexit 1\n");
        fs::permissions(location_.runtime_program, fs::perms::owner_all);
        write_file(location_.engine_program, "engine");
        // Each model is served with its right content from the start; a test that wants another
        // body serves the same route again.
        for (const auto& model : catalog_.models)
            server_.serve_bytes(route_of(model), catalog_.content_of(model.id));
        use_host();
    }

    // Static, as it runs before the object exists. emplace adds the folder only if the caller did
    // not pass BRUND_AI_DIR already.
    static test::AppTestOptions options_for(const brund::test::TempDir& ai_dir,
                                            brund::Env::Variables variables) {
        test::AppTestOptions options;
        variables.emplace("BRUND_AI_DIR", ai_dir.path().string());
        options.env = brund::Env::for_test(std::move(variables));
        return options;
    }

    // The services with the test's catalogue, runtime location and server.
    void use_host(std::function<void(AppServicesHost&)> change = {}) {
        AppServicesHost host;
        host.local_models.catalog = catalog_.models;
        // Captured by value: a later change to location_ reaches the services only through another
        // call of use_host.
        host.local_models.locate_runtime = [location = location_](const brund::Env&) { return location; };
        // Sends the downloads to the test's own server; the model's route is appended to this
        // address.
        host.local_models.downloads.hub = server_.url("");
        // These limits are short so that a test whose runtime or lock does not come ends after
        // seconds.
        host.local_models.downloads.lock_limit = 5s;
        host.local_models.timings.probe = 500ms;
        host.local_models.timings.start_wait = 2s;
        host.local_models.timings.startup_lock = 2s;
        host.local_models.timings.poll = 20ms;
        // Runs last, so a test can override any of the settings above.
        if (change) change(host);
        // Replaces the services as a whole; settings made through an earlier call are not carried
        // over.
        services.services = std::make_shared<AppServices>(std::move(host));
    }

    // The stand-in serves as the folder's living runtime: this process holds
    // runtime.oslock and registers it.
    void serve_runtime_here() {
        fs::create_directories(ai::runtime_dir(location_.root));
        // The lock comes before the registration, so that runtime.json does not name a process
        // that holds no lock.
        auto lock = brund::LockFile::try_acquire(ai::runtime_dir(location_.root) / "runtime.oslock",
                                                 {brund::FileAccess::OwnerOnly});
        // Two things are checked: that the attempt itself worked and that it gave a lock. A
        // failure here leaves only this function; the calling test runs on.
        ASSERT_TRUE(lock && *lock);
        // Moved into the fixture, because a local lock would end with this function while the test
        // still needs it.
        life_ = std::move(**lock);
        // The registration names this process, the one that holds the lock.
        write_file(ai::runtime_dir(location_.root) / "runtime.json",
                   runtime_.registration_json(static_cast<std::uint32_t>(::getpid())));
    }

    // Returns the call without waiting for its end, so a test can act while the download runs;
    // answer() then gives the result.
    test::Call install(std::string_view model_id, std::string_view request_id = uuid) {
        return call(
            "install_local_ai_model",
            json(fmt::format(R"({{"modelId":"{}","requestId":"{}"}})", model_id, request_id).c_str()));
    }
    fs::path model_file(std::string_view id) const {
        return ai::local_model_path(ai_dir_.path(), catalog_.by_id(id));
    }
    fs::path part_file(std::string_view id) const {
        return ai::local_model_sibling(ai_dir_.path(), catalog_.by_id(id), "part");
    }
    void set_recording(RecordingState recording, std::optional<std::int64_t> processing = std::nullopt) {
        // Both fields change under one lock, so no reader sees a new recording state with an old
        // meeting. Leaving out the second argument clears the processing meeting.
        auto status = app.state->lock_status();
        status->recording.state = recording;
        status->processing_meeting_id = processing;
    }

    brund::test::TempDir programs_;
    TestCatalog catalog_;
    LoopbackHttpServer server_;
    ai::LocalRuntimeLocation location_;
    // Gives a default Answer to whatever is asked: the installs need a runtime that is alive, not
    // one that generates text.
    ai::test::StandInRuntime runtime_{
        [](const brund::json::Value&) { return ai::test::StandInRuntime::Answer{}; }};
    std::optional<brund::LockFile> life_;
};

TEST_F(ModelCommands, TheListAnswersTheItemsInItsOwnKeyOrder) {
    write_file(model_file("qwen3.5-2b-q4"), catalog_.content_of("qwen3.5-2b-q4"));
    // The raw text is taken here, because the order of the keys is what the test is about and a
    // parsed value need not keep it.
    auto answered = call("get_local_ai_models").answer();
    ASSERT_TRUE(answered) << answered.error();
    // Argument {0} is used twice: for an installed model the downloaded bytes equal its size.
    const std::string installed = fmt::format(
        R"({{"embedding":false,"id":"qwen3.5-2b-q4","label":"qwen3.5-2b-q4","bytes":{0},"downloadedBytes":{0},"installed":true}})",
        catalog_.by_id("qwen3.5-2b-q4").size_bytes);
    // The comma at the end shows that further items follow the installed one.
    EXPECT_TRUE(answered->starts_with("[" + installed + ",")) << *answered;
}

TEST_F(ModelCommands, AnInstallDownloadsIntoTheModelFolderAndLeavesNoRegistryEntry) {
    serve_runtime_here();
    auto answered = install("qwen3.5-2b-q4").answer();
    ASSERT_TRUE(answered) << answered.error();
    EXPECT_EQ(*answered, "null");
    EXPECT_EQ(brund::test::read_file(model_file("qwen3.5-2b-q4")), catalog_.content_of("qwen3.5-2b-q4"));
    // The partial file must be gone too; left behind, it would lie beside the finished model as a
    // stale download.
    EXPECT_FALSE(fs::exists(part_file("qwen3.5-2b-q4")));
    // The cancellation entry lasts only as long as the download, otherwise the second install
    // below would be refused as already running.
    EXPECT_FALSE(app.state->cancellations.contains(local_model_cancel_key(uuid)));
    // The same request id is taken again once the first install ended.
    EXPECT_TRUE(install("qwen3.5-2b-q4").answer());
}

TEST_F(ModelCommands, AnInstallResumesAPartialDownload) {
    serve_runtime_here();
    const std::string content = catalog_.content_of("qwen3.5-4b-q4");
    // These are the true first 40000 of 122000 bytes, so the joined file can still match the
    // digest.
    write_file(part_file("qwen3.5-4b-q4"), content.substr(0, 40'000));
    ASSERT_TRUE(install("qwen3.5-4b-q4").answer());
    EXPECT_EQ(brund::test::read_file(model_file("qwen3.5-4b-q4")), content);
    // Asserted, since front() on an empty list is undefined.
    ASSERT_EQ(server_.requests().size(), 1u);
    // The open range asks for the remaining 82000 bytes; a download begun anew would fetch all
    // 122000 again.
    EXPECT_EQ(server_.requests().front().range, "bytes=40000-");
}

TEST_F(ModelCommands, AWrongDownloadNeverLeavesAFileThatLooksInstalled) {
    serve_runtime_here();
    struct Case {
        const char* name;
        std::string body;
    };
    const std::string right = catalog_.content_of("qwen3.5-2b-q4");
    std::string flipped = right;
    // An exclusive or with a value other than zero is sure to change the byte, and the length
    // stays the same, so only the digest can tell this body from the right one.
    flipped[1000] = static_cast<char>(flipped[1000] ^ 0x5a);
    const Case cases[] = {
        {"wrong digest", flipped},
        {"too short", right.substr(0, right.size() - 1)},
        {"too long", right + "tail"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Takes the place of the right body that the constructor put on this route.
        server_.serve_bytes(route_of(catalog_.by_id("qwen3.5-2b-q4")), c.body);
        EXPECT_FALSE(install("qwen3.5-2b-q4").answer());
        EXPECT_FALSE(fs::exists(model_file("qwen3.5-2b-q4")));
        // The list is asked as well, because it judges by what lies on disk, which is what the
        // user would see.
        const auto listed = local_ai_model_list(ai_dir_.path(), catalog_.models, 8 * gib);
        EXPECT_FALSE(listed.at(0).installed);
        // A failed install must give its request id back just as a successful one does; the next
        // case uses the same id.
        EXPECT_FALSE(app.state->cancellations.contains(local_model_cancel_key(uuid)));
    }
}

TEST_F(ModelCommands, ACancelMidwayAnswersCancelledAndKeepsThePartialDownload) {
    serve_runtime_here();
    const auto& model = catalog_.by_id("qwen3.5-9b-q4");
    // 123000 bytes in pieces of 2000 make 62 pieces; at 50 ms each the transfer takes about three
    // seconds, long enough for the cancel to fall into it.
    server_.serve(route_of(model),
                  LoopbackHttpServer::Route{
                      .body = catalog_.content_of(model.id), .piece_delay = 50ms, .piece_size = 2000});
    auto running = install(model.id);
    // Waits for the first bytes on disk, so the cancel meets a running transfer and there is a
    // partial file to keep.
    ASSERT_TRUE(brund::test::wait_until([&] {
        std::error_code ec;
        return fs::exists(part_file(model.id), ec) && fs::file_size(part_file(model.id), ec) > 0;
    }));
    // A second install under the same request id leaves the first alone.
    EXPECT_EQ(error_of(install(model.id).answer()), "This download request is already running.");
    ASSERT_TRUE(call("cancel_local_ai_download", json(fmt::format(R"({{"requestId":"{}"}})", uuid).c_str()))
                    .answer());
    // The cancel call only gives the signal; the install itself ends with this answer.
    EXPECT_EQ(error_of(running.answer()), "Cancelled.");
    EXPECT_FALSE(app.state->cancellations.contains(local_model_cancel_key(uuid)));
    EXPECT_FALSE(fs::exists(model_file(model.id)));
    EXPECT_TRUE(fs::exists(part_file(model.id)));
    // Shorter than the model, so the transfer was really cut off and had not just finished.
    EXPECT_LT(fs::file_size(part_file(model.id)), model.size_bytes);
}

TEST_F(ModelCommands, InstallsAreRefusedBeforeAnythingIsRegisteredOrFetched) {
    struct Case {
        const char* name;
        std::string request_id;
        const char* model;
        std::string refusal;
    };
    // An empty refusal means that any error will do. The second id has one character too many and
    // must not be accepted for its valid beginning.
    const Case cases[] = {
        {"not a uuid", "abc", "qwen3.5-2b-q4", "Invalid download request id."},
        {"a uuid with a stray character", uuid + "0", "qwen3.5-2b-q4", "Invalid download request id."},
        {"an unknown model", uuid, "qwen9", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto answered = install(c.model, c.request_id).answer();
        ASSERT_FALSE(answered);
        if (!c.refusal.empty()) {
            EXPECT_EQ(answered.error(), c.refusal);
        }
    }
    // No runtime is registered in this test, and no request reached the server: the arguments are
    // judged first.
    EXPECT_EQ(server_.total_requests(), 0);
}

TEST_F(ModelCommands, EveryUuidFormIsAcceptedAsARequestId) {
    serve_runtime_here();
    // Braced, without hyphens and as a URN: three spellings of the same uuid. The first install
    // downloads the model, and the later ones find it in place.
    for (const std::string& id :
         {"{" + uuid + "}", std::string("0f8fad5bd9cb469fa16570867728950e"), "urn:uuid:" + uuid}) {
        SCOPED_TRACE(id);
        EXPECT_TRUE(install("qwen3.5-2b-q4", id).answer());
    }
}

TEST_F(ModelCommands, AnUnknownCancelAnswersNull) {
    // Not even a uuid, yet no error: a cancel may arrive after its download has ended, and then
    // there is nothing to do.
    auto answered = call("cancel_local_ai_download", json(R"({"requestId":"nobody"})")).answer();
    ASSERT_TRUE(answered);
    EXPECT_EQ(*answered, "null");
}

TEST_F(ModelCommands, ABuiltInModelIsRemovedWithItsPartialFileAndEmptyFolder) {
    write_file(model_file("qwen3.5-2b-q4"), catalog_.content_of("qwen3.5-2b-q4"));
    write_file(part_file("qwen3.5-2b-q4"), "partial");
    auto removed = call("delete_local_ai_model", json(R"({"modelId":"qwen3.5-2b-q4"})")).answer();
    ASSERT_TRUE(removed) << removed.error();
    // Both files lie in this folder, so its absence proves that both were removed.
    EXPECT_FALSE(fs::exists(model_file("qwen3.5-2b-q4").parent_path()));
    // Never downloaded, but an empty digest folder is there: it goes too.
    fs::create_directories(model_file("qwen3.5-4b-q4").parent_path());
    // Removing a model that was never downloaded is no error either.
    auto never = call("delete_local_ai_model", json(R"({"modelId":"qwen3.5-4b-q4"})")).answer();
    ASSERT_TRUE(never) << never.error();
    EXPECT_EQ(*never, "null");
    EXPECT_FALSE(fs::exists(model_file("qwen3.5-4b-q4").parent_path()));
}

TEST_F(ModelCommands, SingleModelRemovalsWaitForTheRecordingAndProcessing) {
    write_file(model_file("qwen3.5-2b-q4"), catalog_.content_of("qwen3.5-2b-q4"));
    const ModelFolders folders(app.state->models_dir);
    // The marker puts something into the folder, so that a removal in spite of the guard would be
    // noticed.
    const fs::path vad = folders.model_dir_path(ModelId::SileroVad) / "marker";
    write_file(vad, "x");
    struct Case {
        const char* name;
        RecordingState recording;
        std::optional<std::int64_t> processing;
    };
    // In the last case nothing is being recorded, but a meeting is still being processed, and that
    // alone must hold the models back.
    for (const Case& c : {Case{"recording", RecordingState::Recording, std::nullopt},
                          Case{"stopping", RecordingState::Stopping, std::nullopt},
                          Case{"processing", RecordingState::Idle, 12}}) {
        SCOPED_TRACE(c.name);
        set_recording(c.recording, c.processing);
        EXPECT_EQ(error_of(call("delete_local_ai_model", json(R"({"modelId":"qwen3.5-2b-q4"})")).answer()),
                  guard_text);
        EXPECT_EQ(error_of(call("delete_speech_model", json(R"({"id":"sileroVad"})")).answer()), guard_text);
        EXPECT_TRUE(fs::exists(model_file("qwen3.5-2b-q4")));
        EXPECT_TRUE(fs::exists(vad));
    }
    // Clears the processing meeting as well; with the 12 of the last case still set, the removal
    // would be refused.
    set_recording(RecordingState::Idle);
    // Counted beforehand, so that the check below sees only the snapshot of this removal.
    const auto snapshots = app.events->count("norv://snapshot");
    ASSERT_TRUE(call("delete_speech_model", json(R"({"id":"sileroVad"})")).answer());
    EXPECT_FALSE(fs::exists(vad.parent_path()));
    EXPECT_EQ(app.events->count("norv://snapshot"), snapshots + 1);
}

TEST_F(ModelCommands, RemovingAllSpeechModelsTakesTheLeftoversAndKeepsTheLanguageModels) {
    const ModelFolders folders(app.state->models_dir);
    // Three kinds of content under the models folder: a current model, the folder of the older
    // streaming model and an unfinished download.
    write_file(folders.model_dir_path(ModelId::ParakeetTdtV3) / "encoder.onnx", "x");
    write_file(app.state->models_dir / std::string(legacy_streaming_folder_name) / "old.onnx", "x");
    write_file(app.state->models_dir / std::string(partial_folder_name) / "whisper" / "half", "x");
    write_file(model_file("qwen3.5-2b-q4"), catalog_.content_of("qwen3.5-2b-q4"));
    // No guard here: a running recording does not keep them.
    set_recording(RecordingState::Recording);
    auto answered = call("delete_downloaded_models").answer();
    ASSERT_TRUE(answered) << answered.error();
    EXPECT_FALSE(fs::exists(folders.model_dir_path(ModelId::ParakeetTdtV3)));
    EXPECT_FALSE(fs::exists(app.state->models_dir / std::string(legacy_streaming_folder_name)));
    EXPECT_FALSE(fs::exists(app.state->models_dir / std::string(partial_folder_name)));
    // The language models lie in the AI folder, not in the speech models folder, and must outlast
    // this command.
    EXPECT_TRUE(fs::exists(model_file("qwen3.5-2b-q4")));
}

TEST_F(ModelCommands, TheStorageReportCountsRegularFilesAndTheBuiltInDownloads) {
    const ModelFolders folders(app.state->models_dir);
    write_file(folders.model_dir_path(ModelId::SileroVad) / "silero_vad.onnx", std::string(1000, 'v'));
    write_file(app.state->models_dir / std::string(partial_folder_name) / "part", std::string(24, 'p'));
    // The link leads to the 1000-byte file; if it were followed, those bytes would be counted
    // twice.
    fs::create_symlink(folders.model_dir_path(ModelId::SileroVad) / "silero_vad.onnx",
                       app.state->models_dir / "link");
    write_file(part_file("qwen3.5-4b-q4"), std::string(700, 'p'));
    auto report = value_of("model_storage");
    // 1000 bytes of the model and 24 of the unfinished download make 1024; the link adds nothing.
    EXPECT_EQ(report["speechBytes"].get<std::uint64_t>(), 1024u);
    // Partial downloads count too: no finished built-in model is there, only these 700 bytes.
    EXPECT_EQ(report["builtinBytes"].get<std::uint64_t>(), 700u);
    EXPECT_EQ(report["speechFolder"].get<std::string>(), app.state->models_dir.string());
    // Speech models without files are listed as well, since only one of them has a folder here.
    ASSERT_EQ(report["speech"].size(), 6u);
    EXPECT_EQ(report["speech"][0]["id"].get<std::string>(), "parakeetTdtV3");
}

TEST_F(ModelCommands, AnUnreachableOllamaServerGivesAnEmptyListAndASnapshot) {
    AppSettings settings = app.state->current_settings();
    // A port nobody listens on: the test's own server is closed at once.
    auto closed = std::make_unique<LoopbackHttpServer>();
    settings.ollama_base_url = closed->url("");
    closed.reset();
    app.state->store_settings(settings);
    // Put in beforehand so that the test can tell a list that was cleared from one that was never
    // filled.
    app.state->lock_status()->available_ollama_models = {"stale"};
    const auto snapshots = app.events->count("norv://snapshot");
    auto answered = call("refresh_ollama_models").answer();
    ASSERT_TRUE(answered) << answered.error();
    // An unreachable server is answered with an empty list, not with an error.
    EXPECT_EQ(*answered, "[]");
    EXPECT_TRUE(app.state->lock_status()->available_ollama_models.empty());
    EXPECT_EQ(app.events->count("norv://snapshot"), snapshots + 1);
}

// Hermetic, with outside effects allowed all the same, so the test-build
// guard lets the install through to its own check of BRUND_HERMETIC.
class HermeticModelCommands : public ModelCommands {
protected:
    // The variable is set but empty, and being set is what has to count.
    HermeticModelCommands()
        : ModelCommands(
              {{"BRUND_HERMETIC", ""}, {"BRUND_ALLOW_HARDWARE", "1"}, {"BRUND_ALLOW_SYSTEM_EFFECTS", "1"}}) {}
};

TEST_F(HermeticModelCommands, AHermeticSessionDownloadsNothingEvenWithAnEmptyValue) {
    serve_runtime_here();
    EXPECT_EQ(error_of(install("qwen3.5-2b-q4").answer()),
              "Model downloads are disabled in this build or session.");
    // The refusal must come before the first request, even though a runtime and the right content
    // stand ready.
    EXPECT_EQ(server_.total_requests(), 0);
    EXPECT_FALSE(app.state->cancellations.contains(local_model_cancel_key(uuid)));
}

class ContainedModelCommands : public ModelCommands {
protected:
    // Without the two allowing variables the test-build guard answers first, hence another text
    // than in the hermetic case above.
    ContainedModelCommands() : ModelCommands({{"BRUND_HERMETIC", "1"}}) {}
};

TEST_F(ContainedModelCommands, AContainedRunRefusesTheDownloadAsATestBuild) {
    serve_runtime_here();
    EXPECT_EQ(error_of(install("qwen3.5-2b-q4").answer()),
              "Not available in this test build: it never changes external services, other apps or AI-client "
              "settings.");
    EXPECT_EQ(server_.total_requests(), 0);
}

TEST_F(ModelCommands, AnInvalidBackendAddressIsAnAnswerWithTheValidationText) {
    AppSettings settings = app.state->current_settings();
    settings.backend = AiBackendKind::OpenAiCompatible;
    settings.open_ai_compatible_base_url = "not an address";
    app.state->store_settings(settings);
    // The expected text comes from the validation itself, over the same settings, so the test ties
    // the command to it and not to a wording.
    const auto refused =
        norv::ai::validate_summary_backend(summary_backend_config(*app.state), app.state->env);
    // Asserted because the text is read through it below.
    ASSERT_TRUE(refused);
    // The call itself succeeds; the problem is told in its ok and message members, so that the
    // settings view can show it.
    auto answered = value_of("check_summary_backend");
    EXPECT_FALSE(answered["ok"].get<bool>());
    EXPECT_EQ(answered["message"].get<std::string>(), *refused);
}

}  // namespace
}  // namespace norv
