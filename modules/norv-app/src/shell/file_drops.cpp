/*
 * Handles files dragged onto the window. A drop's paths are stored in a registry under a fresh id,
 * and the window is sent that id with a description of each file; a later command hands the id
 * back to dropped_files to get the real paths. The registry holds a limited number of drops, so an
 * old id can stop working. Two path checks used around file access complete it.
 */
#include "norv-app/shell/file_drops.h"

#include <algorithm>
#include <array>
#include <utility>

#include "brund-json/json.h"
#include "brund-support/text.h"
#include "brund-support/uuid.h"
#include "norv-app/state/localize.h"
#include "norv-core/events.h"

namespace norv {

namespace fs = std::filesystem;

namespace {

std::string new_drop_id() {
    std::string id = brund::new_uuid_v4();
    std::erase(id, '-');
    return id;
}

bool holds_nul(const fs::path& path) {
    return path.native().find('\0') != std::string::npos;
}

}  // namespace

std::string DropRegistry::add(std::vector<fs::path> paths) {
    std::string id = new_drop_id();
    // The id is made before locking; the lock covers only the queue, from which the oldest drops
    // leave first.
    brund::MutexLock lock(mutex_);
    drops_.push_back({id, std::move(paths)});
    while (drops_.size() > capacity) drops_.pop_front();
    return id;
}

std::optional<std::vector<fs::path>> DropRegistry::find(std::string_view drop_id) const {
    brund::MutexLock lock(mutex_);
    // The paths are returned as a copy, and the drop stays, so the same id can be looked up again.
    for (const Drop& drop : drops_)
        if (drop.id == drop_id) return drop.paths;
    return std::nullopt;
}

std::string write_drag_drop_notice(const DragDropEvent& event) {
    // Indexed by the value of DragDropKind, so the order here must follow the enum.
    static constexpr std::array<std::string_view, 4> types = {"enter", "over", "drop", "leave"};
    std::string out;
    brund::json::Writer w(out);
    w.begin_object();
    w.field("type", types[static_cast<std::size_t>(event.kind)]);
    // Only "enter" lists the paths and "leave" has no position; for a drop, the paths travel by
    // emit_file_drop.
    if (event.kind == DragDropKind::Enter) {
        w.key("paths").begin_array();
        for (const fs::path& path : event.paths) w.value(brund::to_valid_utf8(path.native()));
        w.end_array();
    }
    if (event.kind != DragDropKind::Leave) {
        w.key("position").begin_object();
        w.field("x", event.x);
        w.field("y", event.y);
        w.end_object();
    }
    w.end_object();
    return out;
}

void emit_file_drop(DropRegistry* registry, const DragDropEvent& event, const EmitToWindow& emit,
                    const brund::Env& env) {
    if (event.kind != DragDropKind::Drop || registry == nullptr) return;
    FileDropEvent payload{.drop_id = registry->add(event.paths), .files = {}, .x = event.x, .y = event.y};
    payload.files.reserve(event.paths.size());
    for (const fs::path& path : event.paths) payload.files.push_back(dropped_file_from_path(path.native()));
    if (auto emitted = emit("norv://file-drop", write_file_drop_event(payload)); !emitted)
        env.log({.level = brund::LogLevel::Warn,
                 .message = "file drop emit failed: " + emitted.error(),
                 .app = {},
                 .path = {}});
}

std::expected<std::vector<fs::path>, std::string> dropped_files(const DropRegistry& registry,
                                                                std::string_view drop_id) {
    if (auto paths = registry.find(drop_id)) return std::move(*paths);
    return std::unexpected(localize("The dropped files are no longer available. Please drop them again."));
}

bool path_is_inside(const fs::path& folder, const fs::path& path) {
    // A path with a NUL would be cut short at the system call, so the check would look at a
    // different path.
    if (holds_nul(folder) || holds_nul(path)) return false;
    std::error_code error;
    const fs::path canonical_folder = fs::canonical(folder, error);
    if (error) return false;
    const fs::path canonical_path = fs::canonical(path, error);
    if (error) return false;
    // The links and ".." are resolved by now, and whole components are compared: "/a/b" holds
    // "/a/b/c" but not "/a/bc". A folder counts as inside itself, and both paths must exist.
    return std::ranges::mismatch(canonical_folder, canonical_path).in1 == canonical_folder.end();
}

bool is_audio_file_name(const fs::path& path) {
    static constexpr std::array<std::string_view, 12> audio_extensions = {
        "m4a", "mp4", "aac", "mp3", "wav", "ogg", "oga", "aif", "caf", "flac", "aiff", "aifc",
    };
    const std::string ext = dropped_file_from_path(path.native()).ext;
    // The comparison is exact, so the list is in lower case and without dots.
    return std::ranges::find(audio_extensions, ext) != audio_extensions.end();
}

}  // namespace norv
