// A test state rebuilt around stand-in speech or AI services, keeping its
// database, folders and recording services.
#pragma once

#include <memory>

#include "app_test_state.h"
#include "norv-app/state/speech_services.h"

namespace norv::test {

inline void use_services(AppTestState& app, std::shared_ptr<const SpeechServices> speech,
                         AiServices ai = {}) {
    AppStateOptions options;
    options.executor = app.runtime->executor();
    options.folders = app.state->folders;
    options.settings = app.state->current_settings();
    options.events = app.events;
    options.desktop = app.desktop;
    options.secrets = app.secrets;
    options.suite = app.suite;
    options.webhooks = app.webhooks;
    options.speech = std::move(speech);
    options.ai = std::move(ai);
    app.state = std::make_shared<AppState>(app.state->env, app.state->db, std::move(options));
}

}  // namespace norv::test
