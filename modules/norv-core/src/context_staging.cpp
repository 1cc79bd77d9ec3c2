/*
 * Keeps the files, texts and links added to a meeting in one JSON staging file inside the
 * meeting's folder. add_context_files and add_context_text each build an Entry and pass it to
 * append_staged_context, which holds a lock for that folder while it loads, changes and rewrites
 * the list. read_staged_context and remove_staged_context work on the same file without that lock.
 * A file that cannot be used reads as an empty list, but an append sets it aside before writing a
 * new one. context_entry_to_item converts an entry into a meeting's context item.
 */
#include "norv-core/context_staging.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>

#include "brund-json/json.h"
#include "brund-support/atomic_file.h"
#include "brund-support/text.h"
#include "brund-support/time.h"
#include "brund-support/try.h"
#include "brund-support/uuid.h"
#include "norv-core/media_layout.h"
#include "record_file.h"

namespace norv {

namespace fs = std::filesystem;
using context::Entry;

namespace {

// Label handed to set_aside when an unusable staging file is moved out of the way.
constexpr std::string_view unreadable_marker = "unreadable";

ContextError io_error(brund::IoError error) {
    return ContextError{ContextError::Kind::Io, std::string(), std::move(error)};
}
ContextError io_error(const std::error_code& code, std::string context) {
    return io_error(brund::IoError::from_error_code(code, std::move(context)));
}
// A refusal carries its own sentence, which message() returns without the I/O prefix. The default
// IoError only fills the member and is not read for this kind.
ContextError text_error(std::string text) {
    return ContextError{ContextError::Kind::Refused, std::move(text), brund::IoError{}};
}

// Appends to one meeting folder read, change and rewrite the staging file;
// one mutex per folder keeps two of them from losing each other's entry.
class FolderLock {
public:
    // Works in two steps. The slot is found and counted under the table mutex, which is released
    // before waiting for the folder, so a long wait on one folder does not hold up the others.
    // Counting before the wait keeps the current holder from erasing a slot that someone is still
    // waiting on.
    explicit FolderLock(std::string key) : key_(std::move(key)) {
        {
            std::lock_guard lock(table_mutex());
            slot_ = &table()[key_];  // map nodes stay put while others come and go
            ++slot_->users;
        }
        slot_->mutex.lock();
    }
    ~FolderLock() {
        // The folder's mutex is released before the count drops, because the last user erases the
        // slot and a locked mutex must not be destroyed. It also means a thread never waits for
        // the table mutex while holding a folder's mutex.
        slot_->mutex.unlock();
        std::lock_guard lock(table_mutex());
        if (--slot_->users == 0) table().erase(key_);
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    struct Slot {
        std::mutex mutex;
        int users = 0;  // guarded by table_mutex()
    };
    static std::mutex& table_mutex() {
        static std::mutex mutex;
        return mutex;
    }
    static std::map<std::string, Slot>& table() {  // guarded by table_mutex()
        static std::map<std::string, Slot> slots;
        return slots;
    }

    std::string key_;
    Slot* slot_ = nullptr;
};

// Two spellings of one folder ("m", "m/./", a linked parent) share a lock,
// also before the folder exists.
std::string lock_key(const fs::path& folder) {
    // Normalizing "m/./" leaves "m/", which has no file name, so its parent path "m" is taken to
    // match the plain spelling. A bare root has no relative path and is kept as it is.
    auto normal = [](fs::path p) {
        p = p.lexically_normal();
        if (p.has_relative_path() && !p.has_filename()) p = p.parent_path();
        return p;
    };
    std::error_code ec;
    fs::path absolute = fs::absolute(folder, ec);
    if (ec) absolute = folder;
    // weakly_canonical resolves links in the part of the path that exists and appends the rest, so
    // the key is the same before and after the folder is created below an existing parent. If
    // resolving fails, the absolute path is normalized by its text alone.
    fs::path resolved = fs::weakly_canonical(normal(absolute), ec);
    return normal(ec ? absolute : resolved).native();
}

// Used in both directions, by read_entry for parsing and by kind_name for writing. A kind missing
// here would be stored as "text" and come back as Text.
constexpr brund::json::NamedValue<ContextItemKind> kinds[] = {
    {"text", ContextItemKind::Text},
    {"link", ContextItemKind::Link},
    {"file", ContextItemKind::File},
    {"chat", ContextItemKind::Chat},
};

std::string_view kind_name(ContextItemKind kind) {
    for (const auto& named : kinds) {
        if (named.value == kind) return named.name;
    }
    return "text";
}

// The keys must match those in serialize(), or entries written by one would not be read by the
// other. The outcome of the chained reads is checked at finish(), before the entry is returned.
std::expected<Entry, std::string> read_entry(const brund::json::Value& value) {
    Entry entry;
    auto reader = BRUND_TRY(brund::json::ObjectReader::open(value, "struct Entry"));
    reader.required("kind", entry.kind, [](const auto& v) { return brund::json::read_named_enum(v, kinds); })
        .required("timestampMs", entry.timestamp_ms, brund::json::read_i64)
        .required("source", entry.source, brund::json::read_string)
        .optional("sender", entry.sender, brund::json::read_string)
        .required("externalId", entry.external_id, brund::json::read_string)
        .optional("text", entry.text, brund::json::read_string)
        .optional("linkURL", entry.link_url, brund::json::read_string)
        .optional("relativePath", entry.relative_path, brund::json::read_string);
    BRUND_TRY(reader.finish());
    return entry;
}

// One bad entry fails the whole parse, so the caller gets either the full list or an error.
// Repeated keys within an object are refused as well.
std::expected<std::vector<Entry>, std::string> parse_staging(std::string_view bytes) {
    auto value = brund::json::parse(bytes, {.duplicates = brund::json::Duplicates::Refuse});
    if (!value) return std::unexpected(value.error().message());
    auto entries = BRUND_TRY(brund::json::read_list(*value, read_entry));
    // Orders by time and then by external id: (2000, "b"), (1000, "z"), (2000, "a") become z, a,
    // b. Entries equal in both keep their order from the file. Since sorting happens on loading, a
    // newly appended entry may stand last in the file until the next rewrite.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        if (a.timestamp_ms != b.timestamp_ms) return a.timestamp_ms < b.timestamp_ms;
        return a.external_id < b.external_id;
    });
    return entries;
}

std::string serialize(const std::vector<Entry>& entries) {
    std::string out;
    brund::json::Writer writer(out, brund::json::Style::Compact);
    writer.begin_array();
    for (const Entry& entry : entries) {
        writer.begin_object()
            .field("kind", kind_name(entry.kind))
            .field("timestampMs", entry.timestamp_ms)
            .field("source", entry.source)
            .field("sender", entry.sender)
            .field("externalId", entry.external_id)
            .field("text", entry.text)
            .field("linkURL", entry.link_url)
            .field("relativePath", entry.relative_path)
            .end_object();
    }
    writer.end_array();
    return out;
}

// The staging file as found: missing, readable entries, or unreadable
// (bytes that do not parse, or a file that cannot be read).
struct Staged {
    // A readable file is also present, and entries is filled only when readable is true. Present
    // but not readable is the state that makes an append set the file aside.
    bool present = false;
    bool readable = false;
    std::vector<Entry> entries;
};

Staged load_staging(const fs::path& file) {
    auto bytes = brund::read_file(file);
    if (!bytes) {
        // Only ENOENT counts as missing. Another failure, such as a denied read, reports the file
        // as present, so that its content is not simply overwritten.
        return Staged{.present = bytes.error().code != ENOENT, .readable = false, .entries = {}};
    }
    auto entries = parse_staging(*bytes);
    if (!entries) return Staged{.present = true, .readable = false, .entries = {}};
    return Staged{.present = true, .readable = true, .entries = std::move(*entries)};
}

// Escapes both separators so that the name stays a single path component: a file called a\b.txt is
// stored as a%5Cb.txt. The entry's text keeps the unescaped name.
std::string stored_file_name(std::string_view name) {
    std::string out;
    for (char c : name) {
        if (c == '\\') {
            out += "%5C";
        } else if (c == '/') {
            out += "%2F";
        } else {
            out.push_back(c);
        }
    }
    return out;
}

}  // namespace

std::string ContextError::message() const {
    if (kind == Kind::Refused) return text;
    return "I/O error: " + io.message();
}

// Accepts text that starts with either scheme, in upper or lower case, and has no white space
// anywhere. A sentence that merely begins with a link is therefore kept as text.
bool is_web_link(std::string_view text) {
    auto has_prefix = [&](std::string_view prefix) {
        return text.size() >= prefix.size() &&
               brund::equals_ignore_ascii_case(text.substr(0, prefix.size()), prefix);
    };
    if (!has_prefix("http://") && !has_prefix("https://")) return false;
    // Steps by decoded character, so white space outside ASCII is found too. Malformed bytes are
    // passed over and do not count as white space.
    for (std::size_t offset = 0; offset < text.size();) {
        brund::Utf8Char c = brund::decode_utf8(text, offset);
        if (c.well_formed && brund::is_white_space(c.value)) return false;
        offset += c.size;
    }
    return true;
}

std::expected<context::Entry, ContextError> add_context_files(const fs::path& meeting_dir,
                                                              const fs::path& file, std::int64_t timestamp_ms,
                                                              std::string_view source) {
    std::error_code ec;
    // Resolves links first, so the type check, the copied bytes and the stored name all belong to
    // the target rather than to the link. A path that does not exist fails here.
    const fs::path canonical = fs::canonical(file, ec);
    if (ec) return std::unexpected(io_error(ec, "resolve " + file.string()));
    const fs::file_status status = fs::status(canonical, ec);
    if (ec) return std::unexpected(io_error(ec, "inspect " + canonical.string()));
    if (!fs::is_regular_file(status)) {
        return std::unexpected(text_error("Folders and special files cannot be added to a meeting."));
    }

    // The id names a folder of its own for the copy, so two files with the same name do not
    // collide and a failed append can remove the whole folder. It also becomes the entry's
    // external id.
    const std::string id = brund::new_uuid_v4();
    std::string name = canonical.filename().native();
    // The name is stored in JSON as text, so a name that is not valid UTF-8 is replaced instead of
    // being written as broken bytes.
    if (name.empty() || !brund::is_utf8(name)) name = "attachment";
    const std::string relative =
        std::string(MediaLayout::context_dir) + "/user/" + id + "/" + stored_file_name(name);
    const fs::path destination = meeting_dir / relative;

    fs::create_directories(destination.parent_path(), ec);
    if (ec) return std::unexpected(io_error(ec, "create folder " + destination.parent_path().string()));
    if (auto copied = brund::copy_file(canonical, destination); !copied) {
        const std::string step = "copy " + canonical.string() + " to " + destination.string();
        return std::unexpected(io_error(std::move(copied).error().with_context(step)));
    }

    // The copy is complete before the entry is built, so a staged entry does not point to a file
    // still being written. A negative timestamp is raised to 0, so -5 is stored as 0.
    Entry entry{
        .kind = ContextItemKind::File,
        .timestamp_ms = std::max<std::int64_t>(timestamp_ms, 0),
        .source = std::string(source),
        .sender = std::nullopt,
        .external_id = id,
        .text = name,
        .link_url = std::nullopt,
        .relative_path = relative,
    };
    if (auto appended = append_staged_context(meeting_dir, entry); !appended) {
        // No finished copy may stay behind without its entry.
        fs::remove_all(destination.parent_path(), ec);
        // The append error is what the caller gets; a failed removal is left in ec and not
        // reported.
        return std::unexpected(appended.error());
    }
    return entry;
}

std::expected<context::Entry, ContextError> add_context_text(const fs::path& meeting_dir,
                                                             std::string_view text, std::int64_t timestamp_ms,
                                                             std::string_view source) {
    // Trimming comes before the link test, because a line break after a pasted link would
    // otherwise count as white space and turn it into plain text.
    const std::string_view trimmed = brund::trim(text);
    if (trimmed.empty()) return std::unexpected(text_error("The shared text is empty."));
    // A link is stored twice, as text and as link_url, while plain text leaves link_url empty.
    const bool link = is_web_link(trimmed);
    Entry entry{
        .kind = link ? ContextItemKind::Link : ContextItemKind::Text,
        .timestamp_ms = std::max<std::int64_t>(timestamp_ms, 0),
        .source = std::string(source),
        .sender = std::nullopt,
        .external_id = brund::new_uuid_v4(),
        .text = std::string(trimmed),
        .link_url = link ? std::optional<std::string>(trimmed) : std::nullopt,
        .relative_path = std::nullopt,
    };
    BRUND_TRY(append_staged_context(meeting_dir, entry));
    return entry;
}

std::expected<void, ContextError> append_staged_context(const fs::path& meeting_dir,
                                                        const context::Entry& entry) {
    // Must be held from loading to writing: otherwise two appends could read the same list, and
    // the later write would drop the other's entry.
    FolderLock lock(lock_key(meeting_dir));
    const fs::path file = meeting_dir / MediaLayout::context_items_file;

    Staged staged = load_staging(file);
    // The pair of source and external id identifies an entry, so adding it again replaces the old
    // one instead of growing the list. The same external id from another source is kept.
    std::erase_if(staged.entries, [&](const Entry& old) {
        return old.source == entry.source && old.external_id == entry.external_id;
    });
    staged.entries.push_back(entry);

    std::error_code ec;
    fs::create_directories(meeting_dir, ec);
    if (ec) return std::unexpected(io_error(ec, "create folder " + meeting_dir.string()));
    // Has to come before the write, which would otherwise replace the unreadable bytes. If setting
    // aside fails, nothing is written. The list is empty in this case, so the new file starts with
    // just this entry.
    if (staged.present && !staged.readable) {
        auto aside = brund::set_aside(file, unreadable_marker, brund::utc_now());
        if (!aside) return std::unexpected(io_error(aside.error()));
    }
    if (auto written = detail::write_record_file(file, serialize(staged.entries)); !written) {
        return std::unexpected(io_error(written.error()));
    }
    return {};
}

// A missing file and an unreadable one both give an empty list, so callers cannot tell them apart.
// The file itself is left untouched.
std::vector<context::Entry> read_staged_context(const fs::path& meeting_dir) {
    return load_staging(meeting_dir / MediaLayout::context_items_file).entries;
}

// Deletes only the staging file; copies made by add_context_files stay in the folder. A failure is
// ignored, including the case that there is no file.
void remove_staged_context(const fs::path& meeting_dir) {
    std::error_code ec;
    fs::remove(meeting_dir / MediaLayout::context_items_file, ec);
}

// The id stays empty because a staged entry has none of its own, and the meeting id comes from the
// caller since the staging file does not store it.
MeetingContextItem context_entry_to_item(const context::Entry& entry, std::int64_t meeting_id) {
    return MeetingContextItem{
        .id = std::nullopt,
        .meeting_id = meeting_id,
        .kind = entry.kind,
        .timestamp_ms = entry.timestamp_ms,
        .source = entry.source,
        .sender = entry.sender,
        .external_id = entry.external_id,
        .text = entry.text,
        .link_url = entry.link_url,
        .relative_path = entry.relative_path,
    };
}

}  // namespace norv
