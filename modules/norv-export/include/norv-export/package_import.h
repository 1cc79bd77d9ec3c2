// Turning a read package into a new meeting folder: every file the
// manifest names is checked to lie where it should (no links, nothing
// outside its place), copied into a staging folder of the recordings
// folder, and the staging folder is renamed to the meeting's folder only
// when everything is in. Storing the meeting is the caller's step.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "norv-core/records.h"
#include "norv-export/package_error.h"
#include "norv-export/package_read.h"

namespace norv {

struct ImportedMeetingBundle {
    Meeting meeting;  // no id; uuid and recording path set
    std::vector<TranscriptSegment> segments;
    std::vector<Speaker> speakers;
    std::optional<Summary> summary;
    std::vector<ActionItem> action_items;
    std::vector<MeetingScreenshot> screenshots;  // paths relative to the folder
    std::vector<MeetingContextItem> context_items;
    std::filesystem::path folder;
};

// Copies the package's media into a new meeting folder of `recordings`
// ("rec-{uuid}" or "note-{uuid}", another fresh uuid appended when taken).
// Archives are unpacked into `temp_folder` first, and that copy is removed
// again whatever happens.
PackageResult<ImportedMeetingBundle> package_import(const OpenedPackage& package,
                                                    const std::filesystem::path& recordings,
                                                    const std::filesystem::path& temp_folder);

// The file named by `components` under `root`: no link on the way, folders
// then a regular file, lying inside the root at least one folder deep.
PackageResult<void> package_file_check(const std::filesystem::path& root,
                                       const std::vector<std::string>& components);

// Removes the bundle's meeting folder with everything in it.
std::expected<void, brund::IoError> remove_imported_folder(ImportedMeetingBundle bundle);

// One import per meeting uuid at a time in this process.
class ImportUuidLock {
public:
    class Guard {
    public:
        Guard(ImportUuidLock& lock, std::string uuid) : lock_(&lock), uuid_(std::move(uuid)) {}
        Guard(Guard&& other) noexcept
            : lock_(std::exchange(other.lock_, nullptr)), uuid_(std::move(other.uuid_)) {}
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        Guard& operator=(Guard&&) = delete;
        ~Guard() {
            if (lock_) lock_->release(uuid_);
        }

    private:
        ImportUuidLock* lock_;
        std::string uuid_;
    };

    // The process's one lock.
    static ImportUuidLock& instance();
    // Waits while another import holds `uuid`.
    Guard acquire(std::string uuid);

private:
    void release(const std::string& uuid);

    std::mutex mutex_;
    std::condition_variable released_;
    std::set<std::string> busy_;
};

}  // namespace norv
