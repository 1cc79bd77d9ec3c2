// The model section of the settings: the built-in local language models
// (list, install with cancel, removal), the speech models (removal, the
// storage report), the summary backend check and the Ollama model list.
#include <fmt/format.h>
#include <sys/sysinfo.h>

#include <filesystem>
#include <system_error>
#include <utility>
#include <variant>

#include "brund-ai/error.h"
#include "brund-ai/local_connection.h"
#include "brund-ai/local_model_store.h"
#include "brund-json/json.h"
#include "brund-support/io_error.h"
#include "brund-support/text.h"
#include "brund-support/uuid.h"
#include "command_call.h"
#include "norv-ai/backend_checks.h"
#include "norv-ai/backend_selection.h"
#include "norv-app/commands/local_models.h"
#include "norv-app/processing/model_readiness.h"
#include "norv-app/processing/waiting_summaries.h"
#include "norv-app/state/app_state.h"
#include "norv-app/state/events.h"
#include "norv-app/state/localize.h"
#include "norv-app/state/test_build.h"
#include "norv-asr/asr_error.h"
#include "norv-asr/model_catalog.h"
#include "norv-asr/model_store.h"
#include "norv-core/command_results.h"

namespace norv {

namespace fs = std::filesystem;
using brund::ai::AiError;
using brund::ai::LocalModel;

// The kernel gives the memory as a count of units, so 4194304 units of 4096 bytes make 17179869184
// bytes. A failed call, an overflow and a total of zero all come back as no value, which keeps
// "unknown" apart from a real amount.
std::optional<std::uint64_t> total_memory_bytes() {
    struct sysinfo info {};
    if (::sysinfo(&info) != 0) return std::nullopt;
    std::uint64_t total = 0;
    if (__builtin_mul_overflow(static_cast<std::uint64_t>(info.totalram),
                               static_cast<std::uint64_t>(info.mem_unit), &total)) {
        return std::nullopt;
    }
    if (total == 0) return std::nullopt;
    return total;
}

// Puts the list together in a fixed order: the two smaller language models, the large one, then
// the embedding model. An id the catalogue lacks is skipped, and a catalogue entry that is none of
// these four is not listed.
std::vector<LocalAiModelInfo> local_ai_model_list(const fs::path& root, std::span<const LocalModel> catalog,
                                                  std::optional<std::uint64_t> total_memory) {
    // The pointer leads into the catalogue itself and is used only within this function.
    auto find = [&](std::string_view id) -> const LocalModel* {
        for (const auto& model : catalog) {
            if (model.id == id) return &model;
        }
        return nullptr;
    };
    std::vector<LocalAiModelInfo> list;
    // The downloaded bytes and the file check are separate facts: a partly fetched model can have
    // bytes on disk and still not count as installed.
    auto add = [&](const LocalModel& model, std::uint64_t downloaded) {
        list.push_back({model.id == brund::ai::local_embedding_model_id, std::string(model.id),
                        std::string(model.label), model.size_bytes, downloaded,
                        brund::ai::local_model_file_ok(root, model)});
    };
    for (std::string_view id : {"qwen3.5-2b-q4", "qwen3.5-4b-q4"}) {
        if (const auto* model = find(id)) add(*model, brund::ai::local_model_downloaded_bytes(root, *model));
    }
    if (const auto* large = find(large_local_model_id)) {
        const std::uint64_t downloaded = brund::ai::local_model_downloaded_bytes(root, *large);
        // Unknown memory counts as too little. The large model is listed all the same once some of
        // it is on disk, so that the user can still see and remove it on a machine below the
        // limit.
        const bool enough_memory = total_memory && *total_memory >= large_local_model_memory;
        if (enough_memory || downloaded > 0) add(*large, downloaded);
    }
    if (const auto* embedding = find(brund::ai::local_embedding_model_id)) {
        add(*embedding, brund::ai::local_model_downloaded_bytes(root, *embedding));
    }
    return list;
}

// Gives the refusal text while a recording runs or a meeting is being processed, and no value when
// models may be removed. Callers ask before they touch a file.
std::optional<std::string> model_removal_guard(const AppState& state) {
    bool busy = false;
    {
        // Both facts are read under one hold of the status lock, so they belong to the same
        // moment. The block ends that hold before the text is made.
        auto status = state.lock_status();
        busy = status->recording.state != RecordingState::Idle || status->processing_meeting_id.has_value();
    }
    if (busy) return localize("Models can be removed once the recording or processing has finished.");
    return std::nullopt;
}

// The install registers its cancel sender under this key and the cancel command looks it up, so
// both must build it here. The prefix sets these entries apart from others in the same registry.
std::string local_model_cancel_key(std::string_view request_id) {
    return fmt::format("local-model:{}", request_id);
}

namespace model_commands_detail {

// The result is a reference, so the default services are static and outlive the call. They are
// used only when the app has no services of its own.
const LocalModelServices& local_models_of(const CommandCall& call) {
    static const LocalModelServices built_in;
    return call.app.services ? call.app.services->host.local_models : built_in;
}

// The pointer leads into the catalogue of the services passed in, so those must live as long as it
// is used.
std::expected<const LocalModel*, AiError> model_by_id(const LocalModelServices& services,
                                                      std::string_view id) {
    for (const auto& model : services.catalog) {
        if (model.id == id) return &model;
    }
    // The catalogue's own error for an unknown id.
    auto built_in = brund::ai::local_model_by_id(id);
    if (!built_in) return std::unexpected(std::move(built_in.error()));
    // Reached when the built-in catalogue knows the id but the services in use do not offer it.
    // The model is then unavailable, not unknown.
    return std::unexpected(AiError::model_unavailable(std::string(id)));
}

// The model store's folders come first; without a store they are made from the state's models
// folder.
ModelFolders speech_folders(const AppState& state) {
    return state.model_store ? state.model_store->folders : ModelFolders(state.models_dir);
}

brund::Task<void> clear_speech_engines(const AppState& state) {
    if (state.model_store) co_await engine_cache_clear(*state.model_store);
}

// The size of the regular files below `folder`, links not followed; 0 when
// it cannot be read.
std::uint64_t folder_bytes(const fs::path& folder) {
    std::uint64_t total = 0;
    std::error_code ec;
    // A folder that does not exist yet also ends here with an error and so counts as 0 bytes.
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    if (ec) return 0;
    // An error during the walk ends it, and what was counted up to then is returned.
    for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        // Each entry has an error code of its own, so a file that vanishes during the walk is
        // skipped and the count goes on.
        std::error_code entry_error;
        // Links are sorted out first, because is_regular_file follows them and would count the
        // target's size.
        if (it->is_symlink(entry_error)) continue;
        if (it->is_regular_file(entry_error)) {
            const auto size = it->file_size(entry_error);
            if (!entry_error) total += size;
        }
    }
    return total;
}

// Reads sizes from disk, so model_storage runs it on the blocking pool.
ModelStorage storage_report(const AppState& state, std::span<const LocalModel> catalog) {
    const ModelFolders folders = speech_folders(state);
    ModelStorage report;
    for (const ModelId id : all_model_ids) {
        const auto& entry = folders.entry(id);
        // The size shown for a model is the one its entry states, installed or not, whereas the
        // total below is measured on disk. The two need not add up.
        report.speech.push_back(
            {id, entry.display_name, entry.installed_bytes, folders.model_is_installed(id)});
    }
    report.speech_bytes = folder_bytes(folders.models_dir());
    if (auto root = brund::ai::local_ai_root(state.env)) {
        // The list leaves the large model out only when none of it is downloaded, so the sum loses
        // nothing by it. Without a root folder no bytes are added.
        for (const auto& item : local_ai_model_list(*root, catalog, total_memory_bytes())) {
            report.builtin_bytes += item.downloaded_bytes;
        }
    }
    report.speech_folder = folders.models_dir().string();
    return report;
}

// Removes `path`; a missing file is no error.
std::expected<void, std::string> remove_model_file(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) {
        return std::unexpected(localize("The model could not be removed: %@", {ec.message()}));
    }
    return {};
}

// Ends when the cancel fires (or its sender goes), setting `stop` first.
brund::Task<void> stop_on_cancel(ai::CancelReceiver cancel, std::shared_ptr<std::atomic<bool>> stop) {
    (void)co_await cancel.wait();
    // The transfer shares this flag, and setting it here is what makes the losing side of the race
    // end early.
    stop->store(true);
}

// Wraps the I/O error as a speech error, so the page reads the same wording as for other speech
// model failures.
std::string speech_io_text(const brund::IoError& error) {
    return AsrError::io(error).message();
}

}  // namespace model_commands_detail

namespace commands {

namespace md = model_commands_detail;

CommandAnswer get_local_ai_models(CommandCall& call) {
    const auto& services = md::local_models_of(call);
    // The pages exist only once the state is registered; before that no
    // environment says where the folder is.
    if (!call.app.state) return std::unexpected(std::string("the local AI folder is not known yet"));
    auto root = brund::ai::local_ai_root(call.app.state->env);
    if (!root) return std::unexpected(brund::ai::ai_error_message(root.error()));
    return write_local_ai_models(local_ai_model_list(*root, services.catalog, total_memory_bytes()));
}

CommandAnswer open_models_folder(CommandCall& call) {
    const fs::path folder = call.state->models_dir;
    std::error_code ec;
    // The folder is made first, since before the first download there may be nothing to open. One
    // that already exists is no error.
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(brund::IoError::from_error_code(ec).display_text());
    if (!call.state->desktop) return std::unexpected(std::string("no file manager is available"));
    // A path on Linux may hold any bytes, and the opener is given text, so it is made valid UTF-8
    // first.
    const std::string text = brund::to_valid_utf8(folder.native());
    if (auto opened = call.state->desktop->open_with_default_handler(text); !opened) {
        return std::unexpected(std::move(opened.error()));
    }
    return null_answer();
}

// Answers with success whether or not a download runs under this id, so a cancel that comes too
// late is no error for the page.
CommandAnswer cancel_local_ai_download(CommandCall& call) {
    // The install answers "Cancelled." itself.
    (void)call.state->cancellations.cancel(local_model_cancel_key(call.arg<std::string>("requestId")));
    return null_answer();
}

brund::Task<CommandAnswer> delete_local_ai_model(CommandCall call) {
    // The guard comes before the model is even looked up, so nothing is touched during a recording
    // or processing.
    if (auto refused = model_removal_guard(*call.state)) co_return std::unexpected(std::move(*refused));
    const auto& services = md::local_models_of(call);
    auto model = md::model_by_id(services, call.arg<std::string>("modelId"));
    if (!model) co_return std::unexpected(brund::ai::ai_error_message(model.error()));
    auto root = brund::ai::local_ai_root(call.state->env);
    if (!root) co_return std::unexpected(brund::ai::ai_error_message(root.error()));
    const fs::path file = brund::ai::local_model_path(*root, **model);
    if (auto removed = md::remove_model_file(file); !removed) co_return std::unexpected(removed.error());
    // The partial download goes as well, or a later install could resume from it. Since missing
    // files are no error, removing a model that was never installed succeeds.
    if (auto removed = md::remove_model_file(brund::ai::local_model_sibling(*root, **model, "part"));
        !removed) {
        co_return std::unexpected(removed.error());
    }
    // Only an empty digest folder goes.
    std::error_code ignored;
    fs::remove(file.parent_path(), ignored);
    call.state->log_info(fmt::format("built-in model {} removed on request", (*model)->id));
    co_return null_answer();
}

brund::Task<CommandAnswer> delete_speech_model(CommandCall call) {
    if (auto refused = model_removal_guard(*call.state)) co_return std::unexpected(std::move(*refused));
    // The engine cache is emptied before the files go, so that it holds no engine made from a
    // model that is being deleted.
    co_await md::clear_speech_engines(*call.state);
    const ModelId id = call.arg<ModelId>("id");
    auto removed = md::speech_folders(*call.state).delete_model_files(id);
    if (!removed) co_return std::unexpected(md::speech_io_text(removed.error()));
    // Readiness is worked out again before the snapshot goes out, so the pages do not get the
    // state from before the removal.
    refresh_model_readiness(*call.state);
    emit_snapshot(*call.state);
    co_return null_answer();
}

brund::Task<CommandAnswer> delete_downloaded_models(CommandCall call) {
    // No guard: this is the "remove everything" of the storage page.
    co_await md::clear_speech_engines(*call.state);
    // Covers the speech models only; the built-in language models are removed one at a time by
    // delete_local_ai_model.
    auto removed = md::speech_folders(*call.state).delete_all_models();
    if (!removed) co_return std::unexpected(md::speech_io_text(removed.error()));
    refresh_model_readiness(*call.state);
    emit_snapshot(*call.state);
    co_return null_answer();
}

brund::Task<CommandAnswer> model_storage(CommandCall call) {
    // The job takes the shared state and the catalogue along, so it does not depend on this call
    // while it runs on the pool.
    auto build = [state = call.state, catalog = md::local_models_of(call).catalog] {
        return md::storage_report(*state, catalog);
    };
    auto report = co_await brund::spawn_blocking(std::move(build));
    if (!report) co_return std::unexpected(report.error().description());
    co_return write_model_storage(*report);
}

brund::Task<CommandAnswer> install_local_ai_model(CommandCall call) {
    const std::string& request_id = call.arg<std::string>("requestId");
    if (auto refused = refuse_in_test_build(*call.state, "model download")) {
        co_return std::unexpected(std::move(*refused));
    }
    if (call.state->env.variable("BRUND_HERMETIC")) {
        co_return std::unexpected(std::string("Model downloads are disabled in this build or session."));
    }
    // The id becomes part of the cancel key, so its shape is checked before it is used.
    if (!brund::is_uuid_text(request_id))
        co_return std::unexpected(std::string("Invalid download request id."));
    // A copy this time: it stays in the coroutine for the whole download, and the model pointer
    // found next leads into its catalogue.
    const LocalModelServices services = md::local_models_of(call);
    auto model = md::model_by_id(services, call.arg<std::string>("modelId"));
    if (!model) co_return std::unexpected(brund::ai::ai_error_message(model.error()));
    // The services may bring their own way to find the runtime program; otherwise the usual lookup
    // is used. A missing runtime is reported before a cancel entry is made or a download begins.
    auto location = services.locate_runtime ? services.locate_runtime(call.state->env)
                                            : brund::ai::locate_runtime_program(call.state->env, "norv");
    if (!location) co_return std::unexpected(brund::ai::ai_error_message(location.error()));

    const std::string key = local_model_cancel_key(request_id);
    // A second request with the same id is refused, because its entry would share the key by which
    // the running download is cancelled.
    if (call.state->cancellations.contains(key)) {
        co_return std::unexpected(std::string("This download request is already running."));
    }
    auto [sender, receiver] = ai::cancel_signal(call.state->executor);
    // The ticket stands for this one registration and is handed back when the entry is removed
    // below.
    const CancelRegistry::Ticket ticket = call.state->cancellations.insert(key, std::move(sender));
    // The first to end decides. A cancel also ends the transfer at once (it
    // keeps its partial file for a later resume), so the race, which waits
    // for the losing side, answers without waiting for the download.
    auto downloads = services.downloads;
    // Each install gets a new flag on its own copy of the download settings, so that cancelling
    // one download does not stop another. It must be set before the race starts, since both sides
    // take it from here.
    downloads.stop = std::make_shared<std::atomic<bool>>(false);
    auto outcome =
        co_await brund::race(md::stop_on_cancel(std::move(receiver), downloads.stop),
                             brund::ai::install_local_model_task(call.state->env, *location, **model,
                                                                 downloads, services.timings));
    // Dropping the entry drops its sender; a cancel that took it already
    // left nothing to drop.
    call.state->cancellations.remove(key, ticket);
    // Index 0 is the cancel side of the race, as it was passed first. The install's own result
    // sits at index 1 and is not looked at after a cancel.
    if (outcome.index() == 0) {
        co_return std::unexpected(brund::ai::ai_error_message(AiError::backend_unavailable("Cancelled.")));
    }
    auto& installed = std::get<1>(outcome);
    if (!installed) co_return std::unexpected(brund::ai::ai_error_message(installed.error()));
    // Any model but the embedding one may be what waiting summaries lacked, so they are taken up
    // again after its install.
    if ((*model)->id != brund::ai::local_embedding_model_id) catch_up_waiting_summaries(call.state);
    co_return null_answer();
}

// A backend that fails the check is still a normal answer, made of false and the reason; this
// command returns no error of its own.
brund::Task<CommandAnswer> check_summary_backend(CommandCall call) {
    const ai::AiBackendConfig config = summary_backend_config(*call.state);
    // Here a value means trouble: it holds the reason for the refusal, and no value means the
    // configuration may be tried. The state's own validator replaces the usual one when it is set.
    const auto refused = call.state->ai.validate ? call.state->ai.validate(config)
                                                 : ai::validate_summary_backend(config, call.state->env);
    if (refused) co_return write_check_result({false, *refused});
    // The backend is contacted only once its configuration has passed the check above.
    auto probed = co_await ai::probe_summary_backend(call.state->env, config);
    if (!probed) co_return write_check_result({false, brund::ai::ai_error_message(probed.error())});
    co_return write_check_result({true, *probed});
}

brund::Task<CommandAnswer> refresh_ollama_models(CommandCall call) {
    const std::string base_url = call.state->current_settings().ollama_base_url;
    std::vector<std::string> models = co_await ai::list_ollama_models_checked(base_url);
    // The lock lasts for this statement alone, so it is released before the snapshot is sent out.
    // The names are copied, because they are written to the answer further down.
    call.state->lock_status()->available_ollama_models = models;
    emit_snapshot(*call.state);
    // The page gets the same names as a JSON array, and an empty list becomes "[]" and not an
    // error.
    std::string out;
    brund::json::Writer writer(out);
    writer.begin_array();
    for (const auto& name : models) writer.value(name);
    writer.end_array();
    co_return out;
}

}  // namespace commands

}  // namespace norv
