/*
 * Looks up local models by id and works out where the local runtime, its engine and the model
 * directory lie. local_chat_model_select joins a checked model id to a location that
 * locate_runtime_program found earlier. The location comes from the path of the running executable
 * and from environment variables, and nothing is created on disk.
 */
#include "brund-ai/local_catalog.h"

#include <system_error>

#include "brund-support/io_error.h"
#include "brund-support/text.h"
#include "brund-support/try.h"
#include "regular_file.h"

namespace brund::ai {

namespace fs = std::filesystem;

namespace {

bool absolute_text(std::string_view text) {
    return !text.empty() && text.front() == '/';
}

}  // namespace

std::string_view engine_build_id() {
    // The literals and the macro are joined at compile time, so the macro must be a string literal
    // and the view stays valid for the whole run.
    return "llama-" BRUND_AI_ENGINE_COMMIT "-x86_64-cpu";
}

std::expected<const LocalModel*, AiError> local_model_by_id(std::string_view id) {
    // Iterates by reference because the address of the catalogue entry is returned; a copy would
    // dangle.
    for (const auto& model : local_model_catalog)
        if (model.id == id) return &model;
    // The id may be arbitrary input, so only its first 80 characters go into the message.
    return std::unexpected(AiError::model_unavailable(std::string(truncate_chars(id, 80))));
}

std::expected<LocalRuntimeConfig, AiError> local_chat_model_select(const LocalRuntimeLocation& location,
                                                                   std::string_view model_id) {
    const LocalModel* model = BRUND_TRY(local_model_by_id(model_id));
    // The embedding model passes the lookup but cannot chat, so it is reported like an unknown id.
    if (model->id == local_embedding_model_id)
        return std::unexpected(AiError::model_unavailable(std::string(model_id)));
    LocalRuntimeConfig config;
    // Assigns only the location part of the config; the model id is added separately.
    static_cast<LocalRuntimeLocation&>(config) = location;
    config.model_id = std::string(model_id);
    return config;
}

std::expected<fs::path, AiError> local_ai_root(const Env& env) {
    // BRUND_AI_DIR is used as it stands and a relative value is an error, whereas a relative
    // XDG_CACHE_HOME is skipped in favour of HOME.
    if (const auto dir = env.variable("BRUND_AI_DIR")) {
        if (!absolute_text(*dir))
            return std::unexpected(AiError::io("The model directory must be absolute."));
        return fs::path(*dir);
    }
    fs::path cache;
    if (const auto xdg = env.non_empty("XDG_CACHE_HOME"); xdg && absolute_text(*xdg)) {
        cache = fs::path(*xdg);
    } else if (const auto home = env.non_empty("HOME")) {
        cache = fs::path(*home) / ".cache";
    } else {
        return std::unexpected(AiError::backend_unavailable("No local model directory is available."));
    }
    fs::path root = cache / "brund" / "ai";
    // HOME was not checked above, so a relative one is caught here.
    if (!root.is_absolute()) return std::unexpected(AiError::io("The model directory must be absolute."));
    return root;
}

std::expected<LocalRuntimeLocation, AiError> locate_runtime_program(const Env& env,
                                                                    std::string_view client_name) {
    std::error_code error;
    const fs::path executable = fs::read_symlink("/proc/self/exe", error);
    if (error) return std::unexpected(AiError::io(IoError::from_error_code(error).display_text()));
    return locate_runtime_program_at(executable, env, client_name);
}

std::expected<LocalRuntimeLocation, AiError> locate_runtime_program_at(const fs::path& executable,
                                                                       const Env& env,
                                                                       std::string_view client_name) {
    // The root directory is its own parent, which the second test catches.
    if (!executable.has_parent_path() || executable.parent_path() == executable)
        return std::unexpected(AiError::io("No application directory."));
    const fs::path program_folder = executable.parent_path();
    fs::path base = program_folder;
    // For /opt/app/bin/tool this tries /opt/app/Resources, then /opt/app/bin/brund-ai, and
    // otherwise stays with /opt/app/bin without checking that the runtime is there.
    if (program_folder.has_parent_path() && program_folder.parent_path() != program_folder &&
        regular_file(program_folder.parent_path() / "Resources" / "brund-ai-runtime")) {
        base = program_folder.parent_path() / "Resources";
    } else if (regular_file(program_folder / "brund-ai" / "brund-ai-runtime")) {
        base = program_folder / "brund-ai";
    }
    std::string prefix;
    // A client named "desk" gets "desk-brund-ai-runtime" if that file exists. The engine takes the
    // same prefix without a test of its own, so the two must be installed as a pair.
    if (regular_file(base / (std::string(client_name) + "-brund-ai-runtime")))
        prefix = std::string(client_name) + "-";
    LocalRuntimeLocation location;
    location.root = BRUND_TRY(local_ai_root(env));
    location.runtime_program = base / (prefix + "brund-ai-runtime");
    location.engine_program = base / (prefix + "brund-llama-server");
    location.client_name = std::string(client_name);
    return location;
}

}  // namespace brund::ai
