/*
 * Cuts voice clips for a meeting's speakers out of its microphone and system tracks and stores
 * each clip's path in the database. extract_speaker_clips drives the work: open_clip_source gives
 * it a file to cut from for each track, clip_extract returns the clips by speaker label, and
 * stored_clip_path turns each file into the text that is saved. Problems are logged rather than
 * returned, so the caller gets no result to check.
 */
#include "norv-app/processing/speaker_clips.h"

#include <sys/stat.h>

#include <optional>

#include "norv-app/state/app_state.h"
#include "norv-asr/audio_import.h"
#include "norv-asr/m4a.h"
#include "norv-asr/speech_shutdown.h"
#include "norv-asr/temp_files.h"
#include "norv-audio/clips.h"
#include "norv-storage/repo_people.h"
#include "norv-storage/repo_read.h"

namespace norv {

namespace {

// The WAV to cut from, and the temporary file to remove afterwards.
struct ClipSource {
    std::filesystem::path wav;
    std::optional<std::filesystem::path> temporary;
};

// Only M4A tracks are converted; another track is used in place with no temporary. If the temp
// folder or the conversion fails, the track itself is returned after a warning, so the caller
// always has a path to pass on.
ClipSource open_clip_source(AppState& state, const std::filesystem::path& track) {
    if (!is_m4a_path(track)) return {track, std::nullopt};
    auto folder = private_temp_folder(state.env);
    if (!folder) {
        state.log_warn("Speaker clips: " + folder.error().message());
        return {track, std::nullopt};
    }
    // The gate ties the conversion to the app's speech shutdown.
    const ShutdownGate gate = shutdown_gate_of(state.speech_shutdown());
    auto wav = m4a_to_temp_wav(track, *folder, gate);
    if (!wav) {
        state.log_warn("Speaker clips: " + wav.error().message());
        return {track, std::nullopt};
    }
    return {*wav, *wav};
}

}  // namespace

// Works on the path text alone, without touching the disk. With the folder /m/7, the clip
// /m/7/clips/a.wav is stored as clips/a.wav, while /other/a.wav would give a path starting with
// ".." and so keeps its full form.
std::string stored_clip_path(const std::filesystem::path& meeting_folder, const std::filesystem::path& clip) {
    const std::filesystem::path relative =
        clip.lexically_normal().lexically_relative(meeting_folder.lexically_normal());
    std::string text =
        relative.empty() || *relative.begin() == ".." ? clip.string() : relative.generic_string();
    for (char& c : text)
        if (c == '\\') c = '/';
    return text;
}

void extract_speaker_clips(AppState& state, std::int64_t meeting_id,
                           const std::filesystem::path& meeting_folder,
                           const std::filesystem::path& mic_track, const std::filesystem::path& system_track,
                           std::int64_t inter_track_offset_ms) {
    auto segments = fetch_segments(state.db, meeting_id);
    const std::vector<TranscriptSegment> none;
    // A failed read is handled like a meeting without segments.
    const auto& list = segments ? *segments : none;
    const std::filesystem::path clips = meeting_folder / "clips";
    // Voice clips are as private as the tracks they come from.
    std::error_code ignored;
    // create_directory returns true only when it made the folder, so the mode of an existing one
    // is left alone. It makes one level, so the meeting folder must already exist.
    if (std::filesystem::create_directory(clips, ignored)) ::chmod(clips.c_str(), 0700);

    const ClipSource mic = open_clip_source(state, mic_track);
    const ClipSource system = open_clip_source(state, system_track);
    ClipOptions options;
    options.max_seconds = 5.0;
    options.min_segment_seconds = 3.0;
    options.track_offset_ms = inter_track_offset_ms;
    const auto cut = clip_extract(state.env, list, mic.wav, system.wav, clips, options);
    // Removal has to wait until the cut is done, because clip_extract reads these WAVs. The
    // temporary is set only for converted tracks, so an original recording is not deleted here.
    for (const auto* source : {&mic, &system})
        if (source->temporary) std::filesystem::remove(*source->temporary, ignored);

    for (const auto& [label, file] : cut) {
        ::chmod(file.c_str(), 0600);
        // One failed save is logged and the loop goes on with the other speakers.
        auto stored =
            set_speaker_clip_path(state.db, meeting_id, label, stored_clip_path(meeting_folder, file));
        if (!stored)
            state.log_error("Saving speaker clip '" + label + "' failed: " + stored.error().message());
    }
}

}  // namespace norv
