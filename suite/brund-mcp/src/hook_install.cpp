#include "brund-mcp/hook_install.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "brund-graph/container.h"
#include "brund-graph/json_text.h"
#include "brund-mcp/assets.h"
#include "brund-support/atomic_file.h"
#include "brund-support/lock_file.h"
#include "brund-support/text.h"
#include "tool_text.h"

namespace brund::mcp {
namespace {

namespace fs = std::filesystem;
using json::Value;
using namespace std::chrono_literals;

struct HookEvent {
    std::string_view name;
    std::string_view kind;
};
constexpr std::array<HookEvent, 5> hook_events{{
    {"SessionStart", "start"},
    {"Stop", "activity"},
    {"SessionEnd", "end"},
    {"PostToolUse", "activity"},
    {"UserPromptSubmit", "activity"},
}};

// How often the merge starts over when another program changed the settings
// file while it was being merged.
constexpr int settings_merge_rounds = 5;

bool is_safe(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("%+,-./:=@_").find(c) != std::string_view::npos;
}

bool all_safe(std::string_view text) {
    for (char c : text) {
        if (!is_safe(c)) return false;
    }
    return true;
}

TrackingSetupError io_failure(IoError io) {
    return TrackingSetupError{TrackingSetupError::Kind::Io, {}, std::move(io)};
}

// The file's bytes, none when it does not exist.
std::expected<std::optional<std::string>, TrackingSetupError> read_settings_bytes(const fs::path& file) {
    auto bytes = read_file(file);
    if (!bytes) {
        if (bytes.error().code == ENOENT) return std::nullopt;
        return std::unexpected(io_failure(std::move(bytes).error()));
    }
    return std::move(*bytes);
}

std::expected<Value, TrackingSetupError> settings_object(const fs::path& file,
                                                         const std::optional<std::string>& bytes) {
    if (!bytes) return Value::object();
    TrackingSetupError not_object{TrackingSetupError::Kind::SettingsNotObject, file, {}};
    if (!is_utf8(*bytes)) return std::unexpected(not_object);
    if (trim(*bytes).empty()) return Value::object();
    auto value = json::parse(*bytes);
    if (!value || !value->is_object()) return std::unexpected(not_object);
    return std::move(*value);
}

Value merged_settings(Value settings, const fs::path& script, const std::optional<fs::path>& container) {
    Value hooks = Value::object();
    if (auto found = settings.find("hooks"); found != settings.end() && found->is_object())
        hooks = std::move(*found);
    for (const auto& event : hook_events) {
        Value entries = Value::array();
        if (auto found = hooks.find(event.name); found != hooks.end() && found->is_array()) {
            for (auto& entry : *found) {
                if (hook_entry_is_foreign(entry)) entries.push_back(std::move(entry));
            }
        }
        Value command = {{"type", "command"},
                         {"command", hook_command_line(script, "claude", event.kind, container)}};
        entries.push_back({{"hooks", Value::array({std::move(command)})}});
        hooks[std::string(event.name)] = std::move(entries);
    }
    settings["hooks"] = std::move(hooks);
    return settings;
}

// A rename over an open file can fail for a moment on some file systems, so
// it is tried a few times.
std::expected<void, IoError> commit_with_retries(FileReplacement& replacement) {
    auto committed = replacement.commit();
    for (int attempt = 1; !committed && attempt < 6; ++attempt) {
        std::this_thread::sleep_for(20ms);
        committed = replacement.commit();
    }
    return committed;
}

std::expected<FileReplacement, IoError> prepare(const fs::path& target, std::string_view bytes,
                                                bool executable) {
    auto replacement = FileReplacement::prepare(target, bytes, Durability::Flushed);
    if (!replacement) return replacement;
    if (executable && ::chmod(replacement->temp_path().c_str(), 0755) != 0) {
        return std::unexpected(IoError::from_errno(errno, "chmod " + replacement->temp_path().string()));
    }
    return replacement;
}

std::expected<void, IoError> write_atomic(const fs::path& target, std::string_view bytes, bool executable) {
    auto replacement = prepare(target, bytes, executable);
    if (!replacement) return std::unexpected(std::move(replacement).error());
    return commit_with_retries(*replacement);
}

std::expected<void, IoError> create_folders(const fs::path& folder) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return std::unexpected(IoError::from_error_code(error, "create " + folder.string()));
    return {};
}

// Replaces the settings file with the merge of what it holds when the rename
// happens: the file is read again under the setup lock just before the
// rename, and a change made meanwhile starts the merge over, so that no
// other program's edit is lost.
std::expected<void, TrackingSetupError> write_settings(const Env& env, const HookInstallRequest& request,
                                                       const fs::path& file, std::optional<std::string> bytes,
                                                       const fs::path& script,
                                                       const std::optional<fs::path>& container) {
    for (int round = 0; round < settings_merge_rounds; ++round) {
        auto settings = settings_object(file, bytes);
        if (!settings) return std::unexpected(std::move(settings).error());
        std::string text;
        graph::json_write_pretty(text, merged_settings(std::move(*settings), script, container),
                                 {.pretty = true});
        auto replacement = prepare(file, text, false);
        if (!replacement) return std::unexpected(io_failure(std::move(replacement).error()));

        if (auto prepared = graph::container_prepare(env, request.container); !prepared) {
            return std::unexpected(io_failure(IoError::other(prepared.error().message())));
        }
        auto lock = LockFile::acquire(graph::lock_file_path(request.container, "setup-tracking"), 10s);
        if (!lock) return std::unexpected(io_failure(IoError::other(lock.error().message())));
        auto now = read_settings_bytes(file);
        if (!now) return std::unexpected(std::move(now).error());
        if (*now == bytes) {
            if (auto committed = commit_with_retries(*replacement); !committed) {
                return std::unexpected(io_failure(std::move(committed).error()));
            }
            return {};
        }
        bytes = std::move(*now);
    }
    return std::unexpected(
        io_failure(IoError::other(path_text(file) + " kept changing while it was merged")));
}

}  // namespace

std::string TrackingSetupError::message() const {
    switch (kind) {
        case Kind::EmptyProject:
            return "project name must not be empty";
        case Kind::NoHome:
            return "home directory unavailable";
        case Kind::SettingsNotObject:
            return path_text(settings) +
                   " is not a valid JSON object; fix or remove it, then run setup_tracking again";
        case Kind::Io:
            break;
    }
    return "I/O error: " + io.message();
}

std::optional<fs::path> home_folder(const Env& env) {
    if (auto home = env.non_empty("HOME")) return fs::path(*home);
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
        !found->pw_dir || found->pw_dir[0] == '\0') {
        return std::nullopt;
    }
    return fs::path(found->pw_dir);
}

fs::path hook_script_path(const fs::path& home) {
    return home / ".wesk" / "wesk-agent-hook.sh";
}

std::string shell_word(std::string_view text) {
    if (!text.empty() && all_safe(text)) return std::string(text);
    return brund::quoted_shell_word(text);
}

std::string hook_command_line(const fs::path& script, std::string_view tool, std::string_view kind,
                              const std::optional<fs::path>& container) {
    auto arguments = "--tool " + shell_word(tool) + " " + shell_word(kind);
    auto script_text = path_text(script);
    if (container) {
        return "BRUND_CONTAINER_DIR=" + brund::quoted_shell_word(path_text(*container)) + " " +
               brund::quoted_shell_word(script_text) + " " + arguments;
    }
    if (all_safe(script_text)) return script_text + " " + arguments;
    return brund::quoted_shell_word(script_text) + " " + arguments;
}

bool hook_entry_is_foreign(const Value& entry) {
    if (!entry.is_object()) return true;
    auto hooks = entry.find("hooks");
    if (hooks == entry.end() || !hooks->is_array()) return true;
    for (const auto& hook : *hooks) {
        if (!hook.is_object()) continue;
        auto command = hook.find("command");
        if (command != hook.end() && command->is_string() &&
            command->get_ref<const std::string&>().find("wesk-agent-hook.sh") != std::string::npos) {
            return false;
        }
    }
    return true;
}

std::expected<std::string, TrackingSetupError> hook_install(const Env& env,
                                                            const HookInstallRequest& request) {
    std::optional<fs::path> container;
    if (!request.container_is_default) container = request.container;
    auto project = std::string(trim(request.project));
    if (project.empty())
        return std::unexpected(TrackingSetupError{TrackingSetupError::Kind::EmptyProject, {}, {}});
    auto client = std::string(trim(request.client.value_or("")));
    auto home = home_folder(env);
    if (!home) return std::unexpected(TrackingSetupError{TrackingSetupError::Kind::NoHome, {}, {}});

    auto settings_file = request.folder / ".claude" / "settings.local.json";
    auto settings_bytes = read_settings_bytes(settings_file);
    if (!settings_bytes) return std::unexpected(std::move(settings_bytes).error());
    if (auto checked = settings_object(settings_file, *settings_bytes); !checked) {
        return std::unexpected(std::move(checked).error());
    }

    auto script = hook_script_path(*home);
    if (auto made = create_folders(script.parent_path()); !made)
        return std::unexpected(io_failure(made.error()));
    std::string_view script_state = "up-to-date";
    auto installed = read_file(script, assets::hook_script.size() + 1);
    if (!installed || *installed != assets::hook_script) {
        if (auto written = write_atomic(script, assets::hook_script, true); !written) {
            return std::unexpected(io_failure(written.error()));
        }
        script_state = "installed";
    }
    if (::chmod(script.c_str(), 0755) != 0) {
        return std::unexpected(io_failure(IoError::from_errno(errno, "chmod " + script.string())));
    }

    if (auto made = create_folders(settings_file.parent_path()); !made) {
        return std::unexpected(io_failure(made.error()));
    }
    if (auto written =
            write_settings(env, request, settings_file, std::move(*settings_bytes), script, container);
        !written) {
        return std::unexpected(std::move(written).error());
    }

    auto marker_line = client.empty() ? project : client + " / " + project;
    auto marker = request.folder / ".wesk";
    if (auto written = write_atomic(marker, marker_line + "\n", false); !written) {
        return std::unexpected(io_failure(written.error()));
    }

    std::string events;
    for (const auto& event : hook_events) {
        if (!events.empty()) events += ", ";
        events += event.name;
    }
    return "Tracking set up for project \"" + marker_line + "\" in " + path_text(request.folder) +
           "\n\u2022 Hook script " + path_text(script) + ": " + std::string(script_state) +
           " (executable, 0o755)\n\u2022 " + path_text(settings_file) + ": Claude Code hooks merged (" +
           events + ")\n\u2022 " + path_text(marker) +
           ": written\nEvery Claude Code session in this folder will now be tracked in Wesk.";
}

}  // namespace brund::mcp
