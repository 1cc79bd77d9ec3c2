/*
 * Holds the fixed table of speech models, with where each is fetched from and which files make it
 * usable, and turns model ids into names and paths on disk. model_catalog() builds the table once;
 * a ModelFolders is given a catalog and a base folder and derives its paths from the two. Finished
 * models sit directly under the base folder, while downloads in progress share one partial folder
 * beside them. Deletion covers both places, so the partial names used here must match those the
 * installer writes.
 */
#include "norv-asr/model_catalog.h"

#include <sys/stat.h>

#include <system_error>
#include <utility>

#include "brund-support/try.h"

namespace norv {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view release_base = "https://github.com/k2-fsa/sherpa-onnx/releases/download/";
constexpr std::string_view hub_host = "https://huggingface.co";
constexpr std::string_view hub_owner = "csukuangfj";
// The update host has no published address yet: a name that never
// resolves, so the mirror parts fail fast and the upstream archive is used.
constexpr std::string_view mirror_base = "https://updates.norv.invalid/models/";

// Indexed by the numeric value of ModelId, so the order must follow the enum: the id with value 0
// gets the first name. A name inserted out of step would shift the names of the ids after it, and
// model_id_from_name would then return the wrong ids.
constexpr std::array<std::string_view, model_count> id_names = {
    "parakeetTdtV3",        "whisperTurbo",     "sileroVad",
    "pyannoteSegmentation", "speakerEmbedding", "streamingNemotron",
};

// Joins through an owned copy, as operator+ does not take two string_views.
std::string concat(std::string_view a, std::string_view b) {
    std::string text(a);
    text += b;
    return text;
}

// Puts owner, repository, the literal word resolve, revision and file behind the host, each with a
// slash before it, so no argument may bring a leading slash of its own.
std::string hub_url(std::string_view repository, std::string_view revision, std::string_view file) {
    std::string url(hub_host);
    for (std::string_view part : {hub_owner, repository, std::string_view("resolve"), revision, file}) {
        url += '/';
        url += part;
    }
    return url;
}

// Leaves the checksum empty, so verify_download goes by the size given here; it must be the exact
// byte count of the published file.
ModelDownload download(std::string url, std::string file_name, std::uint64_t size) {
    return ModelDownload{std::move(url), std::move(file_name), size, std::nullopt};
}

ModelCatalog published_catalog() {
    constexpr std::string_view parakeet = "sherpa-onnx-nemo-parakeet-tdt-0.6b-v3-int8";
    constexpr std::string_view whisper = "sherpa-onnx-whisper-turbo";
    constexpr std::string_view pyannote = "sherpa-onnx-pyannote-segmentation-3-0";
    constexpr std::string_view eres2net = "3dspeaker_speech_eres2net_sv_en_voxceleb_16k.onnx";
    constexpr std::string_view nemotron = "sherpa-onnx-nemotron-3.5-asr-streaming-0.6b-560ms-int8-2026-06-11";
    // A fixed revision keeps the four files at the sizes listed below; whoever changes it has to
    // check each size again.
    constexpr std::string_view nemotron_revision = "ab43d895f5985b1bbab8b6eac8607fcdc05343f3";
    // Serves three lists: what is unpacked from the Parakeet archive, and what makes Parakeet and
    // Nemotron count as installed. An edit here changes both models.
    const std::vector<std::string> transducer_files = {"encoder.int8.onnx", "decoder.int8.onnx",
                                                       "joiner.int8.onnx", "tokens.txt"};

    const std::string parakeet_archive = concat(parakeet, ".tar.bz2");
    const std::string whisper_archive = concat(whisper, ".tar.bz2");
    const std::string pyannote_archive = concat(pyannote, ".tar.bz2");
    // Stem of the two mirror parts, whose own names add .001 and .002. The joined bytes are stored
    // under the name of parakeet_archive, not under this one.
    const std::string mirror_part = "parakeet-tdt-0.6b-v3-int8-2026-11-07.tar.bz2";

    // Sizes must agree with each other. The two Parakeet parts are 250000000 and 237211443 bytes,
    // together the 487211443 of the archive they are joined into; a different sum fails the check
    // of the whole archive. For models fetched as plain files, installed_bytes is the sum of the
    // downloads: Nemotron has 657601403 + 14978075 + 9504438 + 131440 = 682215356. For archives it
    // is a separate number: Whisper downloads 563790207 bytes and takes 1036613791 installed.
    return ModelCatalog{{
        {
            .display_name = "Parakeet TDT 0.6B v3 (int8)",
            .folder = std::string(parakeet),
            .required_files = transducer_files,
            .source =
                ArchiveSource{
                    .url = concat(release_base, "asr-models/" + parakeet_archive),
                    .file_name = parakeet_archive,
                    .size = 487211443,
                    .sha256 = std::nullopt,
                    .top_folder = std::string(parakeet),
                    .files = transducer_files,
                    .mirror_parts =
                        {
                            download(concat(mirror_base, mirror_part + ".001"), mirror_part + ".001",
                                     250000000),
                            download(concat(mirror_base, mirror_part + ".002"), mirror_part + ".002",
                                     237211443),
                        },
                },
            .installed_bytes = 670478772,
            .id = ModelId::ParakeetTdtV3,
        },
        {
            .display_name = "Whisper large-v3-turbo (int8)",
            .folder = std::string(whisper),
            .required_files = {"turbo-encoder.int8.onnx", "turbo-decoder.int8.onnx", "turbo-tokens.txt"},
            .source =
                ArchiveSource{
                    .url = concat(release_base, "asr-models/" + whisper_archive),
                    .file_name = whisper_archive,
                    .size = 563790207,
                    .sha256 = std::nullopt,
                    .top_folder = std::string(whisper),
                    .files = {"turbo-encoder.int8.onnx", "turbo-decoder.int8.onnx", "turbo-tokens.txt"},
                    .mirror_parts = {},
                },
            .installed_bytes = 1036613791,
            .id = ModelId::WhisperTurbo,
        },
        {
            .display_name = "Silero VAD",
            .folder = "silero-vad",
            .required_files = {"silero_vad.onnx"},
            .source = FilesSource{{download(concat(release_base, "asr-models/silero_vad.onnx"),
                                            "silero_vad.onnx", 643854)}},
            .installed_bytes = 643854,
            .id = ModelId::SileroVad,
        },
        {
            .display_name = "pyannote segmentation 3.0",
            .folder = std::string(pyannote),
            .required_files = {"model.onnx"},
            .source =
                ArchiveSource{
                    .url = concat(release_base, "speaker-segmentation-models/" + pyannote_archive),
                    .file_name = pyannote_archive,
                    .size = 6958444,
                    .sha256 = std::nullopt,
                    .top_folder = std::string(pyannote),
                    .files = {"model.onnx", "LICENSE"},
                    .mirror_parts = {},
                },
            .installed_bytes = 5993974,
            .id = ModelId::PyannoteSegmentation,
        },
        {
            .display_name = "3D-Speaker ERes2Net (VoxCeleb)",
            .folder = "speaker-embedding",
            .required_files = {std::string(eres2net)},
            .source = FilesSource{{download(
                hub_url("speaker-embedding-models", "a8055d6daef723a6a4ecf4de233708575bf4994f", eres2net),
                std::string(eres2net), 26485264)}},
            .installed_bytes = 26485264,
            .id = ModelId::SpeakerEmbedding,
        },
        {
            .display_name = "Nemotron 3.5 Streaming (multilingual)",
            .folder = std::string(nemotron),
            .required_files = transducer_files,
            .source = FilesSource{{
                download(hub_url(nemotron, nemotron_revision, "encoder.int8.onnx"), "encoder.int8.onnx",
                         657601403),
                download(hub_url(nemotron, nemotron_revision, "decoder.int8.onnx"), "decoder.int8.onnx",
                         14978075),
                download(hub_url(nemotron, nemotron_revision, "joiner.int8.onnx"), "joiner.int8.onnx",
                         9504438),
                download(hub_url(nemotron, nemotron_revision, "tokens.txt"), "tokens.txt", 131440),
            }},
            .installed_bytes = 682215356,
            .id = ModelId::StreamingNemotron,
        },
    }};
}

// stat follows symbolic links, so a link to a filled regular file passes, while a dangling link, a
// folder or an empty file does not.
bool is_non_empty_regular_file(const fs::path& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return false;
    return S_ISREG(status.st_mode) && status.st_size > 0;
}

// Removes `path` with everything in it; a path that is not there is no error.
std::expected<void, brund::IoError> remove_tree(const fs::path& path) {
    std::error_code error;
    fs::remove_all(path, error);
    // remove_all reports no error for a path that is missing from the start; this test also lets
    // through one that vanishes during the removal.
    if (error && error != std::errc::no_such_file_or_directory) {
        return std::unexpected(brund::IoError::from_error_code(error, "remove " + path.string()));
    }
    return {};
}

}  // namespace

// The id must be one of the model_count enumerators, as the index is not checked.
std::string_view model_id_name(ModelId id) {
    return id_names[static_cast<std::size_t>(id)];
}

// Compares exactly, case included: "sileroVad" is found, "silerovad" gives nullopt.
std::optional<ModelId> model_id_from_name(std::string_view name) {
    for (ModelId id : all_model_ids) {
        if (model_id_name(id) == name) return id;
    }
    return std::nullopt;
}

const ModelCatalog& model_catalog() {
    // A function-local static is built on the first call, also when several threads arrive
    // together, and the returned reference stays valid until the program exits.
    static const ModelCatalog catalog = published_catalog();
    return catalog;
}

ModelFolders::ModelFolders(fs::path models_dir, ModelCatalog catalog)
    : models_dir_(std::move(models_dir)), catalog_(std::move(catalog)) {}

fs::path ModelFolders::model_dir_path(ModelId id) const {
    return models_dir_ / entry(id).folder;
}

fs::path ModelFolders::model_file_path(ModelId id, std::string_view file_name) const {
    return model_dir_path(id) / file_name;
}

// Lying under models_dir_ is what lets a finished download be renamed into its model folder: a
// rename cannot cross file systems.
fs::path ModelFolders::partial_dir_path() const {
    return models_dir_ / partial_folder_name;
}

// Looks at required_files only, not at sizes or checksums. Pyannote, for example, unpacks
// model.onnx and LICENSE but counts as installed with model.onnx alone. One required file missing
// or empty makes the whole model count as not installed, and ensure_models then fetches it again.
bool ModelFolders::model_is_installed(ModelId id) const {
    const fs::path dir = model_dir_path(id);
    for (const std::string& name : entry(id).required_files) {
        if (!is_non_empty_regular_file(dir / name)) return false;
    }
    return true;
}

// Removes the installed folder first and reports a failure there, then clears the partial data. A
// model that is not installed is no error, and its partial data still goes.
std::expected<void, brund::IoError> ModelFolders::delete_model_files(ModelId id) const {
    const ModelCatalogEntry& model = entry(id);
    const fs::path dir = model_dir_path(id);
    std::error_code error;
    // A folder that cannot even be examined is left alone without an error.
    if (fs::symlink_status(dir, error).type() != fs::file_type::not_found && !error) {
        // Neither symlink_status nor remove_all follows a link: if the model folder is a link, the
        // link goes and its target stays.
        fs::remove_all(dir, error);
        if (error) return std::unexpected(brund::IoError::from_error_code(error, "remove " + dir.string()));
    }

    // Leftovers of a download: failures here never fail the deletion.
    const fs::path partial = partial_dir_path();
    // The names repeat those of ModelInstaller: an archive is fetched to its file name plus .part,
    // while plain files are gathered in a folder named like the model.
    if (const auto* archive = std::get_if<ArchiveSource>(&model.source)) {
        fs::remove(partial / (archive->file_name + ".part"), error);
    } else {
        fs::remove_all(partial / model.folder, error);
    }
    // Archives are unpacked into this folder; for models made of plain files there is nothing to
    // find here.
    fs::remove_all(partial / (model.folder + ".extract"), error);
    return {};
}

std::expected<void, brund::IoError> ModelFolders::delete_all_models() const {
    for (ModelId id : all_model_ids) {
        BRUND_TRY(delete_model_files(id));
    }
    BRUND_TRY(remove_tree(models_dir_ / legacy_streaming_folder_name));
    // Takes the whole partial folder at once, including names that delete_model_files does not
    // look for, such as single mirror parts.
    BRUND_TRY(remove_tree(partial_dir_path()));
    return {};
}

}  // namespace norv
