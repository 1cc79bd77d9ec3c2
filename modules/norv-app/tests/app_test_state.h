// A whole AppState for a test: a meeting database in a temporary folder, a
// runtime, and recording stand-ins for the windows, the desktop, the suite
// and webhooks.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "brund-support/runtime.h"
#include "brund-test/runtime.h"
#include "brund-test/temp_dir.h"
#include "norv-app/state/app_state.h"
#include "norv-app/state/speech_services.h"
#include "norv-app/state/suite_store.h"
#include "norv-storage/open.h"

namespace norv::test {

struct AppTestOptions {
    std::size_t io_threads = 2;
    std::size_t blocking_threads = 2;
    bool with_suite = true;
    brund::Env env = brund::Env::for_test();
    AiServices ai{};
    std::shared_ptr<const SpeechServices> speech{};
    SessionBackends sessions{};
    AppSettings settings = default_test_settings();
    std::shared_ptr<CalendarFeedStatuses> calendar_feeds{};
    // Empty: the events go to `events` below.
    std::shared_ptr<EventSink> sink{};
    // The state gets a read-only handle, so every write of the code under
    // test fails; the test writes through writer().
    bool read_only_database = false;
    // The state's suite container: a folder of the test's (created).
    bool with_suite_container = false;
    // The real suite publisher over that container (implies it) in place
    // of the recording one.
    bool with_suite_store = false;
    RunVariant run_variant = RunVariant::Normal;
    // Empty: the state keeps its secrets in `secrets` below.
    std::shared_ptr<SecretStore> secret_store{};
    // Where apply_settings saves; none: settings live in memory.
    std::shared_ptr<SettingsStore> settings_store{};
    // The maker's services; none: the build's.
    std::optional<MakerEndpoints> maker{};
    // Made over the test's database; none: the state records events in `webhooks`.
    std::function<std::shared_ptr<WebhookSink>(const Database&, const std::shared_ptr<SecretStore>&,
                                               const asio::any_io_executor&)>
        webhook_sink{};

    static AppSettings default_test_settings() {
        AppSettings settings;
        settings.has_completed_onboarding = true;
        return settings;
    }
};

class AppTestState {
public:
    explicit AppTestState(AppTestOptions options = {}) {
        runtime = brund::test::start_runtime(options.io_threads, options.blocking_threads);
        auto opened = open_database_with_backups((dir.path() / "norv.sqlite").string());
        if (!opened) throw std::runtime_error("database: " + opened.error().message());
        events = std::make_shared<RecordedEvents>();
        desktop = std::make_shared<RecordingDesktop>();
        secrets = std::make_shared<MemorySecretStore>();
        webhooks = std::make_shared<RecordingWebhooks>();
        AppStateOptions state_options;
        state_options.executor = runtime->executor();
        state_options.folders = AppFolders{dir.path() / "data", dir.path() / "config"};
        std::filesystem::create_directories(state_options.folders.recordings_dir());
        state_options.events = options.sink ? options.sink : events;
        state_options.desktop = desktop;
        state_options.secrets = options.secret_store ? options.secret_store : secrets;
        if (options.with_suite && !options.with_suite_store) {
            suite = std::make_shared<RecordingSuitePublisher>();
            state_options.suite = suite;
        }
        if (options.with_suite_container || options.with_suite_store) {
            std::filesystem::create_directories(dir.path() / "suite");
            state_options.suite_container = dir.path() / "suite";
        }
        if (options.with_suite_store)
            state_options.suite = make_suite_publisher(options.env, dir.path() / "suite");
        state_options.webhooks = webhooks;
        if (options.webhook_sink)
            state_options.webhooks = options.webhook_sink(*opened, secrets, runtime->executor());
        state_options.settings = options.settings;
        state_options.run_variant = options.run_variant;
        state_options.ai = options.ai;
        state_options.speech = options.speech;
        state_options.sessions = options.sessions;
        state_options.calendar_feeds = options.calendar_feeds;
        state_options.settings_store = options.settings_store;
        state_options.maker = options.maker;
        if (options.read_only_database) {
            auto read_only = open_database_read_only((dir.path() / "norv.sqlite").string());
            if (!read_only) throw std::runtime_error("database: " + read_only.error().message());
            writable_ = std::move(*opened);
            state = std::make_shared<AppState>(options.env, std::move(*read_only), std::move(state_options));
        } else {
            state = std::make_shared<AppState>(options.env, std::move(*opened), std::move(state_options));
        }
    }
    ~AppTestState() {
        state.reset();
        runtime->shutdown();
        wait_for_integrity_checks(std::chrono::seconds(10));
    }

    brund::test::TempDir dir;
    std::unique_ptr<brund::Runtime> runtime;
    std::shared_ptr<RecordedEvents> events;
    std::shared_ptr<RecordingDesktop> desktop;
    std::shared_ptr<MemorySecretStore> secrets;
    std::shared_ptr<RecordingSuitePublisher> suite;
    std::shared_ptr<RecordingWebhooks> webhooks;
    std::shared_ptr<AppState> state;

    const Database& writer() const { return writable_ ? *writable_ : state->db; }

private:
    std::optional<Database> writable_;
};

}  // namespace norv::test
