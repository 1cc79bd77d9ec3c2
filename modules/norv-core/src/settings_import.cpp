/*
 * Turns settings JSON from the macOS edition into AppSettings plus a report of what was changed or
 * dropped. The text entry point parses and hands over to the value entry point, which starts from
 * the defaults in JSON form and overlays the input members that pass their field's reader. The
 * quick-note pair is merged after that loop, and the finished object is then decoded once by the
 * normal settings reader. A bad member therefore costs its own field and a report entry, while
 * unparsable text or a non-object value fails the import.
 */
#include "norv-core/settings_import.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>

#include "norv-core/carbon_shortcut.h"
#include "norv-core/settings_json.h"
#include "settings_fields.h"

namespace norv {

using brund::json::Value;

namespace {

// The two pair keys have no row in the settings table, so the import loop has to skip them by
// name; otherwise they would be reported as unknown.
constexpr std::string_view quick_note_key_code = "quickNoteKeyCode";
constexpr std::string_view quick_note_modifiers = "quickNoteModifiers";
constexpr std::string_view quick_note_shortcut = "quickNoteShortcut";
// The macOS edition's defaults for a pair with one half missing: the N key,
// command and option.
constexpr std::int64_t default_key_code = 45;
// In decimal, as JSON carries it, this is 2304: 0x100 for command plus 0x800 for option.
constexpr std::int64_t default_modifiers = 0x900;

// The import leaves the found text in place and lets the field's reader map it, so used must name
// the value that reader really yields. The pair itself only feeds the report.
struct Approximation {
    std::string_view found;
    std::string_view used;
};

// String values of the enumerated keys: what passes silently and what is
// reported as the nearest norv value. Anything else gets the reader's
// fallback and a reset entry.
struct EnumeratedKey {
    std::string_view key;
    std::array<std::string_view, 7> known;  // accepted names and aliases
    std::array<Approximation, 2> approximations;
};

// Must stay in step with the enum readers in settings_json.cpp: a name added there but not here
// would be reported as reset although the reader accepts it.
constexpr std::array<EnumeratedKey, 5> enumerated_keys{{
    {"backend",
     {"cloud", "local", "integrated", "claudeCode", "codexCLI", "openAICompatible"},
     {{{"appleIntelligence", "local"}, {"mlx", "local"}}}},
    {"transcriptionEngine",
     {"parakeet", "whisper", "elevenLabs", "openAI", "whisperKit"},
     {{{"speechAnalyzer", "parakeet"}, {"cohereTranscribe", "parakeet"}}}},
    {"focusTranscriptionEngine",
     {"parakeet", "streamingEnglish"},
     {{{"nemotronEnglish", "streamingEnglish"}}}},
    {"focusDigestModel",
     {"automatic", "selectedSummaryModel", "off"},
     {{{"appleIntelligence", "automatic"}}}},
    {"dictationCleanup", {"off", "light", "formatted", "custom"}, {}},
}};

// Expects a string the field's reader has already accepted, and adds at most one entry. For
// transcriptionEngine, "whisperKit" returns silently, "speechAnalyzer" is reported as approximated
// by parakeet, and "abc" gets a reset entry. Keys outside the table leave the loop without an
// entry.
void classify_enumerated(std::string_view key, const std::string& value, SettingsImportReport& report) {
    for (const EnumeratedKey& entry : enumerated_keys) {
        if (entry.key != key) continue;
        // Unused slots of known are empty views, so without the first test an empty string would
        // match one of them and pass as a known name.
        if (!value.empty() && std::find(entry.known.begin(), entry.known.end(), value) != entry.known.end())
            return;
        for (const Approximation& a : entry.approximations) {
            if (!a.found.empty() && a.found == value) {
                report.approximated.push_back({std::string(key), value, std::string(a.used)});
                return;
            }
        }
        report.reset.push_back({std::string(key), "unknown value, reset to the default"});
        return;
    }
}

// The JSON object form of default_settings, as the settings writer makes it.
const Value& known_object() {
    // Built on the first call and kept until the program ends. Callers get a const reference, so
    // the import copies it before overlaying values.
    static const Value known = [] {
        std::string text;
        brund::json::Writer writer(text);
        write_settings_object(writer, default_settings());
        return *brund::json::parse(text);
    }();
    return known;
}

// Null means the key is absent; a key holding a JSON null still gives a pointer. The pointer goes
// into the object and lives no longer than it.
const Value* member(const Value::object_t& object, std::string_view name) {
    auto it = object.find(name);
    return it == object.end() ? nullptr : &it->second;
}

// The macOS edition's quick-note shortcut as a Carbon pair in two keys.
void import_quick_note_pair(const Value::object_t& input, Value& assembled, SettingsImportReport& report) {
    const Value* code_member = member(input, quick_note_key_code);
    const Value* mods_member = member(input, quick_note_modifiers);
    if (!code_member && !mods_member) return;
    if (member(input, quick_note_shortcut)) {
        // The string form went through like any other key and wins.
        if (code_member) report.not_carried.emplace_back(quick_note_key_code);
        if (mods_member) report.not_carried.emplace_back(quick_note_modifiers);
        return;
    }
    std::int64_t code = default_key_code;
    // The flag delays the return until the modifiers are checked too, so a pair with two
    // non-integer halves yields two reset entries instead of one.
    bool code_usable = true;
    if (code_member) {
        if (brund::json::is_i64(*code_member)) {
            code = code_member->get<std::int64_t>();
        } else {
            report.reset.push_back({std::string(quick_note_key_code), "not an integer"});
            code_usable = false;
        }
    }
    std::int64_t mods = default_modifiers;
    if (mods_member) {
        if (!brund::json::is_i64(*mods_member)) {
            report.reset.push_back({std::string(quick_note_modifiers), "not an integer"});
            return;
        }
        mods = mods_member->get<std::int64_t>();
    }
    if (!code_usable) return;
    auto accelerator = carbon_to_accelerator(code, mods);
    if (!accelerator) {
        // The conversion gives one error for the whole pair, but a report entry names one key: an
        // unknown key code is charged to the code, any other kind to the modifiers.
        const bool key_fault = accelerator.error().kind == CarbonShortcutError::Kind::UnknownKeyCode;
        report.reset.push_back({std::string(key_fault ? quick_note_key_code : quick_note_modifiers),
                                accelerator.error().message()});
        return;
    }
    // Has to copy, because the next line moves the string into the report.
    assembled[std::string(quick_note_shortcut)] = *accelerator;
    report.carbon_converted.push_back({std::string(quick_note_shortcut), std::move(*accelerator)});
}

// Works for any entry type with a key member. Entries with equal keys keep the order in which they
// were reported.
template <class Entry>
void sort_by_key(std::vector<Entry>& entries) {
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.key < b.key; });
}

}  // namespace

std::expected<SettingsImport, SettingsTextError> import_settings_text(std::string_view bytes) {
    // Drops a UTF-8 byte order mark, so that the parser starts at the JSON itself.
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
    auto value = brund::json::parse(bytes);
    if (!value)
        return std::unexpected(SettingsTextError{SettingsTextError::InvalidJson{value.error().message()}});
    return import_mac_settings(*value);
}

std::expected<SettingsImport, SettingsTextError> import_mac_settings(const Value& value) {
    if (!value.is_object()) {
        return std::unexpected(SettingsTextError{
            SettingsTextError::NotAnObject{std::string(brund::json::kind_with_article(value))}});
    }
    const auto& input = value.get_ref<const Value::object_t&>();
    SettingsImportReport report;
    // A key that is missing or rejected below keeps the default already present in this copy.
    Value assembled = known_object();
    // Every member of a probe object other than the one probed is a default,
    // which always reads; so a probe is decided by the probed field's own
    // rule, and reading that field alone gives the same verdict.
    AppSettings probe = default_settings();

    for (const auto& [k, v] : input) {
        if (k == "mlxModel" || k == "enableVocabularyBoosting") {
            report.not_carried.push_back(k);
            continue;
        }
        // Neither half can be judged alone, so both wait for import_quick_note_pair after the
        // loop.
        if (k == quick_note_key_code || k == quick_note_modifiers) continue;
        const std::string f = k == "ignoredBundleIDs" ? "ignoredAppIDs" : k;
        auto index = settings_fields::index_of(f);
        if (!index) {
            report.unknown.push_back(k);
            continue;
        }
        // The names differ only for the alias ignoredBundleIDs. If ignoredAppIDs is present as
        // well, the alias is dropped here, since both would write the same field.
        if (f != k && member(input, f)) {
            report.reset.push_back({k, fmt::format("duplicate of {}, which wins", f)});
            continue;
        }
        Value taken;
        // Converted here because the field's own reader discards the converted flag that the
        // report needs. The resulting string still goes through that reader below.
        if (f == "dictationShortcut") {
            auto shortcut = shortcut_from_value(v);
            if (!shortcut) {
                report.reset.push_back({k, std::move(shortcut.error())});
                continue;
            }
            if (shortcut->converted) report.carbon_converted.push_back({f, shortcut->accelerator});
            taken = std::move(shortcut->accelerator);
        } else {
            taken = v;
        }
        // Only the verdict counts; what earlier members left in probe does not affect it.
        if (!settings_fields::read(*index, probe, taken)) {
            report.reset.push_back({k, "wrong type or unusable value, reset to the default"});
            continue;
        }
        // Must run before the move below, which empties taken.
        if (taken.is_string()) classify_enumerated(f, taken.get_ref<const std::string&>(), report);
        assembled[f] = std::move(taken);
    }

    import_quick_note_pair(input, assembled, report);

    SettingsImport result;
    // Only canonical table keys were stored, so the alias cannot trigger the reader's duplicate
    // error here.
    if (auto settings = settings_from_value(assembled)) {
        result.settings = std::move(*settings);
    } else {
        report.reset.push_back({"*", "the checked fields did not decode together, all reset"});
        result.settings = default_settings();
    }
    // Sorting makes the report independent of the order in which the checks ran.
    sort_by_key(report.reset);
    std::stable_sort(report.not_carried.begin(), report.not_carried.end());
    std::stable_sort(report.unknown.begin(), report.unknown.end());
    sort_by_key(report.approximated);
    sort_by_key(report.carbon_converted);
    result.report = std::move(report);
    return result;
}

// Joins the non-empty categories into one line. For {"backend":"x","foo":1} it gives "reset to
// default: backend (unknown value, reset to the default); unknown keys dropped: foo".
std::string settings_import_report_text(const SettingsImportReport& report) {
    std::vector<std::string> lines;
    auto line = [&lines](std::string_view label, const auto& entries, auto&& entry_text) {
        if (entries.empty()) return;
        std::string text(label);
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (i) text += ", ";
            text += entry_text(entries[i]);
        }
        lines.push_back(std::move(text));
    };
    using Report = SettingsImportReport;
    line("reset to default: ", report.reset,
         [](const Report::Reset& e) { return fmt::format("{} ({})", e.key, e.reason); });
    line("approximated: ", report.approximated,
         [](const Report::Approximated& e) { return fmt::format("{} {}->{}", e.key, e.found, e.used); });
    line("Carbon shortcuts converted: ", report.carbon_converted,
         [](const Report::CarbonConverted& e) { return fmt::format("{} -> {}", e.key, e.accelerator); });
    line("Mac-only keys not carried: ", report.not_carried, [](const std::string& k) { return k; });
    line("unknown keys dropped: ", report.unknown, [](const std::string& k) { return k; });
    if (lines.empty()) return "clean";
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) out += "; ";
        out += lines[i];
    }
    return out;
}

}  // namespace norv
