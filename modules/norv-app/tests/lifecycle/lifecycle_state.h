// A whole AppState for the lifecycle tests: a meeting database and the
// folders in a temporary folder, a small runtime, a chosen run variant and
// optionally a settings file.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "brund-support/runtime.h"
#include "brund-test/runtime.h"
#include "brund-test/temp_dir.h"
#include "norv-app/state/app_state.h"
#include "norv-storage/open.h"

namespace norv::test {

struct LifecycleStateOptions {
    brund::Env env = brund::Env::for_test();
    RunVariant run_variant = RunVariant::Normal;
    bool with_settings_file = false;
    // Empty: a "config" folder of its own.
    std::filesystem::path config_dir;
};

class LifecycleState {
public:
    explicit LifecycleState(LifecycleStateOptions options = {}) {
        runtime = brund::test::start_runtime(1, 1);
        auto opened = open_database_with_backups((dir.path() / "norv.sqlite").string());
        if (!opened) throw std::runtime_error("database: " + opened.error().message());
        AppStateOptions state_options;
        state_options.executor = runtime->executor();
        state_options.folders = AppFolders{
            dir.path() / "data", options.config_dir.empty() ? dir.path() / "config" : options.config_dir};
        state_options.run_variant = options.run_variant;
        if (options.with_settings_file) {
            state_options.settings_store = std::make_shared<SettingsStore>(
                options.env, state_options.folders.config_dir / "settings.json");
        }
        state = std::make_shared<AppState>(options.env, std::move(*opened), std::move(state_options));
    }
    ~LifecycleState() {
        state.reset();
        runtime->shutdown();
        wait_for_integrity_checks(std::chrono::seconds(10));
    }

    brund::test::TempDir dir;
    std::unique_ptr<brund::Runtime> runtime;
    std::shared_ptr<AppState> state;
};

}  // namespace norv::test
