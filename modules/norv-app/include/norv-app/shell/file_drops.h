// Files dropped onto a window, and the path checks of the commands that act
// on files. The page never sees a dropped path: it gets a drop id, the names
// and the position, and a command asks the registry for the paths of that
// id. So a page can act only on files a person really dropped, and only on
// the last few drops.
#pragma once

#include <cstddef>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brund-support/env.h"
#include "brund-support/thread_annotations.h"

namespace norv {

// The most recent drops, by id. Drops arrive on the window shell's thread,
// lookups on command threads; the lock is held only to add or to copy.
class DropRegistry {
public:
    static constexpr std::size_t capacity = 8;

    // Keeps `paths` under a fresh id (32 lower-case hex digits, a random
    // version-4 UUID without hyphens) and forgets the oldest drops beyond
    // `capacity`; the id.
    std::string add(std::vector<std::filesystem::path> paths) BRUND_EXCLUDES(mutex_);

    // A copy of the paths of the drop with exactly this id; it stays kept.
    std::optional<std::vector<std::filesystem::path>> find(std::string_view drop_id) const
        BRUND_EXCLUDES(mutex_);

private:
    struct Drop {
        std::string id;
        std::vector<std::filesystem::path> paths;
    };
    mutable brund::Mutex mutex_;
    std::deque<Drop> drops_ BRUND_GUARDED_BY(mutex_);  // oldest first
};

enum class DragDropKind { Enter, Over, Drop, Leave };

// A drag-and-drop event as the window shell reports it.
struct DragDropEvent {
    DragDropKind kind = DragDropKind::Drop;
    std::vector<std::filesystem::path> paths;  // in the reported order
    double x = 0;
    double y = 0;
};

// The page's own notice of a drag over its window, as its drag-and-drop
// subscription gets it: {"type": "enter" | "over" | "drop" | "leave"},
// with "paths" (the dragged paths as texts, ill-formed UTF-8 replaced) on
// enter and "position" {"x", "y"} (null for a value that is not finite) on
// all but leave.
std::string write_drag_drop_notice(const DragDropEvent& event);

// Emits an event with its JSON payload to the window that got the drop.
using EmitToWindow =
    std::function<std::expected<void, std::string>(std::string_view event, std::string payload)>;

// Only a drop counts: it is kept in `registry` (none: nothing happens) and
// "norv://file-drop" goes to the window with the id, the files' names and
// extensions and the position. A failed emit is logged at warn level
// ("file drop emit failed: {}"); the drop stays kept.
void emit_file_drop(DropRegistry* registry, const DragDropEvent& event, const EmitToWindow& emit,
                    const brund::Env& env);

// The paths of a kept drop; else the localized "no longer available" text.
std::expected<std::vector<std::filesystem::path>, std::string> dropped_files(const DropRegistry& registry,
                                                                             std::string_view drop_id);

// True when `path` and `folder` both exist and the canonical path (links
// followed, "." and ".." gone) is the canonical folder or lies below it,
// compared component by component. False on any failure, and for a path
// holding a NUL byte.
bool path_is_inside(const std::filesystem::path& folder, const std::filesystem::path& path);

// True when the final name's extension (lower-cased, as a dropped file's
// "ext") is one of the audio kinds an import reads.
bool is_audio_file_name(const std::filesystem::path& path);

}  // namespace norv
