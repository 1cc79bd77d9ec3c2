// A meeting with a folder of media for the package tests, and a look into
// the archives they write.
#pragma once

#include <sys/stat.h>
#include <zip.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "brund-test/temp_dir.h"
#include "norv-export/meeting_export.h"

namespace norv::test {

// Written in capitals on purpose of comparison: the tests expect the lower-case form after export
// and import.
inline constexpr const char* package_uuid = "0F8FAD5B-D9CB-469F-A165-70867728950E";

// A meeting folder with both m4a tracks, two clips, a screenshot and a
// context file, and the meeting that names them.
struct MeetingFolder {
    std::filesystem::path folder;
    MeetingExport meeting;

    // Building it again over the same folder is allowed: existing directories are accepted, the
    // files below are rewritten and the meeting starts afresh. Other files in the folder are left
    // alone.
    explicit MeetingFolder(const std::filesystem::path& where) : folder(where) {
        namespace fs = std::filesystem;
        fs::create_directories(folder / "clips");
        fs::create_directories(folder / "screenshots");
        fs::create_directories(folder / "context" / "docs");
        brund::test::write_file(folder / "me.m4a", "ME-AUDIO");
        brund::test::write_file(folder / "others.m4a", "OTHERS-AUDIO");
        brund::test::write_file(folder / "clips" / "a.wav", "CLIP-A");
        brund::test::write_file(folder / "screenshots" / "shot.PNG", "PNG-BYTES");
        // Long and uniform, so it shrinks well when deflated.
        brund::test::write_file(folder / "context" / "docs" / "notes.txt", std::string(5000, 'n'));
        Meeting& m = meeting.meeting;
        // The id and the recording path belong to this machine. The import test expects the id to
        // be gone and the path to point at the new folder.
        m.id = 7;
        m.uuid = package_uuid;
        m.title = "Weekly sync";
        m.started_at = {1714550400, 0};
        m.created_at = {1714550400, 0};
        m.template_id = "standard";
        m.recording_path = folder.string();
        TranscriptSegment segment;
        segment.speaker_label = "me";
        segment.text = "hello";
        segment.end_ms = 480;
        meeting.segments = {segment};
        Speaker me;
        me.label = "me";
        me.display_name = "Ana";
        // Relative to the meeting folder, unlike the second speaker's path to the same file.
        me.clip_path = "clips/a.wav";
        Speaker others;
        others.label = "others";
        others.display_name = "Ben";
        others.clip_path = (folder / "clips" / "a.wav").string();  // the same clip, absolute
        meeting.speakers = {me, others};
        ActionItem task;
        task.text = "Ship it";
        // Gives the import something to clear, as a project of the old installation must not carry
        // over.
        task.project_id = "p1";
        meeting.action_items = {task};
        MeetingScreenshot shot;
        shot.timestamp_ms = 65000;
        // The capital ending checks that the file type is recognised regardless of case and that
        // the name keeps its spelling.
        shot.relative_path = "screenshots/shot.PNG";
        meeting.screenshots = {shot};
        // One item with a file and one with text alone, to cover both shapes of a context item.
        MeetingContextItem file;
        file.kind = ContextItemKind::File;
        file.source = "user";
        file.external_id = "f1";
        file.relative_path = "context/docs/notes.txt";
        MeetingContextItem chat;
        chat.kind = ContextItemKind::Chat;
        chat.source = "quav";
        chat.external_id = "c1";
        chat.text = "hi";
        meeting.context_items = {file, chat};
    }
};

// Equality compares all four fields, so a whole list can be checked in one expectation.
struct ArchiveEntry {
    std::string name;
    int method = 0;
    std::time_t mtime = 0;
    std::uint32_t mode = 0;  // from the Unix external attributes
    bool operator==(const ArchiveEntry&) const = default;
};

// 1980-01-01 00:00:00 as the archive reader gives a DOS time back (local).
inline std::time_t dos_epoch() {
    // Years count from 1900, so 80 means 1980; the month stays 0 for January. The -1 lets mktime
    // work out daylight saving for the local zone.
    std::tm start{};
    start.tm_year = 80;
    start.tm_mday = 1;
    start.tm_isdst = -1;
    return std::mktime(&start);
}

// Lists entries in archive order, unsorted, so callers can check the order. A file that cannot be
// opened gives an empty list.
inline std::vector<ArchiveEntry> archive_entries(const std::filesystem::path& file) {
    std::vector<ArchiveEntry> out;
    int code = 0;
    zip_t* archive = zip_open(file.c_str(), ZIP_RDONLY, &code);
    if (!archive) return out;
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st);
        // The name is copied into a std::string, because libzip's pointer is not valid once the
        // archive is closed. The mode is filled in below.
        ArchiveEntry entry{st.name, st.comp_method, st.mtime};
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        zip_file_get_external_attributes(archive, static_cast<zip_uint64_t>(i), 0, &system, &attributes);
        // The Unix mode sits in the upper 16 bits: 0x81A40000 becomes 0x81A4, which is octal
        // 100644, a regular file with mode 0644.
        entry.mode = attributes >> 16;
        out.push_back(entry);
    }
    // Closes without writing anything back.
    zip_discard(archive);
    return out;
}

// Writes an archive of (name, bytes) entries; names ending in "/" are
// folders. `symlinks` marks entries as symbolic links in their Unix mode.
inline void write_archive(const std::filesystem::path& file,
                          const std::vector<std::pair<std::string, std::string>>& entries,
                          const std::vector<std::string>& symlinks = {}) {
    int code = 0;
    // Truncating starts from an empty archive even if the file already exists.
    zip_t* archive = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    for (const auto& [name, bytes] : entries) {
        zip_int64_t index;
        if (name.ends_with('/')) {
            index = zip_dir_add(archive, name.c_str(), ZIP_FL_ENC_RAW);
        } else {
            // The 0 leaves ownership of the bytes with the caller and libzip does not copy them,
            // so entries must live until zip_close.
            zip_source_t* source = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
            index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_RAW);
        }
        // A link's target is the entry's bytes. Names must match exactly, and the mode 0xA1FF
        // (link, 0777) goes into the upper half as 0xA1FF0000.
        for (const auto& link : symlinks) {
            if (link == name)
                zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                                 static_cast<zip_uint32_t>(S_IFLNK | 0777) << 16);
        }
    }
    // The data is read and the file written here, not in the calls above.
    zip_close(archive);
}

}  // namespace norv::test
