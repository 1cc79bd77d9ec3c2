/*
 * Binds global shortcuts through the facility in GlobalShortcutBackend and keeps, per shortcut
 * kind, the list of accelerators it holds. register_plugin_shortcuts drives the work: compare the
 * wanted text with the held main accelerator, probe the new combination, release the old ones,
 * register the main one and, for two kinds, a second one for hands-free use. The registry's mutex
 * guards its map, and facility calls run outside it. The returned ShortcutStatus reports on the
 * main accelerator; trouble with the hands-free one is only logged.
 */
#include "norv-app/shell/plugin_shortcuts.h"

#include <fmt/format.h>

#include <utility>

#include "norv-app/state/app_state.h"

namespace norv {
namespace {

void plugin_debug(const brund::Env& env, std::string message) {
    env.log(brund::LogEvent{brund::LogLevel::Debug, std::move(message), {}, {}});
}

// Without a probe the answer is undecided, which does not stop a registration.
KeyComboCheck check_combo(const GlobalShortcutBackend& backend, std::string_view accelerator) {
    return backend.check_key_combo ? backend.check_key_combo(accelerator)
                                   : KeyComboCheck(KeyComboUndecided{});
}

ShortcutStatus plugin_status(ShortcutState state, const std::string& text,
                             std::optional<std::string> message) {
    ShortcutStatus status;
    status.status = state;
    status.path = ShortcutPath::Plugin;
    status.accelerator = text;
    status.message = std::move(message);
    return status;
}

}  // namespace

// Judges the normalized form, so two spellings that normalize alike count as unchanged. Validity
// is tested first, so bad text is Invalid whether or not something is registered. The normalized
// text is passed back only with Changed.
PluginAcceleratorCheck check_plugin_accelerator(const std::optional<std::string>& registered,
                                                std::string_view text,
                                                const GlobalShortcutFacility& facility) {
    std::string normalized = normalize_shortcut(text);
    if (!is_valid_shortcut(normalized) || !facility.can_parse(normalized))
        return {PluginAcceleratorCheck::Kind::Invalid, {}};
    if (registered && *registered == normalized) return {PluginAcceleratorCheck::Kind::Unchanged, {}};
    return {PluginAcceleratorCheck::Kind::Changed, std::move(normalized)};
}

// The front entry is the main accelerator because register_plugin_shortcuts puts it in the list
// before the hands-free one.
std::optional<std::string> PluginShortcutRegistry::main_accelerator(ShortcutKind kind) const {
    std::lock_guard lock(mutex_);
    auto found = entries_.find(kind);
    if (found == entries_.end() || found->second.empty()) return std::nullopt;
    return found->second.front();
}

// Removes the entry while handing it over, so unregistering these accelerators becomes the
// caller's job, and a second take returns an empty list.
std::vector<std::string> PluginShortcutRegistry::take(ShortcutKind kind) {
    std::lock_guard lock(mutex_);
    auto found = entries_.find(kind);
    if (found == entries_.end()) return {};
    std::vector<std::string> taken = std::move(found->second);
    entries_.erase(found);
    return taken;
}

void PluginShortcutRegistry::set(ShortcutKind kind, std::vector<std::string> accelerators) {
    std::lock_guard lock(mutex_);
    entries_[kind] = std::move(accelerators);
}

PluginShortcutRegistry& plugin_registry() {
    static PluginShortcutRegistry registry;
    return registry;
}

// The returned handler owns its env and shares the kind's handler, so it stays usable after the
// registering call returns. An event other than Pressed counts as a release.
ShortcutKeyHandler on_plugin_shortcut(brund::Env env, ShortcutKind kind,
                                      std::shared_ptr<ShortcutKindHandler> handler) {
    return [env = std::move(env), kind, handler = std::move(handler)](ShortcutKeyEvent state) {
        if (state == ShortcutKeyEvent::Pressed) {
            plugin_debug(env, fmt::format("{} shortcut pressed (plugin)", shortcut_kind_name(kind)));
            handler->press();
        } else {
            handler->release();
        }
    };
}

// Acts on the press alone: there is no hold to end, so other events are dropped.
ShortcutKeyHandler on_plugin_hands_free_shortcut(brund::Env env, ShortcutKind kind,
                                                 std::shared_ptr<ShortcutKindHandler> handler) {
    return [env = std::move(env), kind, handler = std::move(handler)](ShortcutKeyEvent state) {
        if (state != ShortcutKeyEvent::Pressed) return;
        plugin_debug(env, fmt::format("{} hands-free shortcut pressed (plugin)", shortcut_kind_name(kind)));
        handler->hands_free();
    };
}

// A failed unregister is logged at debug level and otherwise ignored, so the loop over a kind's
// accelerators goes on.
void unregister_plugin_accelerator(AppState& app, GlobalShortcutFacility& facility, const std::string& text) {
    auto done = facility.unregister_accelerator(text);
    if (!done) app.log_debug(fmt::format("unregister {}: {}", text, done.error()));
}

void unregister_plugin_shortcut(AppState& app, PluginShortcutRegistry& registry,
                                GlobalShortcutFacility& facility, ShortcutKind kind) {
    for (const std::string& accelerator : registry.take(kind))
        unregister_plugin_accelerator(app, facility, accelerator);
}

// The registry gains an entry only after the main accelerator is registered. After a rejected or
// failed attempt the kind has none, so repeating the same valid text is judged Changed and tried
// again rather than taken for unchanged. backend.facility must not be null.
ShortcutStatus register_plugin_shortcuts(AppState& app, PluginShortcutRegistry& registry,
                                         const GlobalShortcutBackend& backend, ShortcutKind kind,
                                         const std::string& text,
                                         std::shared_ptr<ShortcutKindHandler> handler) {
    GlobalShortcutFacility& facility = *backend.facility;
    const std::string_view label = shortcut_kind_name(kind);
    const PluginAcceleratorCheck check =
        check_plugin_accelerator(registry.main_accelerator(kind), text, facility);
    switch (check.kind) {
        // The existing registration, with the handler it was given at the time, stays in force.
        case PluginAcceleratorCheck::Kind::Unchanged:
            app.log_debug(fmt::format("{} shortcut unchanged: {}", label, text));
            return plugin_status(ShortcutState::Active, text, std::nullopt);
        case PluginAcceleratorCheck::Kind::Invalid:
            // An invalid text also drops the old accelerators, so the kind is left without a
            // shortcut.
            unregister_plugin_shortcut(app, registry, facility, kind);
            app.log_error(fmt::format("{} shortcut '{}' is not a valid accelerator", label, text));
            return plugin_status(ShortcutState::Rejected, text, "invalid shortcut: " + text);
        case PluginAcceleratorCheck::Kind::Changed:
            break;
    }

    const std::string& normalized = check.normalized;
    // Checked while the kind's old accelerators are still held, so a
    // combination norv holds itself counts as taken.
    const KeyComboCheck main_check = check_combo(backend, normalized);
    unregister_plugin_shortcut(app, registry, facility, kind);
    if (std::holds_alternative<KeyComboGrabbed>(main_check))
        return plugin_status(
            ShortcutState::Rejected, text,
            fmt::format("{} is already grabbed by another application (or by norv's other shortcut)",
                        normalized));
    // An undecided check passes both tests, which leaves the decision to the facility's own answer
    // below.
    if (const auto* error = std::get_if<KeyComboError>(&main_check))
        return new_shortcut_status(app.env, kind, ShortcutPath::Plugin, text, ShortcutState::Unavailable,
                                   error->message);

    auto registered = facility.register_accelerator(normalized, on_plugin_shortcut(app.env, kind, handler));
    if (!registered) {
        app.log_error(fmt::format("{} shortcut registration failed: {}", label, registered.error()));
        return plugin_status(ShortcutState::Rejected, text, registered.error());
    }
    std::vector<std::string> accelerators = {normalized};
    // A grabbed or refused hands-free accelerator costs only a warning: the main one stays
    // registered and the status is still Active. The stored list then has one entry instead of
    // two.
    if (kind == ShortcutKind::QuickNote || kind == ShortcutKind::Dictation) {
        if (const std::optional<std::string> hands_free = with_shift(normalized)) {
            if (std::holds_alternative<KeyComboGrabbed>(check_combo(backend, *hands_free))) {
                app.log_warn(fmt::format("{} toggle shortcut {} is grabbed by another application", label,
                                         *hands_free));
            } else {
                auto extra = facility.register_accelerator(
                    *hands_free, on_plugin_hands_free_shortcut(app.env, kind, handler));
                if (extra)
                    accelerators.push_back(*hands_free);
                else
                    app.log_warn(fmt::format("{} toggle shortcut unavailable: {}", label, extra.error()));
            }
        }
    }
    registry.set(kind, std::move(accelerators));
    app.log_info(fmt::format("{} shortcut registered: {}", label, normalized));
    return plugin_status(ShortcutState::Active, text, std::nullopt);
}

}  // namespace norv
