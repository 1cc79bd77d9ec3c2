/*
 * Checks the model catalogue as fixed data and then the folder operations built on it. The
 * catalogue tests turn each entry into one line of text and compare it with a written list, check
 * sizes and URLs, and convert ids to names and back. The folder tests build a small models tree in
 * a temporary directory, damage or delete part of it, and look at what is left. They share
 * install, which writes one model, and fill, which adds every model, partial downloads and a
 * legacy folder. The last test runs its body in a child process because it has to change user.
 */
#include "norv-asr/model_catalog.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <numeric>
#include <string>
#include <vector>

#include "brund-test/child_process.h"
#include "brund-test/temp_dir.h"

namespace norv {
namespace {

namespace fs = std::filesystem;
using brund::test::names_in;
using brund::test::TempDir;
using brund::test::write_file;

// The comma goes in front of a name only once the text holds something, so {"a", "b"} gives "a,b"
// and an empty list gives an empty string.
std::string join(const std::vector<std::string>& names) {
    std::string text;
    for (const auto& name : names) text += (text.empty() ? "" : ",") + name;
    return text;
}

// Flattens either kind of source into one line for the list in PublishedModels. Mirror part URLs
// and the archive's sha256 are left out, so a change to those does not show up in that comparison.
std::string source_summary(const ModelSource& source) {
    if (const auto* archive = std::get_if<ArchiveSource>(&source)) {
        std::string text = "archive " + archive->url + " " + archive->file_name + " " +
                           std::to_string(archive->size) + " " + archive->top_folder + "/{" +
                           join(archive->files) + "}";
        for (const auto& part : archive->mirror_parts) {
            text += " part " + part.file_name + " " + std::to_string(part.size);
        }
        return text;
    }
    std::string text = "files";
    // std::get throws if the source holds neither an archive nor files, so a third kind of source
    // would need its own branch here.
    for (const auto& file : std::get<FilesSource>(source).files) {
        text += " " + file.url + " " + file.file_name + " " + std::to_string(file.size);
    }
    return text;
}

TEST(ModelCatalog, PublishedModels) {
    // One string per model, in the order of the enum values, with the fields separated by " | ":
    // id name, display name, folder, required files, source, installed bytes. Adjacent literals
    // are glued together, so only the comma at the end of an entry separates models; dropping one
    // would merge two entries.
    const std::vector<std::string> expected = {
        "parakeetTdtV3 | Parakeet TDT 0.6B v3 (int8) | sherpa-onnx-nemo-parakeet-tdt-0.6b-v3-int8 | "
        "encoder.int8.onnx,decoder.int8.onnx,joiner.int8.onnx,tokens.txt | archive "
        "https://github.com/k2-fsa/sherpa-onnx/releases/download/asr-models/"
        "sherpa-onnx-nemo-parakeet-tdt-0.6b-v3-int8.tar.bz2 "
        "sherpa-onnx-nemo-parakeet-tdt-0.6b-v3-int8.tar.bz2 "
        "487211443 sherpa-onnx-nemo-parakeet-tdt-0.6b-v3-int8/"
        "{encoder.int8.onnx,decoder.int8.onnx,joiner.int8.onnx,tokens.txt} "
        "part parakeet-tdt-0.6b-v3-int8-2026-11-07.tar.bz2.001 250000000 "
        "part parakeet-tdt-0.6b-v3-int8-2026-11-07.tar.bz2.002 237211443 | 670478772",
        "whisperTurbo | Whisper large-v3-turbo (int8) | sherpa-onnx-whisper-turbo | "
        "turbo-encoder.int8.onnx,turbo-decoder.int8.onnx,turbo-tokens.txt | archive "
        "https://github.com/k2-fsa/sherpa-onnx/releases/download/asr-models/"
        "sherpa-onnx-whisper-turbo.tar.bz2 "
        "sherpa-onnx-whisper-turbo.tar.bz2 563790207 "
        "sherpa-onnx-whisper-turbo/{turbo-encoder.int8.onnx,turbo-decoder.int8.onnx,turbo-tokens.txt} | "
        "1036613791",
        "sileroVad | Silero VAD | silero-vad | silero_vad.onnx | files "
        "https://github.com/k2-fsa/sherpa-onnx/releases/download/asr-models/silero_vad.onnx silero_vad.onnx "
        "643854 "
        "| 643854",
        "pyannoteSegmentation | pyannote segmentation 3.0 | sherpa-onnx-pyannote-segmentation-3-0 | "
        "model.onnx | "
        "archive https://github.com/k2-fsa/sherpa-onnx/releases/download/speaker-segmentation-models/"
        "sherpa-onnx-pyannote-segmentation-3-0.tar.bz2 sherpa-onnx-pyannote-segmentation-3-0.tar.bz2 6958444 "
        "sherpa-onnx-pyannote-segmentation-3-0/{model.onnx,LICENSE} | 5993974",
        "speakerEmbedding | 3D-Speaker ERes2Net (VoxCeleb) | speaker-embedding | "
        "3dspeaker_speech_eres2net_sv_en_voxceleb_16k.onnx | files "
        "https://huggingface.co/csukuangfj/speaker-embedding-models/resolve/"
        "a8055d6daef723a6a4ecf4de233708575bf4994f/"
        "3dspeaker_speech_eres2net_sv_en_voxceleb_16k.onnx 3dspeaker_speech_eres2net_sv_en_voxceleb_16k.onnx "
        "26485264 | 26485264",
        "streamingNemotron | Nemotron 3.5 Streaming (multilingual) | "
        "sherpa-onnx-nemotron-3.5-asr-streaming-0.6b-560ms-int8-2026-06-11 | "
        "encoder.int8.onnx,decoder.int8.onnx,joiner.int8.onnx,tokens.txt | files "
        "https://huggingface.co/csukuangfj/sherpa-onnx-nemotron-3.5-asr-streaming-0.6b-560ms-int8-2026-06-11/"
        "resolve/"
        "ab43d895f5985b1bbab8b6eac8607fcdc05343f3/encoder.int8.onnx encoder.int8.onnx 657601403 "
        "https://huggingface.co/csukuangfj/sherpa-onnx-nemotron-3.5-asr-streaming-0.6b-560ms-int8-2026-06-11/"
        "resolve/"
        "ab43d895f5985b1bbab8b6eac8607fcdc05343f3/decoder.int8.onnx decoder.int8.onnx 14978075 "
        "https://huggingface.co/csukuangfj/sherpa-onnx-nemotron-3.5-asr-streaming-0.6b-560ms-int8-2026-06-11/"
        "resolve/"
        "ab43d895f5985b1bbab8b6eac8607fcdc05343f3/joiner.int8.onnx joiner.int8.onnx 9504438 "
        "https://huggingface.co/csukuangfj/sherpa-onnx-nemotron-3.5-asr-streaming-0.6b-560ms-int8-2026-06-11/"
        "resolve/"
        "ab43d895f5985b1bbab8b6eac8607fcdc05343f3/tokens.txt tokens.txt 131440 | 682215356",
    };
    std::vector<std::string> rendered;
    for (std::size_t i = 0; i < model_count; ++i) {
        const ModelCatalogEntry& entry = model_catalog()[i];
        // An entry's position, its enum value and its place in all_model_ids must all agree.
        // Adding a model in the middle therefore means changing all three together.
        EXPECT_EQ(static_cast<std::size_t>(entry.id), i);
        EXPECT_EQ(all_model_ids[i], entry.id);
        rendered.push_back(std::string(model_id_name(entry.id)) + " | " + entry.display_name + " | " +
                           entry.folder + " | " + join(entry.required_files) + " | " +
                           source_summary(entry.source) + " | " + std::to_string(entry.installed_bytes));
    }
    // Comparing the whole vectors also catches a model that was added, removed or moved, not only
    // one whose text changed.
    EXPECT_EQ(rendered, expected);
}

TEST(ModelCatalog, SizesAddUpAndEveryDownloadIsHttps) {
    // Entry 0 is the Parakeet model, the one whose expected text lists mirror parts.
    const auto& parakeet = std::get<ArchiveSource>(model_catalog()[0].source);
    std::uint64_t parts = 0;
    for (const auto& part : parakeet.mirror_parts) parts += part.size;
    // The parts are slices of the same archive, so their sizes must sum to its size: 250000000 +
    // 237211443 = 487211443.
    EXPECT_EQ(parts, parakeet.size);

    for (const ModelCatalogEntry& entry : model_catalog()) {
        SCOPED_TRACE(entry.folder);
        std::vector<ModelDownload> downloads;
        if (const auto* archive = std::get_if<ArchiveSource>(&entry.source)) {
            downloads = archive->mirror_parts;
            // The archive joins its own mirror parts in one list, so the URL checks below cover
            // both places it can be fetched from.
            downloads.push_back({archive->url, archive->file_name, archive->size, archive->sha256});
        } else {
            downloads = std::get<FilesSource>(entry.source).files;
            std::uint64_t sum = 0;
            for (const auto& file : downloads) sum += file.size;
            // Files are installed as downloaded, so the sum must equal the installed size; for the
            // streaming model 657601403 + 14978075 + 9504438 + 131440 = 682215356. Archives have
            // no such check because unpacking changes the size: Parakeet is 487211443 bytes packed
            // and 670478772 installed.
            EXPECT_EQ(sum, entry.installed_bytes);
        }
        for (const auto& download : downloads) {
            EXPECT_TRUE(download.url.starts_with("https://")) << download.url;
            // The slash in front makes the file name match the whole last segment of the URL, not
            // just the tail of a longer name.
            EXPECT_TRUE(download.url.ends_with("/" + download.file_name)) << download.url;
        }
    }
}

TEST(ModelCatalog, IdNamesRoundTrip) {
    for (ModelId id : all_model_ids) EXPECT_EQ(model_id_from_name(model_id_name(id)), id);
    EXPECT_EQ(model_id_from_name("sileroVad"), ModelId::SileroVad);
    // Lookup is exact: an empty name, different case, the folder name in place of the id name, and
    // a trailing space must each find nothing.
    for (const char* name : {"", "SileroVad", "silero-vad", "sileroVad "}) {
        EXPECT_FALSE(model_id_from_name(name)) << name;
    }
}

TEST(ModelFolders, PathsAreInsideTheModelsFolder) {
    const ModelFolders folders("/data/models");
    EXPECT_EQ(folders.model_file_path(ModelId::SpeakerEmbedding,
                                      "3dspeaker_speech_eres2net_sv_en_voxceleb_16k.onnx"),
              fs::path("/data/models/speaker-embedding/3dspeaker_speech_eres2net_sv_en_voxceleb_16k.onnx"));
    EXPECT_EQ(folders.model_dir_path(ModelId::PyannoteSegmentation),
              fs::path("/data/models/sherpa-onnx-pyannote-segmentation-3-0"));
    EXPECT_EQ(folders.partial_dir_path(), fs::path("/data/models/.partial"));
}

// Writes every required file of `id` with one byte of content.
void install(const ModelFolders& folders, ModelId id) {
    // Also creates the models folder itself when it does not exist yet, as in the tests that only
    // name a path under their temporary directory.
    fs::create_directories(folders.model_dir_path(id));
    for (const auto& name : folders.entry(id).required_files)
        write_file(folders.model_file_path(id, name), "x");
}

TEST(ModelFolders, InstalledMeansEveryRequiredFileIsANonEmptyRegularFile) {
    struct Case {
        std::string name;
        ModelId id;
        // Runs after install, so each case starts from a complete model and changes one thing. It
        // is a plain function pointer, so the lambdas cannot capture and must work from their two
        // arguments.
        void (*damage)(const ModelFolders&, ModelId);
        bool installed;
    };
    const std::vector<Case> cases = {
        {"all files present", ModelId::ParakeetTdtV3, [](const ModelFolders&, ModelId) {}, true},
        {"folder missing", ModelId::ParakeetTdtV3,
         [](const ModelFolders& f, ModelId id) { fs::remove_all(f.model_dir_path(id)); }, false},
        {"last required file missing", ModelId::ParakeetTdtV3,
         [](const ModelFolders& f, ModelId id) { fs::remove(f.model_file_path(id, "tokens.txt")); }, false},
        {"a required file is empty", ModelId::WhisperTurbo,
         [](const ModelFolders& f, ModelId id) { write_file(f.model_file_path(id, "turbo-tokens.txt"), ""); },
         false},
        {"a directory has a required file's name", ModelId::SileroVad,
         [](const ModelFolders& f, ModelId id) {
             const fs::path path = f.model_file_path(id, "silero_vad.onnx");
             // The regular file has to go first, as a directory cannot be created over it.
             fs::remove(path);
             fs::create_directory(path);
             // With something inside, the directory is not empty either, so only a check of the
             // file type can reject it.
             write_file(path / "inner", "x");
         },
         false},
        {"a link to a non-empty file counts as the file", ModelId::SileroVad,
         [](const ModelFolders& f, ModelId id) {
             const fs::path path = f.model_file_path(id, "silero_vad.onnx");
             // The real file moves out of the model folder and a link takes its place, so the
             // model counts as installed only if the check follows links.
             fs::rename(path, f.models_dir() / "elsewhere.onnx");
             fs::create_symlink(f.models_dir() / "elsewhere.onnx", path);
         },
         true},
        {"a link to an empty file", ModelId::SileroVad,
         [](const ModelFolders& f, ModelId id) {
             const fs::path path = f.model_file_path(id, "silero_vad.onnx");
             fs::remove(path);
             write_file(f.models_dir() / "empty.onnx", "");
             // Here the link resolves to a regular file, and the case turns on the size of the
             // target, which is zero.
             fs::create_symlink(f.models_dir() / "empty.onnx", path);
         },
         false},
        {"a dangling link", ModelId::SileroVad,
         [](const ModelFolders& f, ModelId id) {
             const fs::path path = f.model_file_path(id, "silero_vad.onnx");
             fs::remove(path);
             // Creating a link does not need its target to exist, and nothing writes gone.onnx.
             fs::create_symlink(f.models_dir() / "gone.onnx", path);
         },
         false},
        {"the licence file is not required", ModelId::PyannoteSegmentation,
         [](const ModelFolders& f, ModelId id) {
             // Confirms the starting point: install writes only required_files, and LICENSE
             // appears just in the archive's file list.
             EXPECT_FALSE(fs::exists(f.model_file_path(id, "LICENSE")));
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new directory for each case keeps files such as elsewhere.onnx from reaching the next
        // one.
        TempDir dir;
        const ModelFolders folders(dir / "models");
        install(folders, c.id);
        c.damage(folders, c.id);
        EXPECT_EQ(folders.model_is_installed(c.id), c.installed);
    }
}

// Every model installed with download leftovers of all kinds, and a legacy folder.
void fill(const ModelFolders& folders) {
    for (ModelId id : all_model_ids) install(folders, id);
    const fs::path partial = folders.partial_dir_path();
    // Leftovers take two shapes. A model fetched as separate files has a subfolder named after its
    // model folder, while an archive model has a .extract folder and a .part file named after the
    // archive, directly in the partial folder.
    fs::create_directories(partial / "silero-vad");
    write_file(partial / "silero-vad" / "silero_vad.onnx.part", "x");
    fs::create_directories(partial / "sherpa-onnx-nemo-parakeet-tdt-0.6b-v3-int8.extract");
    write_file(partial / "sherpa-onnx-nemo-parakeet-tdt-0.6b-v3-int8.tar.bz2.part", "x");
    write_file(partial / "parakeet-tdt-0.6b-v3-int8-2026-11-07.tar.bz2.001.part", "x");
    fs::create_directories(folders.models_dir() / legacy_streaming_folder_name);
    write_file(folders.models_dir() / legacy_streaming_folder_name / "tokens.txt", "x");
}

TEST(ModelFolders, DeletingOneModelRemovesItsFolderAndItsLeftoversOnly) {
    TempDir dir;
    const ModelFolders folders(dir / "models");
    fill(folders);

    ASSERT_TRUE(folders.delete_model_files(ModelId::ParakeetTdtV3));
    EXPECT_FALSE(fs::exists(folders.model_dir_path(ModelId::ParakeetTdtV3)));
    // Mirror parts are not the model's leftovers: only deleting all models clears them.
    EXPECT_EQ(
        names_in(folders.partial_dir_path()),
        (std::vector<std::string>{"parakeet-tdt-0.6b-v3-int8-2026-11-07.tar.bz2.001.part", "silero-vad"}));

    ASSERT_TRUE(folders.delete_model_files(ModelId::SileroVad));
    EXPECT_EQ(names_in(folders.partial_dir_path()),
              (std::vector<std::string>{"parakeet-tdt-0.6b-v3-int8-2026-11-07.tar.bz2.001.part"}));
    for (ModelId id : {ModelId::WhisperTurbo, ModelId::PyannoteSegmentation, ModelId::SpeakerEmbedding,
                       ModelId::StreamingNemotron}) {
        EXPECT_TRUE(folders.model_is_installed(id)) << model_id_name(id);
    }

    // A model that is not there: success, and its leftovers still go.
    fs::create_directories(folders.partial_dir_path() / "silero-vad");
    ASSERT_TRUE(folders.delete_model_files(ModelId::SileroVad));
    EXPECT_FALSE(fs::exists(folders.partial_dir_path() / "silero-vad"));
}

TEST(ModelFolders, DeletingAllModelsEmptiesTheModelsFolder) {
    TempDir dir;
    const ModelFolders folders(dir / "models");
    fill(folders);
    ASSERT_TRUE(folders.delete_all_models());
    // An empty listing also covers the legacy folder and the mirror part, which deleting the
    // models one by one would not clear.
    EXPECT_EQ(names_in(folders.models_dir()), std::vector<std::string>{});

    // Nothing downloaded, not even the models folder.
    const ModelFolders never(dir / "never");
    EXPECT_TRUE(never.delete_all_models());
}

// The failing removal needs a folder its owner cannot empty, which root can:
// the child drops to an unprivileged user before it builds the tree.
NORV_TEST_CHILD_MODE(delete_all_with_stuck_model) {
    // Each failed check below returns its own exit code, from 10 to 17, so the status seen by the
    // parent tells which step went wrong.
    if (::getuid() == 0 && ::setuid(65534) != 0) return 10;
    const ModelFolders folders(arguments.at(0));
    fill(folders);
    const fs::path stuck = folders.model_dir_path(ModelId::SileroVad);
    // Removing a file needs write permission on the folder that holds it. Read and execute stay,
    // so the folder can still be listed and its file examined, and the failure comes from the
    // removal itself.
    fs::permissions(stuck, fs::perms::owner_read | fs::perms::owner_exec);

    auto deleted = folders.delete_all_models();
    // Restored before the first check can return, so every way out leaves a folder that can be
    // emptied again.
    fs::permissions(stuck, fs::perms::owner_all);
    if (deleted) return 11;
    if (deleted.error().code != EACCES) return 12;
    // Parakeet and Whisper come before Silero in the catalogue, so they must already be gone when
    // the removal gets stuck.
    if (fs::exists(folders.model_dir_path(ModelId::ParakeetTdtV3))) return 13;
    if (fs::exists(folders.model_dir_path(ModelId::WhisperTurbo))) return 14;
    // Silero still has its only file, and the models after it were not reached.
    for (ModelId id : {ModelId::SileroVad, ModelId::PyannoteSegmentation, ModelId::SpeakerEmbedding,
                       ModelId::StreamingNemotron}) {
        if (!folders.model_is_installed(id)) return 15;
    }
    // The partial and legacy folders must survive too, which holds only if they are removed after
    // the models and the first failure ends the work.
    if (!fs::exists(folders.partial_dir_path())) return 16;
    if (!fs::exists(folders.models_dir() / legacy_streaming_folder_name)) return 17;
    return 0;
}

TEST(ModelFolders, AFailedRemovalStopsDeletingAllAndLeavesTheLaterModels) {
    TempDir dir;
    const fs::path models = dir / "models";
    // Created here because a child that has dropped to another user may not create entries in a
    // directory owned by the parent's user.
    fs::create_directory(models);
    // Others need execute permission on the outer directory to reach the models folder inside it.
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    // Write permission for everyone lets the child build its tree here under its own user.
    fs::permissions(models, fs::perms::all);
    // The path arrives in the child as arguments.at(0), and the mode name must match the one
    // declared above.
    auto child = brund::test::start_child("delete_all_with_stuck_model", {models.string()});
    ASSERT_TRUE(child);
    auto status = child->wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, brund::ExitStatus::exited_with(0));
}

}  // namespace
}  // namespace norv
