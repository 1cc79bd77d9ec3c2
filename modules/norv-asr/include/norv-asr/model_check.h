// A model file is loaded first in a short-lived child process: onnxruntime
// aborts the process that loads a damaged model (the C library does not catch
// its exception), and that process must not be norv.
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "brund-support/env.h"
#include "norv-asr/asr_error.h"

namespace norv {

// A recognizer model is named by its folder, the others by their file.
enum class ModelKind {
    SileroVad,
    PyannoteSegmentation,
    SpeakerEmbedding,
    Parakeet,
    Whisper,
    StreamingTransducer
};

class ModelLoadCheck {
public:
    // `program` is the check program (norv-model-check); `env` spawns it.
    ModelLoadCheck(brund::Env env, std::filesystem::path program);

    // Fine when the model loads in the check program; the could-not-be-loaded
    // error for `model_name` when it does not or its child dies. A result is
    // kept per file identity (device, inode, size, modification time; for a
    // folder, also those of every file in it), so a file replaced in place is
    // checked again. `companion` is the file a model is only ever loaded
    // together with: the speaker embedding model of a segmentation model
    // (check it on its own first). It is part of the identity.
    std::expected<void, AsrError> check(ModelKind kind, const std::filesystem::path& model,
                                        std::string_view model_name,
                                        const std::filesystem::path& companion = {});

private:
    brund::Env env_;
    std::filesystem::path program_;
    std::mutex mutex_;
    std::map<std::string, bool> loaded_;  // by file identity
};

// norv-model-check in the folder of the running program, where the build
// and the installation put it.
std::filesystem::path model_check_program();

// The check program's whole work: `norv-model-check <kind> <model path>
// [<companion path>]`; exits 0 when the model loaded (the speaker models
// also run once, on silence), 3 when the library refused it, 2 on bad use.
int model_check_main(int argc, char** argv);

}  // namespace norv
