/*
 * Stores dictations on disk, one folder each with a JSON record inside, and lists, finds and
 * removes those folders. A folder name normally begins with the start time in fixed-width text, so
 * sorting names sorts by time, and age is judged without opening a record. Reading goes from file
 * bytes through parse_record to either the object or the array form; writing always yields the
 * object form. Removal and pruning first select folders by is_dictation_id, then delete through
 * remove_tree. No state is held in memory between calls, so each call sees the disk as it is then.
 */
#include "norv-core/dictation_store.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <system_error>

#include "brund-json/json.h"
#include "brund-support/atomic_file.h"
#include "brund-support/text.h"
#include "brund-support/try.h"
#include "record_file.h"

namespace norv {

namespace fs = std::filesystem;
namespace json = brund::json;

namespace {

constexpr std::string_view record_file_name = "dictation.json";
// Eight date digits, T, six time digits and Z make 16, so in an id the dash before the suffix sits
// at index 16.
constexpr std::size_t time_length = 16;  // "%Y%m%dT%H%M%SZ"

// Used for both reading and writing, so a spelling changed here changes both, and records already
// saved with the old one no longer match.
constexpr json::NamedValue<DictationMode> modes[] = {
    {"hold", DictationMode::Hold},
    {"handsFree", DictationMode::HandsFree},
};
constexpr json::NamedValue<InjectionOutcome> outcomes[] = {
    {"inserted", InjectionOutcome::Inserted},
    {"clipboard", InjectionOutcome::Clipboard},
    {"failed", InjectionOutcome::Failed},
    {"skipped", InjectionOutcome::Skipped},
};

// A value missing from the table gets the name of the first entry, so a new enumerator must be
// added to its table or it is saved under the wrong name.
template <class E, std::size_t N>
std::string_view name_of(E value, const json::NamedValue<E> (&table)[N]) {
    for (const auto& named : table) {
        if (named.value == value) return named.name;
    }
    return table[0].name;
}

// ---- reading ------------------------------------------------------------------

std::expected<DictationMode, std::string> read_mode(const json::Value& v) {
    return json::read_named_enum(v, modes);
}
std::expected<InjectionOutcome, std::string> read_outcome(const json::Value& v) {
    return json::read_named_enum(v, outcomes);
}

// Any text is taken: unknown spellings mean no clean-up.
std::expected<DictationCleanup, std::string> read_cleanup(const json::Value& v) {
    // Only the spelling is lenient; a number or null is still an error.
    if (!v.is_string()) return std::unexpected(json::invalid_type(v, "a string"));
    const std::string& text = v.get_ref<const std::string&>();
    // Compares with json_name, the same function serialize uses, so saved styles read back. Off is
    // not in the list because the fall-through already yields it.
    for (DictationCleanup style :
         {DictationCleanup::Light, DictationCleanup::Formatted, DictationCleanup::Custom}) {
        if (json_name(style) == text) return style;
    }
    return DictationCleanup::Off;
}

std::expected<brund::UtcTime, std::string> read_time(const json::Value& v) {
    if (!v.is_string())
        return std::unexpected(json::invalid_type(v, "an RFC 3339 formatted date and time string"));
    const std::string& text = v.get_ref<const std::string&>();
    // Text that is no valid time gets an invalid-value message, distinct from the invalid-type
    // message for a non-string.
    if (auto time = brund::parse_rfc3339(text)) return *time;
    return std::unexpected(
        json::invalid_value(json::unexpected(v), "an RFC 3339 formatted date and time string"));
}

// The keys here must stay equal to those in serialize, or saved fields would not be found again.
std::expected<DictationRecord, std::string> read_record_object(const json::Value& value) {
    DictationRecord r;
    auto reader = BRUND_TRY(json::ObjectReader::open(value, "struct DictationRecord"));
    reader.defaulted("id", r.id, json::read_string)
        .optional("startedAt", r.started_at, read_time)
        .optional("endedAt", r.ended_at, read_time)
        .defaulted("durationSeconds", r.duration_seconds, json::read_f64)
        .defaulted("mode", r.mode, read_mode)
        .optional("language", r.language, json::read_string)
        .defaulted("rawText", r.raw_text, json::read_string)
        .defaulted("cleanup", r.cleanup, read_cleanup)
        .optional("cleanedText", r.cleaned_text, json::read_string)
        .optional("cleanupError", r.cleanup_error, json::read_string)
        .defaulted("insertedText", r.inserted_text, json::read_string)
        .optional("injectionMethod", r.injection_method, json::read_string)
        .defaulted("injection", r.injection, read_outcome)
        .optional("injectionError", r.injection_error, json::read_string)
        .optional("error", r.error, json::read_string);
    BRUND_TRY(reader.finish());
    return r;
}

// The same fifteen values as an array in key order; missing trailing values
// keep their defaults.
class ArrayFields {
public:
    // Only a reference to the array is kept, so the Value must outlive this object.
    explicit ArrayFields(const json::Value& array) : array_(array) {}

    template <class T, class Read>
    ArrayFields& next(T& out, Read&& read) {
        // After the first error no further reader runs, so the error reported is that of the
        // earliest bad field. Past the end of the array, out is left untouched.
        if (!error_ && index_ < array_.size()) {
            auto result = read(array_[index_]);
            if (result) {
                out = std::move(*result);
            } else {
                error_ = std::move(result).error();
            }
        }
        // Advances even past the end of the array and after an error, so that finish knows how
        // many fields were asked for. With 3 values and 15 fields, index_ still ends at 15.
        ++index_;
        return *this;
    }
    // A null value means none, as a missing one does.
    template <class T, class Read>
    ArrayFields& next_optional(std::optional<T>& out, Read&& read) {
        // The null is skipped before the reader sees it, since a reader such as read_time would
        // refuse it. The index must still move on, or later fields would read the wrong slots.
        if (index_ < array_.size() && array_[index_].is_null()) {
            ++index_;
            return *this;
        }
        return next(out, std::forward<Read>(read));
    }
    std::expected<void, std::string> finish() const {
        if (error_) return std::unexpected(*error_);
        // Only surplus values are an error: 3 values against 15 fields pass, 16 are refused with a
        // message that names 15 elements. A field error found earlier takes precedence over the
        // length.
        if (array_.size() > index_)
            return std::unexpected(json::invalid_length(
                array_.size(), fmt::format("struct DictationRecord with {} elements", index_)));
        return {};
    }

private:
    const json::Value& array_;
    std::size_t index_ = 0;
    std::optional<std::string> error_;
};

// The order of these calls is the array format. It matches the key order of serialize; a new field
// belongs at the end of both, so that shorter arrays keep their meaning.
std::expected<DictationRecord, std::string> read_record_array(const json::Value& value) {
    DictationRecord r;
    ArrayFields fields(value);
    fields.next(r.id, json::read_string)
        .next_optional(r.started_at, read_time)
        .next_optional(r.ended_at, read_time)
        .next(r.duration_seconds, json::read_f64)
        .next(r.mode, read_mode)
        .next_optional(r.language, json::read_string)
        .next(r.raw_text, json::read_string)
        .next(r.cleanup, read_cleanup)
        .next_optional(r.cleaned_text, json::read_string)
        .next_optional(r.cleanup_error, json::read_string)
        .next(r.inserted_text, json::read_string)
        .next_optional(r.injection_method, json::read_string)
        .next(r.injection, read_outcome)
        .next_optional(r.injection_error, json::read_string)
        .next_optional(r.error, json::read_string);
    BRUND_TRY(fields.finish());
    return r;
}

std::expected<DictationRecord, std::string> parse_record(std::string_view bytes) {
    auto value = json::parse(bytes, {.duplicates = json::Duplicates::Refuse});
    if (!value) return std::unexpected(value.error().message());
    // Anything that is not an array, a bare number or null included, goes to the object reader to
    // accept or refuse.
    if (value->is_array()) return read_record_array(*value);
    return read_record_object(*value);
}

// ---- writing ------------------------------------------------------------------

void write_time(json::Writer& writer, const std::optional<brund::UtcTime>& time) {
    // The caller has already written the key, so a value has to follow even when there is no time.
    if (time) {
        writer.value(brund::format_rfc3339(*time));
    } else {
        writer.null();
    }
}

// Writes fifteen keys each time, with the times as null when absent, in the order
// read_record_array expects.
std::string serialize(const DictationRecord& r) {
    std::string out;
    json::Writer writer(out, json::Style::Indented);
    writer.begin_object().field("id", r.id).key("startedAt");
    write_time(writer, r.started_at);
    writer.key("endedAt");
    write_time(writer, r.ended_at);
    writer.field("durationSeconds", r.duration_seconds)
        .field("mode", name_of(r.mode, modes))
        .field("language", r.language)
        .field("rawText", r.raw_text)
        .field("cleanup", json_name(r.cleanup))
        .field("cleanedText", r.cleaned_text)
        .field("cleanupError", r.cleanup_error)
        .field("insertedText", r.inserted_text)
        .field("injectionMethod", r.injection_method)
        .field("injection", name_of(r.injection, outcomes))
        .field("injectionError", r.injection_error)
        .field("error", r.error)
        .end_object();
    return out;
}

// ---- folders ------------------------------------------------------------------

bool is_digits(std::string_view text) {
    // An empty text counts as digits; is_dictation_id passes pieces of fixed length 8 and 6, so
    // that case does not arise there.
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Both characters must already be known to be digits and lie within text. The text 07 gives 0 * 10
// + 7 = 7.
int two_digits(std::string_view text, std::size_t at) {
    return (text[at] - '0') * 10 + (text[at + 1] - '0');
}

// A link to a folder counts as a folder. A failed lookup, such as a missing path, gives false and
// does not throw.
bool is_directory_following_links(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

// Names of the readable entries; nothing when the folder cannot be listed.
std::vector<std::string> entry_names(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return names;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        names.push_back(it->path().filename().native());
    }
    return names;
}

// Removes what is at path, depth first; entries that vanish meanwhile are
// passed over. `top` reports a missing path and refuses a plain file.
std::expected<void, brund::IoError> remove_tree(const fs::path& path, bool top) {
    // lstat looks at the entry itself, not at what a link points to. A link is therefore unlinked
    // below and the folder it points to stays whole.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        // A child that is already gone is what the removal wanted; a missing top folder is
        // reported, so the caller learns that nothing was there.
        if (errno == ENOENT && !top) return {};
        return std::unexpected(brund::IoError::from_errno(errno, "inspect " + path.string()));
    }
    if (!S_ISDIR(st.st_mode)) {
        // At the top a link may be removed but a plain file may not. Below the top, files and
        // links alike are unlinked.
        if (top && !S_ISLNK(st.st_mode))
            return std::unexpected(brund::IoError::from_errno(ENOTDIR, "remove folder " + path.string()));
        if (::unlink(path.c_str()) != 0 && errno != ENOENT)
            return std::unexpected(brund::IoError::from_errno(errno, "remove " + path.string()));
        return {};
    }
    std::error_code ec;
    fs::directory_iterator it(path, ec);
    if (ec) {
        // The folder can vanish between lstat and this listing; that counts as removed, even at
        // the top.
        if (ec == std::errc::no_such_file_or_directory) return {};
        return std::unexpected(brund::IoError::from_error_code(ec, "list " + path.string()));
    }
    // Collect first: removing while iterating may skip entries.
    std::vector<fs::path> children;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return std::unexpected(brund::IoError::from_error_code(ec, "list " + path.string()));
        children.push_back(it->path());
    }
    // The first child that fails ends the removal with its error. Whatever was deleted before it
    // stays deleted, so a failure can leave a partly emptied folder.
    for (const fs::path& child : children) {
        BRUND_TRY(remove_tree(child, false));
    }
    // rmdir takes only an empty folder, so the children had to go first. An entry added in the
    // meantime makes it fail and the error is returned.
    if (::rmdir(path.c_str()) != 0 && errno != ENOENT)
        return std::unexpected(brund::IoError::from_errno(errno, "remove folder " + path.string()));
    return {};
}

// Subfolders named by dictation ids, as the removals and pruning see them.
std::vector<std::string> dictation_folder_names(const fs::path& dictations_dir) {
    std::vector<std::string> selected;
    // The name tests run before the folder test, so the file system is asked only about names that
    // are dictation ids. A link to a folder passes, and removing it later deletes just the link.
    for (std::string& name : entry_names(dictations_dir)) {
        if (brund::is_utf8(name) && is_dictation_id(name) &&
            is_directory_following_links(dictations_dir / name)) {
            selected.push_back(std::move(name));
        }
    }
    return selected;
}

// The folders started before the cut-off second, by name alone.
std::vector<std::string> folders_older_than(const fs::path& dictations_dir, std::int64_t days,
                                            brund::UtcTime now) {
    // Zero or negative days select nothing. The upper limit keeps days * 86400 within 64 bits:
    // 106751991167300 days still fit, one more would overflow.
    if (days <= 0 || days > std::numeric_limits<std::int64_t>::max() / 86400) return {};
    const std::optional<brund::UtcTime> cutoff = brund::add_seconds(now, -days * 86400);
    // Ids have four-digit years from 0000, so no id can lie before a cut-off in a negative year.
    // The same empty result stands for a cut-off that cannot be represented.
    if (!cutoff || brund::to_civil(*cutoff).year < 0) return {};
    const std::string cutoff_text = brund::format_basic_seconds(*cutoff);
    std::vector<std::string> older;
    // Fixed-width digits make text order equal time order: 20240131T235959Z sorts before
    // 20240201T000000Z. The comparison is strict, so a folder started in the cut-off second itself
    // is kept.
    for (std::string& name : dictation_folder_names(dictations_dir)) {
        // A cut-off beyond year 9999 has no 16-character form; every id is older.
        if (cutoff_text.size() != time_length ||
            std::string_view(name).substr(0, time_length) < std::string_view(cutoff_text)) {
            older.push_back(std::move(name));
        }
    }
    return older;
}

std::uint64_t remove_named(const fs::path& dictations_dir, const std::vector<std::string>& names) {
    std::uint64_t removed = 0;
    for (const std::string& name : names) {
        // A failed removal is not counted and does not stop the others, so the result can be
        // smaller than the number of names.
        if (remove_tree(dictations_dir / name, true)) ++removed;
    }
    return removed;
}

}  // namespace

std::string DictationStoreError::message() const {
    return kind == Kind::Io ? io.message() : text;
}

// A start of 31 January 2024, 09:45:00 with the suffix a1b2 gives 20240131T094500Z-a1b2. The
// suffix is not checked here: is_dictation_id accepts the result only if the suffix is non-empty
// and made of ASCII letters, digits and dashes.
std::string make_dictation_id(brund::UtcTime start, std::string_view suffix) {
    return brund::format_basic_seconds(start) + "-" + std::string(suffix);
}

bool is_dictation_id(std::string_view name) {
    // The shortest id is 16 time characters, the dash and one suffix character, 18 in all. This
    // check also keeps the fixed indexes below within the name.
    if (name.size() < time_length + 2) return false;
    // The permitted characters leave out the slash and the dot, so an id joined to the dictations
    // folder names a direct child of it.
    for (char c : name) {
        const bool ok =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        if (!ok) return false;
    }
    if (name[time_length] != '-') return false;
    const std::string_view time = name.substr(0, time_length);
    if (!is_digits(time.substr(0, 8)) || time[8] != 'T' || !is_digits(time.substr(9, 6)) || time[15] != 'Z')
        return false;
    brund::CivilDateTime civil;
    // For 20240131T094500Z the year is 2 * 1000 + 0 * 100 + 24 = 2024; the month is read at index
    // 4, the day at 6, and the time from index 9, after the T.
    civil.year = (time[0] - '0') * 1000 + (time[1] - '0') * 100 + two_digits(time, 2);
    civil.month = two_digits(time, 4);
    civil.day = two_digits(time, 6);
    civil.hour = two_digits(time, 9);
    civil.minute = two_digits(time, 11);
    civil.second = two_digits(time, 13);
    // Well-placed digits are not enough: the date and time must also convert to a real moment.
    return brund::to_utc(civil).has_value();
}

std::expected<void, brund::IoError> write_dictation_record(const fs::path& folder,
                                                           const DictationRecord& record) {
    return detail::write_record_file(folder / record_file_name, serialize(record));
}

std::expected<DictationRecord, DictationStoreError> read_dictation_record(const fs::path& folder) {
    auto bytes = brund::read_file(folder / record_file_name);
    // Kind::Io means the file could not be read, Kind::Data that its content could not be decoded,
    // so callers can tell a missing record from a damaged one.
    if (!bytes) return std::unexpected(DictationStoreError{DictationStoreError::Kind::Io, bytes.error(), {}});
    auto record = parse_record(*bytes);
    if (!record)
        return std::unexpected(DictationStoreError{DictationStoreError::Kind::Data, brund::IoError{},
                                                   std::move(record).error()});
    return std::move(*record);
}

std::optional<std::string> dictation_display_text(const DictationRecord& record) {
    // Order of preference: inserted, cleaned, raw. A text of white space only counts as empty, so
    // with a blank inserted text, no cleaned text and a raw text of " hi " the result is "hi". The
    // pointers refer into record, and only the chosen text is copied.
    const std::string* candidates[] = {
        &record.inserted_text, record.cleaned_text ? &*record.cleaned_text : nullptr, &record.raw_text};
    for (const std::string* candidate : candidates) {
        if (candidate == nullptr) continue;
        std::string_view trimmed = brund::trim(*candidate);
        if (!trimmed.empty()) return std::string(trimmed);
    }
    return std::nullopt;
}

std::vector<DictationHistoryItem> list_dictation_history(const fs::path& dictations_dir) {
    std::vector<DictationHistoryItem> items;
    // Folder names need not be dictation ids here. Entries without a readable record or without
    // text to show are left out with no error, so one damaged folder does not hide the rest.
    for (std::string& name : entry_names(dictations_dir)) {
        if (!brund::is_utf8(name)) continue;
        auto record = read_dictation_record(dictations_dir / name);
        if (!record) continue;
        std::optional<std::string> text = dictation_display_text(*record);
        if (!text) continue;
        items.push_back({std::move(name), record->started_at, record->duration_seconds, std::move(*text)});
    }
    // Descending ids put the newest first, since an id starts with its time.
    std::stable_sort(
        items.begin(), items.end(),
        [](const DictationHistoryItem& a, const DictationHistoryItem& b) { return a.id > b.id; });
    return items;
}

std::optional<fs::path> latest_dictation_folder(const fs::path& dictations_dir) {
    std::optional<std::string> latest;
    for (std::string& name : entry_names(dictations_dir)) {
        std::error_code ec;
        // Asks only whether the record file exists; it is not parsed. The folder returned may
        // therefore hold a record that list_dictation_history leaves out.
        if (!fs::is_regular_file(dictations_dir / name / record_file_name, ec)) continue;
        if (!latest || name > *latest) latest = std::move(name);
    }
    if (!latest) return std::nullopt;
    return dictations_dir / *latest;
}

std::expected<void, DictationStoreError> remove_dictation_folder(const fs::path& dictations_dir,
                                                                 std::string_view id) {
    // Must come before the path is built: joining an absolute path or one with dots could lead the
    // removal outside the dictations folder.
    if (!is_dictation_id(id)) {
        return std::unexpected(DictationStoreError{DictationStoreError::Kind::InvalidInput, brund::IoError{},
                                                   "not a dictation id"});
    }
    // Being the top, a folder that does not exist comes back as an Io error, not as success.
    auto removed = remove_tree(dictations_dir / id, true);
    if (!removed)
        return std::unexpected(DictationStoreError{DictationStoreError::Kind::Io, removed.error(), {}});
    return {};
}

// Folders whose names are not dictation ids are left in place, and the count covers only removals
// that succeeded.
std::uint64_t remove_all_dictation_folders(const fs::path& dictations_dir) {
    return remove_named(dictations_dir, dictation_folder_names(dictations_dir));
}

std::uint64_t prune_dictations_older_than(const fs::path& dictations_dir, std::int64_t days,
                                          brund::UtcTime now) {
    return remove_named(dictations_dir, folders_older_than(dictations_dir, days, now));
}

std::uint64_t count_dictations_older_than(const fs::path& dictations_dir, std::int64_t days,
                                          brund::UtcTime now) {
    // Uses the same selection as pruning, so it tells beforehand how many folders would be tried;
    // prune can report fewer if a removal fails.
    return folders_older_than(dictations_dir, days, now).size();
}

}  // namespace norv
