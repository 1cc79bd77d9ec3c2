// A models folder holding the tests' models under the catalogue's names
// (the spoken model as Parakeet, the fetched Silero model, the generated
// speaker models) and a store over it that downloads nothing.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "brund-support/env.h"
#include "norv-asr/model_install.h"
#include "norv-asr/model_store.h"

namespace norv::test {

struct TestModelFiles {
    std::filesystem::path spoken_model;
    std::filesystem::path silero_vad;
    std::filesystem::path segmentation;
    std::filesystem::path speaker_embedding;
    std::filesystem::path check_program;
};

inline std::shared_ptr<ModelStore> test_model_store(const std::filesystem::path& folder,
                                                    const brund::Env& env, const TestModelFiles& files) {
    auto store = ModelStore::make(folder, env, model_catalog(), {}, files.check_program);
    store->installer->set_downloads_off(true);
    auto place = [&](ModelId id, const std::filesystem::path& from, const std::string& as) {
        const auto target = store->folders.model_dir_path(id);
        std::filesystem::create_directories(target);
        if (std::filesystem::is_directory(from)) {
            for (const auto& entry : std::filesystem::directory_iterator(from)) {
                std::filesystem::create_symlink(entry.path(), target / entry.path().filename());
            }
        } else {
            std::filesystem::create_symlink(from, target / as);
        }
    };
    place(ModelId::ParakeetTdtV3, files.spoken_model, "");
    place(ModelId::SileroVad, files.silero_vad, "silero_vad.onnx");
    place(ModelId::PyannoteSegmentation, files.segmentation, "model.onnx");
    place(ModelId::SpeakerEmbedding, files.speaker_embedding,
          "3dspeaker_speech_eres2net_sv_en_voxceleb_16k.onnx");
    return store;
}

}  // namespace norv::test
