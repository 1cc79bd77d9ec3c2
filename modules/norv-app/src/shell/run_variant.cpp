/*
 * Decides whether a build other than the normal one may start, and what it may touch while it
 * runs. resolve_run_variant gathers the folders that hold real data, once from the environment and
 * once from the account database, and check_run_variant holds the configured folders against them.
 * A start that passes has its record fixed in a RunVariantCell, so the process keeps one answer.
 * Later, refuse_in_test_build takes such a record and either lets a side effect through or returns
 * the text to show instead.
 */
#include "norv-app/shell/run_variant.h"

#include <fmt/format.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ranges>

#include "norv-app/shell/build_info.h"
#include "norv-app/shell/service_helpers.h"
#include "norv-app/state/ai_services.h"
#include "norv-app/state/localize.h"
#include "norv-core/folders.h"

namespace fs = std::filesystem;

namespace norv {

namespace {

// A relative value counts as unset, as the XDG base directory rules ask, so the caller falls back
// to the folder below the home directory.
std::optional<fs::path> absolute_variable(const brund::Env& env, std::string_view name) {
    auto value = env.non_empty(name);
    if (!value) return std::nullopt;
    fs::path path(*value);
    if (!path.is_absolute()) return std::nullopt;
    return path;
}

// `inner` equals `outer` or lies below it, comparing whole components.
bool lies_within(const fs::path& inner, const fs::path& outer) {
    // Both paths are walked in step. With outer /home/u/data and inner /home/u/data2, the parts
    // match up to "u" and then "data2" differs from "data", so the answer is false where a plain
    // string prefix test would say true.
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
        if (o->empty()) continue;  // a trailing separator
        if (i == inner.end() || *i != *o) return false;
    }
    return true;
}

// The result points into `text` and must not outlive it. Blank input gives an empty view.
std::string_view trim(std::string_view text) {
    constexpr std::string_view space = " \t\r\n\f\v";
    const auto first = text.find_first_not_of(space);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(space);
    // For " ab " first is 1 and last is 2, so two characters are taken from index 1.
    return text.substr(first, last - first + 1);
}

// Folds A to Z only, so the locale has no say and other bytes must match exactly. Strings of
// different length are unequal.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

}  // namespace

// HOME is taken as it stands, even when relative. Bases derived from a relative HOME are relative
// too, and real_data_locations drops them at its end.
UserFolderView environment_folder_view(const brund::Env& env) {
    UserFolderView view;
    if (auto home = env.non_empty("HOME")) view.home = fs::path(*home);
    view.data_base = absolute_variable(env, "XDG_DATA_HOME");
    if (!view.data_base && view.home) view.data_base = *view.home / ".local" / "share";
    view.config_base = absolute_variable(env, "XDG_CONFIG_HOME");
    if (!view.config_base && view.home) view.config_base = *view.home / ".config";
    return view;
}

// Asks the account database for the home of the effective user and ignores HOME and the XDG
// variables. Real folders are thus still found when a test run has pointed those variables
// elsewhere. The view stays empty if the lookup fails or the home is not absolute.
UserFolderView account_folder_view() {
    UserFolderView view;
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when the system names no limit, hence the fallback size.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // getpwuid_r returns 0 with `found` null when the user has no entry, so the return code alone
    // is not enough. The strings of the entry lie in `buffer`, which must live until pw_dir has
    // been copied into a path.
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr) {
        return view;
    }
    fs::path home(found->pw_dir);
    if (!home.is_absolute()) return view;
    view.home = home;
    view.data_base = home / ".local" / "share";
    view.config_base = home / ".config";
    return view;
}

// Lists the folders a test build must stay clear of: this application's own, those of the other
// suite names, and those of several editors and AI clients. Duplicates are harmless, since the
// list is only searched for an overlap.
std::vector<fs::path> real_data_locations(const UserFolderView& view, const brund::Env& env) {
    std::vector<fs::path> list;
    if (view.data_base || view.config_base) {
        // A missing base stands in as "." there; such entries are relative and drop out below.
        const AppFolders defaults = app_folders_for_bases(view.data_base, view.config_base);
        if (view.data_base) list.push_back(defaults.data_dir);
        if (view.config_base) list.push_back(defaults.config_dir);
        if (view.data_base) {
            for (const char* sub : {"models", "logs", "calendar-cache"})
                list.push_back(defaults.data_dir / sub);
            list.push_back(*view.data_base / "brund");
        }
    }
    const std::array<std::string_view, 7> suite_names = {
        "norv", norv_macos_identifier, "wesk", wesk_identifier, "sorle", sorle_identifier, "brund"};
    // Each name is listed below both bases, because a folder may sit under either the data or the
    // config base.
    for (const auto& base : {view.data_base, view.config_base}) {
        if (!base) continue;
        for (auto name : suite_names) list.push_back(*base / name);
    }
    if (view.config_base) {
        for (const char* name : {"Code", "Cursor", "Windsurf", "Claude", "Claude Desktop", "Codex"}) {
            list.push_back(*view.config_base / name);
        }
    }
    if (view.home) {
        for (const char* name : {".claude", ".claude.json", ".codex", ".gemini", ".cursor", ".codeium"}) {
            list.push_back(*view.home / name);
        }
    }
    // An empty value may come through here; it makes an empty path, which is not absolute and is
    // dropped by the filter below.
    for (const char* name : {"CODEX_HOME", "CLAUDE_CONFIG_DIR"}) {
        if (auto value = env.variable(name)) list.emplace_back(*value);
    }
    std::erase_if(list, [](const fs::path& p) { return !p.is_absolute(); });
    return list;
}

// Overlap counts in both directions. With /home/u/.config/Code in the list, /home/u/.config/Code/x
// is refused because it lies inside, and /home/u/.config because it contains the listed folder. An
// empty or relative folder is never isolated.
bool folder_is_isolated(const fs::path& folder, std::span<const fs::path> list) {
    if (folder.empty() || !folder.is_absolute()) return false;
    // The comparison goes by written components and resolves nothing, so /tmp/x/../../home/u would
    // look as if it lay below /tmp.
    if (std::ranges::any_of(folder, [](const fs::path& part) { return part == ".."; })) return false;
    const fs::path mine = comparable_path(folder);
    return std::ranges::none_of(list, [&](const fs::path& listed) {
        const fs::path other = comparable_path(listed);
        return other.is_absolute() && (lies_within(mine, other) || lies_within(other, mine));
    });
}

// Checks every existing component from the root down, since a link in any parent would lead the
// folder elsewhere while its written path still looks isolated.
bool folders_free_of_links(std::span<const fs::path> folders) {
    for (const auto& folder : folders) {
        // Relative folders are passed over, not refused. check_run_variant has already turned them
        // away through folder_is_isolated.
        if (!folder.is_absolute()) continue;
        fs::path prefix = folder.root_path();
        for (const auto& part : folder.relative_path()) {
            if (part.empty()) continue;
            prefix /= part;
            struct stat info {};
            // lstat describes the link itself, where stat would follow it and hide it. Failures
            // other than a missing entry, such as a parent that may not be searched, count as a
            // refusal because the rest of the path cannot be examined.
            if (::lstat(prefix.c_str(), &info) != 0) {
                if (errno == ENOENT) break;  // made later
                return false;
            }
            if (S_ISLNK(info.st_mode)) return false;
        }
    }
    return true;
}

// The opt-ins are read for a probe run only; for other variants they keep their defaults whatever
// the variable says.
RunVariantRecord run_variant_record(RunVariant variant, const brund::Env& env) {
    RunVariantRecord record{.variant = variant};
    if (variant != RunVariant::Probe) return record;
    auto value = env.variable("NORV_PROBE_OPT_IN");
    if (!value) return record;
    // "shortcuts, notifications" splits into "shortcuts" and " notifications", and trim removes
    // the blank of the second. Names are matched with their letter case, and unknown ones are
    // ignored.
    for (auto item : std::views::split(*value, ',')) {
        const auto name = trim(std::string_view(item.begin(), item.end()));
        if (name == "shortcuts") record.shortcuts_opt_in = true;
        if (name == "notifications") record.notifications_opt_in = true;
    }
    return record;
}

// A normal build passes without any check, and a CI build is refused outright. The remaining
// variants must name the memory secret store and three folders that are isolated, separate and
// free of links. The first failed check decides the error text.
std::expected<RunVariantStart, std::string> check_run_variant(std::string_view identifier,
                                                              const brund::Env& env,
                                                              std::span<const fs::path> locations) {
    const RunVariant variant = run_variant_for_identifier(identifier);
    RunVariantStart start{.record = run_variant_record(variant, env), .start_warning = std::nullopt};
    if (variant == RunVariant::Normal) return start;
    if (variant == RunVariant::Ci) return std::unexpected("CI builds must not be started as an application.");
    auto store = env.variable("NORV_SECRET_STORE");
    // Letter case is ignored but blanks are not: "Memory" passes, " memory" does not.
    if (!store || !equals_ignoring_ascii_case(*store, "memory")) {
        return std::unexpected("Probe, CI and UI-test builds need NORV_SECRET_STORE=memory.");
    }
    std::vector<fs::path> folders;
    for (const char* name : {"NORV_DATA_DIR", "NORV_CONFIG_DIR", "BRUND_CONTAINER_DIR"}) {
        auto value = env.non_empty(name);
        if (!value) {
            return std::unexpected(
                "Probe, CI and UI-test builds need NORV_DATA_DIR, NORV_CONFIG_DIR and BRUND_CONTAINER_DIR.");
        }
        fs::path folder(*value);
        if (!folder_is_isolated(folder, locations)) {
            return std::unexpected(
                "The directories of a probe, CI or UI-test build must be absolute, outside real data, and "
                "free of "
                "'..'.");
        }
        folders.push_back(std::move(folder));
    }
    // Each folder is tested against the ones before it: the second against the first, the third
    // against the first two. As the overlap test works in both directions, this covers every pair.
    for (std::size_t i = 1; i < folders.size(); ++i) {
        if (!folder_is_isolated(folders[i], std::span(folders).first(i))) {
            return std::unexpected("The three directories of a probe, CI or UI-test build must not overlap.");
        }
    }
    if (!folders_free_of_links(folders)) {
        return std::unexpected(
            "The directories of a probe, CI or UI-test build must not contain symlinks or unreadable parent "
            "directories.");
    }
    std::string warning = "probe build: isolated data, memory secrets, external integrations disabled";
    std::vector<std::string_view> opted;
    if (start.record.shortcuts_opt_in) opted.push_back("global shortcuts");
    if (start.record.notifications_opt_in) opted.push_back("notifications");
    // With both opt-ins the text ends in "; opted in: global shortcuts, notifications".
    if (!opted.empty()) warning += fmt::format("; opted in: {}", fmt::join(opted, ", "));
    start.start_warning = std::move(warning);
    return start;
}

// The first record stays for good. A later call changes nothing and returns true only if it brings
// an equal record.
bool RunVariantCell::fix(const RunVariantRecord& record) {
    std::lock_guard lock(mutex_);
    if (!record_) record_ = record;
    return *record_ == record;
}

std::optional<RunVariantRecord> RunVariantCell::get() const {
    std::lock_guard lock(mutex_);
    return record_;
}

// The static is made on the first call, which C++ guards against concurrent callers, and serves
// the whole process.
RunVariantCell& process_run_variant() {
    static RunVariantCell cell;
    return cell;
}

// On success the value is the warning to log, or nullopt for a normal build. Error texts end with
// a newline.
std::expected<std::optional<std::string>, std::string> resolve_run_variant(std::string_view identifier,
                                                                           const brund::Env& env,
                                                                           RunVariantCell& cell) {
    std::vector<fs::path> locations;
    if (run_variant_for_identifier(identifier) != RunVariant::Normal) {
        // Both views are needed: the environment may have been redirected for the test, while the
        // account entry still names the user's real home.
        locations = real_data_locations(environment_folder_view(env), env);
        std::ranges::move(real_data_locations(account_folder_view(), env), std::back_inserter(locations));
    }
    auto start = check_run_variant(identifier, env, locations);
    if (!start) return std::unexpected(fmt::format("norv: {} Not started.\n", start.error()));
    // Fixed only after the checks have passed, so a refused start leaves the cell as it was.
    if (!cell.fix(start->record)) {
        return std::unexpected(
            std::string("norv: the build variant was already fixed differently. Not started.\n"));
    }
    return std::move(start->start_warning);
}

// The record built here goes through run_variant_record alone, without the store and folder checks
// of check_run_variant. The same identifier and environment give the same record on both ways.
RunVariantRecord run_variant(const brund::Env& env, std::string_view identifier, RunVariantCell& cell) {
    return cell.get_or_fix([&] { return run_variant_record(run_variant_for_identifier(identifier), env); });
}

// nullopt means the side effect may go ahead. Otherwise the refusal is logged and the returned
// text is meant for the user, hence localized.
std::optional<std::string> refuse_in_test_build(const RunVariantRecord& record, std::string_view kind,
                                                const brund::Env& env) {
    if (record.variant == RunVariant::Normal) return std::nullopt;
    // The opt-ins are a probe run's only; a CI run refuses every kind.
    const bool probe = record.variant == RunVariant::Probe;
    // Each opt-in lifts the refusal for its own kind only.
    if (probe && kind == side_effect::global_shortcuts && record.shortcuts_opt_in) return std::nullopt;
    if (probe && kind == side_effect::notifications && record.notifications_opt_in) return std::nullopt;
    brund::LogEvent event;
    event.level = brund::LogLevel::Warn;
    event.message = fmt::format("test build ({}): {} refused", to_text(record.variant), kind);
    env.log(event);
    return localize(
        "Not available in this test build: it never changes external services, other apps or AI-client "
        "settings.");
}

RecordingImportContext recording_import_context(const AppState& state) {
    // One reading of the settings serves both fields, so template and language belong to the same
    // state of the settings.
    const AppSettings settings = state.current_settings();
    return {
        .recordings_dir = state.folders.recordings_dir(),
        .template_id = template_by_id(state, settings.default_template_id).id,
        .suite = state.suite,
        .db = state.db,
        .language = settings.language,
    };
}

}  // namespace norv
