// Arguments of the commands on speech models and local AI models.
#include "command_families.h"

namespace norv::command_families {

// delete_speech_model declares its id as ModelId, while the local AI commands take modelId as
// plain Text. install_local_ai_model takes modelId and then requestId, and
// cancel_local_ai_download needs only a requestId. Both tables are static because the result only
// refers to them.
Family models() {
    static constexpr ArgumentRow rows[] = {
        {"cancel_local_ai_download", "requestId", ArgType::Text},
        {"delete_local_ai_model", "modelId", ArgType::Text},
        {"delete_speech_model", "id", ArgType::ModelId},
        {"install_local_ai_model", "modelId", ArgType::Text},
        {"install_local_ai_model", "requestId", ArgType::Text},
    };

    static constexpr std::string_view without_arguments[] = {
        "delete_downloaded_models", "get_local_ai_models", "model_storage",
        "open_models_folder",       "prepare_focus_model", "prepare_model",
    };

    return {rows, without_arguments};
}

}  // namespace norv::command_families
