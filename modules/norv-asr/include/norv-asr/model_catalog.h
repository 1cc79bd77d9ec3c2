// The speech models norv runs on the computer: what each one is, where it
// is downloaded from, and the models folder that holds them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "brund-support/io_error.h"
#include "norv-core/model_id.h"

namespace norv {

inline constexpr std::size_t model_count = 6;
inline constexpr std::array<ModelId, model_count> all_model_ids = {
    ModelId::ParakeetTdtV3,        ModelId::WhisperTurbo,     ModelId::SileroVad,
    ModelId::PyannoteSegmentation, ModelId::SpeakerEmbedding, ModelId::StreamingNemotron,
};

// The JSON spelling, "parakeetTdtV3" ... "streamingNemotron".
std::string_view model_id_name(ModelId id);
std::optional<ModelId> model_id_from_name(std::string_view name);

// One downloadable file. `sha256` is 64 lowercase hexadecimal characters, or
// absent when the expected digest is not known: then only the size is
// verified.
struct ModelDownload {
    std::string url;
    std::string file_name;
    std::uint64_t size = 0;
    std::optional<std::string> sha256;

    friend bool operator==(const ModelDownload&, const ModelDownload&) = default;
};

// A bzip2-compressed tar archive with one top-level folder, of which `files`
// are installed. `mirror_parts`, when not empty, are the same archive cut
// into consecutive parts.
struct ArchiveSource {
    std::string url;
    std::string file_name;
    std::uint64_t size = 0;
    std::optional<std::string> sha256;
    std::string top_folder;
    std::vector<std::string> files;
    std::vector<ModelDownload> mirror_parts;

    friend bool operator==(const ArchiveSource&, const ArchiveSource&) = default;
};

// Single files, each placed directly in the model's folder.
struct FilesSource {
    std::vector<ModelDownload> files;

    friend bool operator==(const FilesSource&, const FilesSource&) = default;
};

using ModelSource = std::variant<ArchiveSource, FilesSource>;

struct ModelCatalogEntry {
    std::string display_name;
    // The folder's name in the models folder; also the model's name among the
    // partial files of a download.
    std::string folder;
    std::vector<std::string> required_files;
    ModelSource source;
    std::uint64_t installed_bytes = 0;
    ModelId id = ModelId::ParakeetTdtV3;
};

// Entry i has id i.
using ModelCatalog = std::array<ModelCatalogEntry, model_count>;

// The published models. Immutable; safe to read from any thread.
const ModelCatalog& model_catalog();

// Names inside the models folder besides the models' own folders.
inline constexpr std::string_view partial_folder_name = ".partial";
// The streaming model of earlier versions: never written, removed with all models.
inline constexpr std::string_view legacy_streaming_folder_name =
    "sherpa-onnx-streaming-zipformer-en-2023-06-26";

// The models folder with the catalogue it is laid out by. Tests give a
// catalogue of their own (local URLs, small sizes, known digests).
// All operations are plain file-system calls, callable from any thread.
class ModelFolders {
public:
    explicit ModelFolders(std::filesystem::path models_dir, ModelCatalog catalog = model_catalog());

    const std::filesystem::path& models_dir() const { return models_dir_; }
    const ModelCatalog& catalog() const { return catalog_; }
    const ModelCatalogEntry& entry(ModelId id) const { return catalog_[static_cast<std::size_t>(id)]; }

    std::filesystem::path model_dir_path(ModelId id) const;
    std::filesystem::path model_file_path(ModelId id, std::string_view file_name) const;
    std::filesystem::path partial_dir_path() const;

    // True when every required file is a regular, non-empty file (links
    // followed). Sizes and digests are checked only while installing.
    bool model_is_installed(ModelId id) const;

    // Removes the model's folder, then its download leftovers (failures
    // there are ignored). A missing folder is no error. The caller clears
    // the engine cache first so that no engine keeps using the files.
    std::expected<void, brund::IoError> delete_model_files(ModelId id) const;

    // Every model in catalogue order (the first failure stops and leaves the
    // later ones), then the legacy streaming folder and the whole partial
    // folder. The caller clears the engine cache first, waiting for its lock.
    std::expected<void, brund::IoError> delete_all_models() const;

private:
    std::filesystem::path models_dir_;
    ModelCatalog catalog_;
};

}  // namespace norv
