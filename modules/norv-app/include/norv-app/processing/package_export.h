// Meeting packages from the application's side: loading a meeting for an
// export, and importing a package file as a new meeting of the database.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "norv-app/processing/processing_error.h"
#include "norv-core/records.h"
#include "norv-export/meeting_export.h"
#include "norv-export/package_error.h"
#include "norv-export/package_export.h"
#include "norv-export/package_import.h"
#include "norv-storage/database.h"

namespace norv {

// A meeting as loaded for export.
using MeetingFull = MeetingExport;

ProcessingResult<MeetingFull> load_meeting_full(const Database& db, std::int64_t meeting_id);

struct PackageImportOutcome {
    std::int64_t meeting_id = 0;
    bool created = false;  // false: the meeting with the package's uuid was stored already

    friend bool operator==(const PackageImportOutcome&, const PackageImportOutcome&) = default;
};

// Reads the package; returns the stored meeting of its uuid, or copies its
// media into a new folder of `recordings` and stores the meeting in one
// write. Imports of one uuid run one at a time; nothing of a failed import
// stays behind. Archives are unpacked into `temp_folder`. Blocks.
PackageResult<PackageImportOutcome> run_package_import(const Database& db,
                                                       const std::filesystem::path& recordings,
                                                       const std::filesystem::path& package,
                                                       const std::filesystem::path& temp_folder);

struct StoredPackage {
    bool existed = false;
    std::int64_t meeting_id = 0;
};

// Stores the bundle's meeting with its records in one write, then its
// context items (a failure of that second step is only logged).
StorageResult<StoredPackage> import_package_context(const Database& db, const std::string& uuid,
                                                    ImportedMeetingBundle bundle);

}  // namespace norv
