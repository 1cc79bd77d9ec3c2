/*
 * Converts between portal D-Bus values and plain C++ values, and holds the naming rules that
 * portal calls depend on. Decoders strip variant boxes, accept strings or object paths and return
 * nullopt for a shape they don't know. Builders return option dictionaries ready to be placed in a
 * call body. Token makers combine the process id with atomic counters, and portal_request_path
 * predicts where the answer to a token will appear. The rest validates application ids, classifies
 * registry errors and looks for desktop files.
 */
#include "brund-desktop/portal_values.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

namespace brund::desktop {

namespace {

// Peels any depth of variant boxes, so a string inside two variants comes back as the string. The
// result is borrowed: it is valid only while the caller holds the outer value, and must not be
// unreferenced. Null gives null.
GVariant* unwrap(GVariant* value) {
    while (value && g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
        GVariant* inner = g_variant_get_variant(value);
        // The parent keeps the child alive; the walk holds no references.
        g_variant_unref(inner);
        value = inner;
    }
    return value;
}

bool is_text(GVariant* value) {
    return value && (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ||
                     g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH));
}

// Separate counters: the RemoteDesktop tokens and the GlobalShortcuts ones.
std::atomic<std::uint64_t> remote_desktop_token_counter{0};
// Request and session tokens share this counter, so a number used by one is not reused by the
// other.
std::atomic<std::uint64_t> portal_token_counter{0};

}  // namespace

// Looks through variant boxes first, unlike portal_value_text, which takes the value as it stands.
std::optional<std::string> variant_text(GVariant* value) {
    return portal_value_text(unwrap(value));
}

// Null and values of other types give nullopt, so the result of a failed dictionary lookup can be
// passed in directly.
std::optional<std::string> portal_value_text(GVariant* value) {
    if (!is_text(value)) return std::nullopt;
    return std::string(g_variant_get_string(value, nullptr));
}

// Expects a tuple of an id and, optionally, a property dictionary. Without a textual id nothing is
// returned; a tuple with the id alone still gives a shortcut with both descriptions unset.
std::optional<BoundShortcut> decode_bound_shortcut(GVariant* value) {
    value = unwrap(value);
    // The child count may only be asked of a container, so the type tests have to come first.
    if (!value || !g_variant_is_container(value) || !g_variant_type_is_tuple(g_variant_get_type(value)) ||
        g_variant_n_children(value) == 0) {
        return std::nullopt;
    }
    GVariant* first = g_variant_get_child_value(value, 0);
    auto id = variant_text(first);
    g_variant_unref(first);
    if (!id) return std::nullopt;
    BoundShortcut shortcut{std::move(*id), std::nullopt, std::nullopt};
    if (g_variant_n_children(value) < 2) return shortcut;
    GVariant* second_ref = g_variant_get_child_value(value, 1);
    // Borrowed from second_ref, which is therefore released only after the loop.
    GVariant* properties = unwrap(second_ref);
    if (properties && g_variant_is_of_type(properties, G_VARIANT_TYPE_DICTIONARY)) {
        const gsize count = g_variant_n_children(properties);
        for (gsize i = 0; i < count; ++i) {
            GVariant* entry = g_variant_get_child_value(properties, i);
            GVariant* key = g_variant_get_child_value(entry, 0);
            GVariant* entry_value = g_variant_get_child_value(entry, 1);
            if (auto name = variant_text(key)) {
                if (*name == "description") {
                    shortcut.description = variant_text(entry_value);
                } else if (*name == "trigger_description") {
                    auto trigger = variant_text(entry_value);
                    // An empty trigger text counts as no trigger, while an empty description is
                    // kept as an empty string.
                    shortcut.trigger_description =
                        trigger && !trigger->empty() ? std::move(trigger) : std::nullopt;
                }
            }
            g_variant_unref(entry_value);
            g_variant_unref(key);
            g_variant_unref(entry);
        }
    }
    g_variant_unref(second_ref);
    return shortcut;
}

GVariant* configure_shortcuts_options(const std::optional<std::string>& activation_token) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    // An absent or empty token leaves the dictionary empty but still correctly typed, because the
    // builder was given its type.
    if (activation_token && !activation_token->empty()) {
        g_variant_builder_add(&builder, "{sv}", "activation_token",
                              g_variant_new_string(activation_token->c_str()));
    }
    return g_variant_builder_end(&builder);
}

// With process id 1234 and a first call for \"req\" the token is norv_req1234_0; the next call,
// whatever its kind, ends in _1.
std::string remote_desktop_handle_token(std::string_view kind) {
    const std::uint64_t n = remote_desktop_token_counter.fetch_add(1);
    return fmt::format("norv_{}{}_{}", kind, ::getpid(), n);
}

// The caller must pass the same handle_token on to the code that waits for the response, since the
// request path is derived from it. Below version 2 the dictionary holds just the token and the
// device types, and a restore token is ignored.
GVariant* select_devices_options(const std::string& handle_token, std::uint32_t version,
                                 const std::optional<std::string>& restore_token) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&builder, "{sv}", "handle_token", g_variant_new_string(handle_token.c_str()));
    // The same bit that remote_desktop_session tests for the keyboard.
    g_variant_builder_add(&builder, "{sv}", "types", g_variant_new_uint32(1));
    if (version >= 2) {
        g_variant_builder_add(&builder, "{sv}", "persist_mode", g_variant_new_uint32(2));
        if (restore_token) {
            constexpr std::string_view blanks = " \t\r\n\v\f";
            const std::string_view text = *restore_token;
            const auto begin = text.find_first_not_of(blanks);
            // A token of blanks alone is left out. For \" abc\\n\" begin is 1 and end is 3, so
            // three characters, \"abc\", are sent.
            if (begin != std::string_view::npos) {
                const auto end = text.find_last_not_of(blanks);
                const std::string trimmed(text.substr(begin, end - begin + 1));
                g_variant_builder_add(&builder, "{sv}", "restore_token",
                                      g_variant_new_string(trimmed.c_str()));
            }
        }
    }
    return g_variant_builder_end(&builder);
}

std::string_view typing_declined_message() {
    return "typing permission was declined in the system dialog";
}

// Makes a prefix fit for an object path element by turning each character outside ASCII letters
// and digits into one underscore: \"my-app\" becomes \"my_app\". An empty prefix becomes
// \"brund\".
std::string clean_token_prefix(std::string_view prefix) {
    if (prefix.empty()) return "brund";
    std::string cleaned;
    for (std::size_t i = 0; i < prefix.size();) {
        // The lead byte gives the length of a UTF-8 sequence, so a two-byte letter yields one
        // underscore, not two. A stray continuation byte counts as one character.
        const auto byte = static_cast<unsigned char>(prefix[i]);
        std::size_t length = 1;
        if (byte >= 0xF0 && byte < 0xF8) {
            length = 4;
        } else if (byte >= 0xE0 && byte < 0xF0) {
            length = 3;
        } else if (byte >= 0xC0 && byte < 0xE0) {
            length = 2;
        }
        const bool alnum =
            (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9');
        cleaned.push_back(alnum ? static_cast<char>(byte) : '_');
        // Clamped so that a sequence cut off at the end of the prefix cannot move the index past
        // it.
        i += std::min(length, prefix.size() - i);
    }
    return cleaned;
}

// The prefix goes in unchanged, so callers clean it beforehand if it may hold other characters.
// Prefix \"brund\" in process 1234 gives brund_req1234_0 on the first use of the counter.
std::string portal_request_token(std::string_view prefix) {
    return fmt::format("{}{}_{}", fmt::format("{}_req", prefix), ::getpid(),
                       portal_token_counter.fetch_add(1));
}

std::string portal_session_token(std::string_view prefix) {
    return fmt::format("{}{}_{}", fmt::format("{}_session", prefix), ::getpid(),
                       portal_token_counter.fetch_add(1));
}

// Rebuilds the path the portal gives a request, so a caller can subscribe before making the call.
// Sender \":1.42\" with token \"t\" ends in request/1_42/t.
std::string portal_request_path(std::string_view unique_name, std::string_view token) {
    // A name that is empty or all colons makes the search return npos; the clamp turns that into
    // an empty sender instead of an out-of-range exception.
    std::string sender(unique_name.substr(std::min(unique_name.find_first_not_of(':'), unique_name.size())));
    std::ranges::replace(sender, '.', '_');
    return fmt::format("/org/freedesktop/portal/desktop/request/{}/{}", sender, token);
}

// Needs at least two elements separated by dots, none empty and none starting with a digit, in at
// most 255 bytes. \"org.example.App\" passes; \"App\", \"org..App\" and \"org.2d\" fail.
bool is_valid_app_id(std::string_view id) {
    if (id.empty() || id.size() > 255 || id.find('.') == std::string_view::npos) return false;
    std::size_t start = 0;
    // The equality matters: for \"org.\" start reaches 4, the size, and one more pass sees the
    // empty last element and rejects it.
    while (start <= id.size()) {
        const std::size_t end = std::min(id.find('.', start), id.size());
        const std::string_view element = id.substr(start, end - start);
        if (element.empty() || (element.front() >= '0' && element.front() <= '9')) return false;
        for (char c : element) {
            const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                            c == '_' || c == '-';
            if (!ok) return false;
        }
        start = end + 1;
    }
    return true;
}

// The three plain outcomes return at once; Rejected leaves the switch and has its text quoted with
// escapes, so a multi-line message stays on one log line.
std::string RegistryOutcome::debug() const {
    switch (kind) {
        case Kind::Registered:
            return "Registered";
        case Kind::AlreadyRegistered:
            return "AlreadyRegistered";
        case Kind::Unsupported:
            return "Unsupported";
        case Kind::Rejected:
            break;
    }
    std::string quoted = "Rejected(\"";
    for (char c : text) {
        switch (c) {
            case '"':
                quoted += "\\\"";
                break;
            case '\\':
                quoted += "\\\\";
                break;
            case '\n':
                quoted += "\\n";
                break;
            case '\t':
                quoted += "\\t";
                break;
            case '\r':
                quoted += "\\r";
                break;
            default:
                quoted.push_back(c);
        }
    }
    return quoted + "\")";
}

// The error name is tested before the message, so a missing interface is Unsupported whatever its
// text says. An error with an empty message keeps its name as the text.
RegistryOutcome classify_registry_error(std::string_view name, std::string_view message) {
    constexpr std::string_view missing[] = {
        "org.freedesktop.DBus.Error.UnknownMethod", "org.freedesktop.DBus.Error.UnknownInterface",
        "org.freedesktop.DBus.Error.UnknownObject", "org.freedesktop.DBus.Error.ServiceUnknown",
        "org.freedesktop.DBus.Error.NameHasNoOwner"};
    if (std::ranges::find(missing, name) != std::end(missing))
        return {RegistryOutcome::Kind::Unsupported, {}};
    if (message.find("already associated") != std::string_view::npos) {
        return {RegistryOutcome::Kind::AlreadyRegistered, {}};
    }
    return {RegistryOutcome::Kind::Rejected, std::string(message.empty() ? name : message)};
}

// Lists directories in search order: the user's own first, then the system ones. They are not
// checked for existence here.
std::vector<std::filesystem::path> application_dirs(const brund::Env& env) {
    std::vector<std::filesystem::path> dirs;
    if (auto home = env.non_empty("XDG_DATA_HOME")) {
        dirs.push_back(std::filesystem::path(*home) / "applications");
    } else if (auto user = env.variable("HOME")) {
        dirs.push_back(std::filesystem::path(*user) / ".local/share" / "applications");
    }
    std::string list = "/usr/local/share:/usr/share";
    // A list that is not valid UTF-8 is passed over and the default stays in force.
    if (auto set = env.non_empty("XDG_DATA_DIRS");
        set && g_utf8_validate(set->data(), set->size(), nullptr)) {
        list = std::string(*set);
    }
    std::size_t start = 0;
    while (start <= list.size()) {
        const std::size_t end = std::min(list.find(':', start), list.size());
        // Empty entries are dropped: \"/a::/b\" gives /a/applications and /b/applications.
        if (end > start)
            dirs.push_back(std::filesystem::path(list.substr(start, end - start)) / "applications");
        start = end + 1;
    }
    return dirs;
}

// The first match wins, so a user's file hides a system file of the same name.
std::optional<std::filesystem::path> find_desktop_file_in(std::string_view app_id,
                                                          const std::vector<std::filesystem::path>& dirs) {
    for (const auto& dir : dirs) {
        auto path = dir / fmt::format("{}.desktop", app_id);
        std::error_code error;
        // The error_code overload turns an unreadable or missing directory into a plain miss, so
        // the search goes on without an exception.
        if (std::filesystem::is_regular_file(path, error)) return path;
    }
    return std::nullopt;
}

}  // namespace brund::desktop
