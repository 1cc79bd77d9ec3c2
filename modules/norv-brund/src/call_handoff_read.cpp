/*
 * Reads manifest.json of a call hand-off folder and builds a CallHandoff from either of two
 * manifest forms. recap_manifest_read loads and parses the file, then picks the form. An audio
 * manifest goes to handoff_manifest_validate, which checks its tracks, videos and context items
 * against the files in the folder and fails as a whole at the first violation. The other form is
 * read more leniently: a chat, event or asset list that cannot be read counts as empty. Both forms
 * end in recap_chat_messages, which needs the start of the call to place messages that carry only
 * a clock time.
 */
#include "norv-brund/call_handoff_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <map>
#include <set>
#include <utility>

#include "brund-support/text.h"
#include "brund-support/unique_fd.h"
#include "norv-brund/call_chat.h"
#include "norv-brund/call_manifest.h"
#include "norv-brund/handoff_files.h"

namespace norv {
namespace fs = std::filesystem;
using brund::json::Value;

namespace {

constexpr std::uint64_t manifest_limit = 16ull << 20;
constexpr std::size_t track_limit = 64;
constexpr std::uint64_t track_size_limit = 1ull << 30;
// Bounds the sum, since the limits above alone would allow 64 tracks of 1 GiB each.
constexpr std::uint64_t tracks_size_limit = 8ull << 30;
constexpr std::size_t video_limit = 32;
constexpr std::uint64_t video_size_limit = 4ull << 30;
constexpr std::uint64_t videos_size_limit = 16ull << 30;
constexpr std::size_t context_item_limit = 10'000;
// Counted in characters, not bytes.
constexpr std::size_t name_limit = 256;
// Bounds the chunk headers visited in one WAV, so a file made of countless tiny chunks cannot keep
// the check busy.
constexpr int wav_chunk_limit = 64;

std::unexpected<CallHandoffError> invalid(std::string_view reason) {
    return std::unexpected(CallHandoffError{CallHandoffError::Kind::Invalid, reason});
}

std::string trimmed_text(std::string_view text) {
    return std::string(brund::trim(text));
}

// Tests decoded code points, because the bytes 0x80 to 0x9F also occur inside ordinary multi-byte
// characters and must not count as controls there.
bool has_control(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const brund::Utf8Char c = brund::decode_utf8(text, at);
        if (c.value < 0x20 || (c.value >= 0x7F && c.value <= 0x9F)) return true;
        at += c.size;
    }
    return false;
}

bool ends_with_ignoring_case(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() &&
           brund::equals_ignore_ascii_case(text.substr(text.size() - suffix.size()), suffix);
}

std::optional<std::uint64_t> size_of(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

// The top byte is widened before the shift, as 0x80 or more shifted by 24 does not fit a signed
// int. The bytes 80 3E 00 00 give 0x3E80 = 16000.
std::uint32_t le32(const unsigned char* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint16_t le16(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

// Fills the whole buffer or returns false. pread may deliver less than asked, hence the loop; the
// end of the file before `size` bytes counts as failure, which is how files that are too short are
// refused.
bool read_at(int fd, std::uint64_t offset, unsigned char* out, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = ::pread(fd, out + done, size - done, static_cast<off_t>(offset + done));
        if (got <= 0) return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

// A "tracks" key is enough, whatever its value or the version. Such a manifest with another
// version is then refused by handoff_manifest_validate and not read as the other form.
bool is_audio_handoff(const Value& manifest) {
    if (!manifest.is_object()) return false;
    if (manifest.contains("tracks")) return true;
    const auto version = manifest.find("formatVersion");
    return version != manifest.end() && brund::json::is_i64(*version) && version->get<std::int64_t>() == 4;
}

// "me" for the first local track, "others_<k>" for the rest in order.
std::vector<std::string> track_labels(const std::vector<TrackDto>& tracks) {
    // One label for each track at the same index. Local, remote, local gives "me", "others_1",
    // "others_2": a second local track is numbered like the rest.
    std::vector<std::string> labels;
    bool me_taken = false;
    std::size_t others = 0;
    for (const TrackDto& track : tracks) {
        if (track.local && !me_taken) {
            me_taken = true;
            labels.emplace_back("me");
        } else {
            labels.push_back("others_" + std::to_string(++others));
        }
    }
    return labels;
}

// Appends to `out` while it checks, so after an error `out` may hold the videos before the bad
// one; the caller then drops the whole hand-off.
std::expected<void, CallHandoffError> videos_validate(const std::vector<VideoDto>& videos,
                                                      const fs::path& folder,
                                                      std::vector<HandoffVideo>& out) {
    if (videos.size() > video_limit) return invalid("a call carries at most 32 videos");
    std::set<std::string, std::less<>> names;
    std::uint64_t total = 0;
    for (const VideoDto& video : videos) {
        // The suffix is compared without regard to case, but names count as repeated only when
        // they are spelled exactly alike.
        if (video.file.empty() || !ends_with_ignoring_case(video.file, ".mp4") ||
            !names.insert(video.file).second)
            return invalid("video file is not an .mp4 or is named twice");
        std::optional<std::string> display_name;
        if (video.display_name) {
            // Unlike a track's name, a video's may be empty after trimming.
            display_name = trimmed_text(*video.display_name);
            if (brund::char_count(*display_name) > name_limit || has_control(*display_name))
                return invalid("video displayName is too long or has control characters");
        }
        std::optional<brund::UtcTime> started_at;
        if (video.started_at) {
            started_at = brund::parse_rfc3339(*video.started_at);
            if (!started_at) return invalid("video startedAt is not an ISO-8601 time");
        }
        const auto path = handoff_relative_file(video.file, folder, "video");
        if (!path) return invalid("video file is not a regular file below video/");
        const auto size = size_of(*path);
        if (!size) return invalid("video file unreadable");
        if (*size > video_size_limit) return invalid("video file too large");
        // The sum stops at the largest value instead of wrapping round, since a wrapped total
        // would pass the limit below.
        total = *size > std::numeric_limits<std::uint64_t>::max() - total
                    ? std::numeric_limits<std::uint64_t>::max()
                    : total + *size;
        if (total > videos_size_limit) return invalid("videos too large together");
        brund::UniqueFd fd(::open(path->c_str(), O_RDONLY | O_CLOEXEC));
        // An MP4 file begins with a box header: four bytes of size, then four of type, which must
        // be "ftyp". A file shorter than eight bytes fails in read_at.
        std::array<unsigned char, 8> head{};
        if (!fd || !read_at(fd.get(), 0, head.data(), head.size()) ||
            std::memcmp(head.data() + 4, "ftyp", 4) != 0)
            return invalid("video is not an MP4 file");
        // The box size is big-endian, unlike the WAV fields. A box cannot be smaller than its own
        // 8-byte header, so 2 to 7 are refused; 0 and 1 pass because the format gives them special
        // meanings (up to the end of the file, and a 64-bit size that follows).
        const std::uint32_t box = (std::uint32_t{head[0]} << 24) | (head[1] << 16) | (head[2] << 8) | head[3];
        if (box >= 2 && box <= 7) return invalid("video is not an MP4 file");
        out.push_back({.path = *path,
                       .file = video.file,
                       .display_name = std::move(display_name),
                       .size_bytes = *size,
                       .started_at = started_at});
    }
    return {};
}

// Works on the raw JSON, where keys outside the two lists can still be seen. An attachment that
// does not resolve fails the hand-off here, whereas recap_chat_messages would silently leave it
// out.
std::expected<void, CallHandoffError> context_items_check(const std::vector<Value>& items,
                                                          const fs::path& folder) {
    static constexpr std::array<std::string_view, 8> item_keys{
        "id", "timestampMs", "sentAt", "senderId", "senderName", "text", "links", "attachments"};
    static constexpr std::array<std::string_view, 5> attachment_keys{"id", "payloadReference", "originalName",
                                                                     "mediaType", "byteCount"};
    auto only = [](const Value& object, auto& keys) {
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (std::ranges::find(keys, it.key()) == keys.end()) return false;
        }
        return true;
    };
    if (items.size() > context_item_limit) return invalid("too many contextItems");
    for (const Value& item : items) {
        if (!item.is_object() || !only(item, item_keys)) return invalid("unknown contextItems field");
        const auto attachments = item.find("attachments");
        // Leaving the key out is fine, but an explicit null is not a list and is refused.
        if (attachments == item.end()) continue;
        if (!attachments->is_array()) return invalid("contextItems attachments is not a list");
        for (const Value& attachment : *attachments) {
            if (!attachment.is_object() || !only(attachment, attachment_keys))
                return invalid("unknown attachment field");
            const auto reference = attachment.find("payloadReference");
            if (reference == attachment.end() || !reference->is_string())
                return invalid("attachment without payloadReference");
            // Only asks whether the file resolves; the path itself is worked out again when the
            // messages are built.
            if (!handoff_relative_file(reference->get<std::string>(), folder, "context"))
                return invalid("attachment is not a regular file below context/");
        }
    }
    return {};
}

// The chat, context events or assets: all or nothing, an unreadable list
// counts as empty.
template <class Read>
auto lenient_list(const std::optional<Value>& value, Read&& read) {
    // `read` is named here just for its result type and is not called.
    decltype(*read(Value())) none{};
    if (!value || !value->is_array()) return none;
    auto list = read(*value);
    return list ? std::move(*list) : none;
}

}  // namespace

// The reason appears for Invalid alone, for example "call hand-off invalid: manifest too large";
// the other two kinds have fixed texts.
std::string CallHandoffError::message() const {
    switch (kind) {
        case Kind::ManifestMissing:
            return "call hand-off manifest missing";
        case Kind::ManifestUnreadable:
            return "call hand-off manifest unreadable";
        case Kind::Invalid:
            break;
    }
    return "call hand-off invalid: " + std::string(reason);
}

// Returns the number of samples, worked out from the size in the "data" chunk header; the audio
// itself is not read. Walks the chunks from the start of the file and needs an accepted "fmt "
// chunk before "data".
std::expected<std::uint64_t, CallHandoffError> handoff_track_check(const fs::path& wav) {
    constexpr std::string_view bad_format = "track is not a mono 16 kHz 16-bit PCM WAV";
    brund::UniqueFd fd(::open(wav.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return invalid("track file unreadable");
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return invalid(bad_format);
    const auto length = static_cast<std::uint64_t>(st.st_size);
    std::array<unsigned char, 12> riff{};
    if (!read_at(fd.get(), 0, riff.data(), riff.size()) || std::memcmp(riff.data(), "RIFF", 4) != 0 ||
        std::memcmp(riff.data() + 8, "WAVE", 4) != 0)
        return invalid(bad_format);
    bool format_accepted = false;
    // The first chunk header follows the 12 bytes of "RIFF", size and "WAVE".
    std::uint64_t offset = 12;
    for (int headers = 1;; ++headers) {
        std::array<unsigned char, 8> header{};
        if (!read_at(fd.get(), offset, header.data(), header.size())) return invalid(bad_format);
        const std::uint32_t size = le32(header.data() + 4);
        if (std::memcmp(header.data(), "fmt ", 4) == 0) {
            // The upper bound keeps the read inside the 64-byte buffer below; the lower one makes
            // sure that the fields up to offset 15 are present.
            if (size < 16 || size > 64) return invalid(bad_format);
            std::array<unsigned char, 64> body{};
            if (!read_at(fd.get(), offset + 8, body.data(), size)) return invalid(bad_format);
            std::uint16_t tag = le16(body.data());
            // With this tag the actual format code is the two bytes at offset 24, so the chunk
            // must have at least 26 bytes.
            if (tag == 0xFFFE) {
                if (size < 26) return invalid(bad_format);
                tag = le16(body.data() + 24);
            }
            // In order: PCM, one channel, 16000 samples a second, 16 bits a sample and 2 bytes a
            // frame.
            format_accepted = tag == 1 && le16(body.data() + 2) == 1 && le32(body.data() + 4) == 16000 &&
                              le16(body.data() + 14) == 16 && le16(body.data() + 12) == 2;
            if (!format_accepted) return invalid(bad_format);
        } else if (std::memcmp(header.data(), "data", 4) == 0) {
            if (!format_accepted) return invalid(bad_format);
            // The min keeps the unsigned subtraction from wrapping when the header ends at or past
            // the recorded length. In a file of 1044 bytes with this header at 36, 1000 bytes
            // remain: a size of 1000 passes and gives 500 samples, 1002 is refused.
            if (size % 2 != 0 || size == 0xFFFFFFFFu || size > length - std::min(length, offset + 8))
                return invalid("track WAV is truncated or not finalised");
            return size / 2;
        }
        // Chunks of odd size are followed by a padding byte. A 27-byte chunk at offset 12 puts the
        // next header at 12 + 8 + 27 + 1 = 48. The sum is made in 64 bits, so a huge size cannot
        // wrap back into the file.
        offset += 8 + std::uint64_t{size} + (size % 2);
        // Reaching the end without a "data" chunk is a failure too.
        if (offset >= length || headers >= wav_chunk_limit) return invalid(bad_format);
    }
}

// `size` is the length of the manifest's text in bytes, and `folder` must end in the call's id: a
// path with a trailing slash has an empty file name and is refused. Either every check passes or
// an error is returned, never a partly filled hand-off.
std::expected<CallHandoff, CallHandoffError> handoff_manifest_validate(const Value& value, std::uint64_t size,
                                                                       const fs::path& folder) {
    if (size > manifest_limit) return invalid("manifest too large");
    auto read = manifest_v4_read(value);
    if (!read) return invalid("unknown or malformed manifest field");
    ManifestV4& manifest = *read;
    if (manifest.format_version != 4) return invalid("audio hand-off with an unsupported formatVersion");
    const std::string call_id = trimmed_text(manifest.call_uuid);
    const std::string folder_name = folder.filename().native();
    // Case may differ between the id and the folder name; the hand-off keeps the manifest's
    // spelling.
    if (call_id.empty() || !brund::is_utf8(folder_name) || call_id.size() != folder_name.size() ||
        !brund::equals_ignore_ascii_case(call_id, folder_name))
        return invalid("callUuid does not name its hand-off folder");
    const auto started_at = brund::parse_rfc3339(manifest.started_at);
    if (!started_at) return invalid("startedAt is not an ISO-8601 time");
    if (manifest.duration_ms < 0) return invalid("negative durationMs");
    if (manifest.dropped_chunks && *manifest.dropped_chunks < 0) return invalid("negative droppedChunks");
    if (manifest.tracks.empty() || manifest.tracks.size() > track_limit)
        return invalid("a call carries 1 to 64 tracks");

    CallHandoff handoff;
    handoff.call_uuid = call_id;
    handoff.audio = true;
    handoff.started_at = started_at;
    handoff.duration_ms = manifest.duration_ms;
    handoff.dropped_chunks = manifest.dropped_chunks.value_or(0);
    // A blank id counts as none; any other is kept untrimmed.
    if (manifest.engagement_id && !brund::trim(*manifest.engagement_id).empty())
        handoff.engagement_id = manifest.engagement_id;

    const std::vector<std::string> labels = track_labels(manifest.tracks);
    std::set<std::string, std::less<>> files;
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < manifest.tracks.size(); ++i) {
        const TrackDto& track = manifest.tracks[i];
        const std::string name = trimmed_text(track.display_name);
        if (name.empty() || brund::char_count(name) > name_limit || has_control(name))
            return invalid("track displayName is empty, too long or has control characters");
        const std::string speaker = trimmed_text(track.speaker_id);
        if (speaker.empty() || brund::char_count(speaker) > name_limit)
            return invalid("track speakerId is empty or too long");
        // Repeats are found by exact spelling, before the disk is touched.
        if (!ends_with_ignoring_case(track.file, ".wav") || !files.insert(track.file).second)
            return invalid("track file is not a .wav or is named twice");
        const auto path = handoff_relative_file(track.file, folder, "audio");
        if (!path) return invalid("track file is not a regular file below audio/");
        const auto bytes = size_of(*path);
        if (!bytes) return invalid("track file unreadable");
        if (*bytes > track_size_limit) return invalid("track file too large");
        // Cannot overflow: each size is at most 1 GiB and the loop ends as soon as the sum passes
        // 8 GiB.
        total += *bytes;
        if (total > tracks_size_limit) return invalid("tracks too large together");
        auto samples = handoff_track_check(*path);
        if (!samples) return std::unexpected(samples.error());
        // 48,000 samples give 3000 ms, and fractions of a millisecond are cut off. The first
        // branch avoids overflow in the multiplication by 1000.
        const std::uint64_t ms = *samples > std::numeric_limits<std::uint64_t>::max() / 1000
                                     ? std::numeric_limits<std::uint64_t>::max() / 16000
                                     : *samples * 1000 / 16000;
        handoff.tracks.push_back({.label = labels[i],
                                  .source = *path,
                                  .participant = name,
                                  .length_ms = static_cast<std::int64_t>(
                                      std::min<std::uint64_t>(ms, std::numeric_limits<std::int64_t>::max())),
                                  .local = track.local,
                                  .size_bytes = *bytes});
        // Someone with two tracks is listed once, at the place of the first, while both tracks are
        // kept.
        if (std::ranges::find(handoff.participants, name) == handoff.participants.end())
            handoff.participants.push_back(name);
    }
    if (auto checked =
            videos_validate(manifest.videos.value_or(std::vector<VideoDto>{}), folder, handoff.videos);
        !checked)
        return std::unexpected(checked.error());
    const std::vector<Value> items = manifest.context_items.value_or(std::vector<Value>{});
    // Must come before the conversion below, which works on the same items and yields typed
    // records without the raw keys.
    if (auto checked = context_items_check(items, folder); !checked) return std::unexpected(checked.error());
    auto chat = chat_dtos_read(Value(items));
    if (!chat) return invalid("malformed contextItems");
    // This form has no asset list, so the index is empty. Items that pass the checks can still be
    // dropped here, for instance one with a blank id.
    handoff.chat = recap_chat_messages(std::move(*chat), {}, started_at, folder);
    return handoff;
}

// Failing to open or read the file gives ManifestMissing, text or fields that cannot be read give
// ManifestUnreadable, and a broken rule gives Invalid.
std::expected<CallHandoff, CallHandoffError> recap_manifest_read(const fs::path& folder) {
    using Kind = CallHandoffError::Kind;
    const fs::path file = folder / "manifest.json";
    brund::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    // Type and size are taken from the open descriptor and not from the path, so they belong to
    // the very file that is read below, even if the path is replaced meanwhile.
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::unexpected(CallHandoffError{Kind::ManifestMissing});
    // Read no more than the audio hand-off's limit allows: a bigger manifest
    // is refused whichever form it has, so one file cannot take the memory.
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size > manifest_limit) return invalid("manifest too large");
    std::string text(size, '\0');
    // If the file has shrunk since its size was taken, the read falls short and the manifest
    // counts as missing. An empty file skips the read and goes to the parser as empty text.
    if (size > 0 && !read_at(fd.get(), 0, reinterpret_cast<unsigned char*>(text.data()), size))
        return std::unexpected(CallHandoffError{Kind::ManifestMissing});
    auto value = manifest_parse(text);
    if (!value) return std::unexpected(CallHandoffError{Kind::ManifestUnreadable});
    if (is_audio_handoff(*value)) return handoff_manifest_validate(*value, size, folder);

    auto read = manifest_dto_read(*value);
    if (!read) return std::unexpected(CallHandoffError{Kind::ManifestUnreadable});
    ManifestDto& manifest = *read;
    CallHandoff handoff;
    handoff.call_uuid = manifest.call_uuid;
    handoff.engagement_id = manifest.engagement_id;
    for (const SpeakerDto& speaker : manifest.speakers.value_or(std::vector<SpeakerDto>{}))
        handoff.participants.push_back(speaker.display_name);
    // A time that cannot be parsed is no error here; the start stays empty, and messages without
    // an explicit offset are then left out.
    if (manifest.t0_iso) handoff.started_at = brund::parse_rfc3339(*manifest.t0_iso);

    // quav's speakers become others_1, others_2, ... in order of their first
    // segment; none of them is the user at this computer.
    std::map<std::string, std::string, std::less<>> labels;
    std::int64_t latest_end = 0;
    const std::vector<SegmentDto> segments = manifest.segments.value_or(std::vector<SegmentDto>{});
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const SegmentDto& segment = segments[i];
        // Starts from the first segment's end and not from 0, so the result is the true maximum
        // even if the ends are negative.
        latest_end = i == 0 ? segment.end_ms : std::max(latest_end, segment.end_ms);
        // The entry is inserted before its label is made, so the map's size already counts the new
        // speaker. Segments by b, a, b get others_1, others_2, others_1, and each speaker keeps
        // the name given in their first segment.
        auto [label, added] = labels.try_emplace(segment.speaker_id, "");
        if (added) {
            label->second = "others_" + std::to_string(labels.size());
            handoff.speakers.push_back({label->second, segment.display_name});
        }
        handoff.segments.push_back({.speaker = label->second,
                                    .start_ms = segment.start_ms,
                                    .end_ms = segment.end_ms,
                                    .text = segment.text});
    }
    // A stated duration wins over the segments; with neither, it is 0.
    handoff.duration_ms = manifest.duration_ms.value_or(latest_end);

    // Chat messages go before context events, so when both hold the same id the chat message is
    // the one kept by recap_chat_messages.
    std::vector<ChatDto> entries = lenient_list(manifest.chat_messages, chat_dtos_read);
    for (ChatDto& entry : lenient_list(manifest.context_events, chat_dtos_read))
        entries.push_back(std::move(entry));
    AssetIndex assets;
    for (AttachmentDto& asset : lenient_list(manifest.assets, attachment_dtos_read)) {
        // An asset without an id could not be referred to by a message.
        if (asset.id && !asset.id->empty()) {
            // The key is copied first because the asset that holds it is moved in the same call.
            // With a repeated id the first asset stays.
            std::string id = *asset.id;
            assets.try_emplace(std::move(id), std::move(asset));
        }
    }
    handoff.chat = recap_chat_messages(std::move(entries), assets, handoff.started_at, folder);
    return handoff;
}

}  // namespace norv
