#include "brund-desktop/global_shortcuts.h"

#include <fmt/format.h>

#include "brund-desktop/portal_registry.h"

namespace brund::desktop {

namespace {

constexpr const char* shortcuts_interface = "org.freedesktop.portal.GlobalShortcuts";

GlobalShortcutsError error_of(GlobalShortcutsError::Kind kind, std::string text = {},
                              std::uint32_t number = 0) {
    return GlobalShortcutsError{kind, number, std::move(text)};
}

GlobalShortcutsError unexpected_reply(std::string text) {
    return error_of(GlobalShortcutsError::Kind::UnexpectedReply, std::move(text));
}

// One request: subscribe on the predicted path, call, follow a moved
// handle, and take the Response's results.
Task<ShortcutsResult<VariantRef>> portal_request(const GlobalShortcutsClient& client, std::string method,
                                                 std::string token, VariantRef body) {
    auto unique = client.bus->unique_name();
    if (!unique) co_return std::unexpected(unexpected_reply("connection has no unique name"));
    const std::string predicted = portal_request_path(*unique, token);
    auto stream = co_await await_portal_response(client, predicted);
    if (!stream) co_return std::unexpected(std::move(stream.error()));
    auto reply = co_await client.bus->call(std::string(portal_destination), std::string(portal_object),
                                           shortcuts_interface, method, std::move(body));
    if (!reply) co_return std::unexpected(map_portal_not_allowed(client, std::move(reply.error())));
    if (!g_variant_is_of_type(reply->get(), G_VARIANT_TYPE("(o)"))) {
        co_return std::unexpected(
            unexpected_reply(fmt::format("{} handle: {}", method, "the reply is not an object path")));
    }
    const gchar* handle = nullptr;
    g_variant_get(reply->get(), "(&o)", &handle);
    if (predicted != handle) {
        auto moved = co_await await_portal_response(client, handle);
        if (!moved) co_return std::unexpected(std::move(moved.error()));
        stream = std::move(moved);
    }
    auto response = co_await (*stream)->next();
    if (!response)
        co_return std::unexpected(unexpected_reply(fmt::format("{}: response stream ended", method)));
    if (!g_variant_is_of_type(response->body.get(), G_VARIANT_TYPE("(ua{sv})"))) {
        co_return std::unexpected(unexpected_reply(fmt::format("{} response: {}", method, "not (ua{sv})")));
    }
    guint32 code = 0;
    GVariant* results = nullptr;
    g_variant_get(response->body.get(), "(u@a{sv})", &code, &results);
    auto owned = VariantRef::adopt(results);
    if (code == 0) co_return owned;
    if (code == 1) co_return std::unexpected(error_of(GlobalShortcutsError::Kind::Cancelled));
    co_return std::unexpected(error_of(GlobalShortcutsError::Kind::RequestFailed, std::string(), code));
}

}  // namespace

std::string GlobalShortcutsError::message() const {
    switch (kind) {
        case Kind::Unavailable:
            return "GlobalShortcuts portal not available";
        case Kind::Cancelled:
            return "cancelled by the user";
        case Kind::RequestFailed:
            return fmt::format("portal request failed (response {})", number);
        case Kind::NoSession:
            return "no session (create_session first)";
        case Kind::NotAllowed:
            return fmt::format("not allowed by the portal: {}", text);
        case Kind::DBus:
            return fmt::format("D-Bus: {}", text);
        case Kind::UnexpectedReply:
            return fmt::format("unexpected portal reply: {}", text);
        case Kind::UnsupportedVersion:
            return fmt::format("the GlobalShortcuts portal (version {}) does not offer this call", number);
    }
    return text;
}

void set_token_prefix(GlobalShortcutsClient& client, std::string_view prefix) {
    client.token_prefix = clean_token_prefix(prefix);
}

GlobalShortcutsError map_portal_not_allowed(const GlobalShortcutsClient& client, DBusError error) {
    if (error.name != "org.freedesktop.portal.Error.NotAllowed") {
        return error_of(GlobalShortcutsError::Kind::DBus, error.text());
    }
    std::string hint;
    if (!client.registration) {
        hint = "no app id registered";
    } else if (client.registration->outcome.kind == RegistryOutcome::Kind::Rejected) {
        hint = fmt::format("app id {} rejected: {}", client.registration->app_id,
                           client.registration->outcome.text);
    } else {
        hint =
            fmt::format("app id {}: {}", client.registration->app_id, client.registration->outcome.debug());
    }
    return error_of(GlobalShortcutsError::Kind::NotAllowed, fmt::format("{} ({})", error.message, hint));
}

Task<ShortcutsResult<GlobalShortcutsClient>> connect_global_shortcuts() {
    auto bus = co_await PortalBus::connect_session();
    if (!bus) co_return std::unexpected(error_of(GlobalShortcutsError::Kind::DBus, bus.error().text()));
    GlobalShortcutsClient client;
    client.bus = std::move(*bus);
    co_return client;
}

Task<void> register_shortcuts_app_id(GlobalShortcutsClient& client, std::string app_id, brund::Env env) {
    auto outcome = co_await register_app_id(*client.bus, app_id, std::move(env));
    client.registration = AppIdRegistration{std::move(app_id), std::move(outcome)};
}

Task<ShortcutsResult<std::uint32_t>> read_global_shortcuts_version(const GlobalShortcutsClient& client) {
    auto value = co_await get_portal_property(*client.bus, shortcuts_interface, "version");
    if (!value || !g_variant_is_of_type(value->get(), G_VARIANT_TYPE_UINT32)) {
        co_return std::unexpected(error_of(GlobalShortcutsError::Kind::Unavailable));
    }
    co_return g_variant_get_uint32(value->get());
}

Task<ShortcutsResult<std::unique_ptr<SignalStream>>> await_portal_response(
    const GlobalShortcutsClient& client, std::string path) {
    MatchRule rule{std::string(portal_destination),
                   "org.freedesktop.portal.Request",
                   "Response",
                   std::move(path),
                   std::nullopt,
                   8};
    auto stream = co_await client.bus->subscribe(std::move(rule));
    if (!stream) co_return std::unexpected(error_of(GlobalShortcutsError::Kind::DBus, stream.error().text()));
    // A portal that goes away sends no Response: the stream ends instead.
    co_await (*stream)->end_when_owner_leaves(std::string(portal_destination));
    co_return std::move(*stream);
}

Task<ShortcutsResult<std::string>> create_shortcuts_session(GlobalShortcutsClient& client) {
    co_await close_shortcuts_session(client);
    const std::string request = portal_request_token(client.token_prefix);
    const std::string session = portal_session_token(client.token_prefix);
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(request.c_str()));
    g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(session.c_str()));
    VariantRef body(g_variant_new("(@a{sv})", g_variant_builder_end(&options)));
    auto results = co_await portal_request(client, "CreateSession", request, std::move(body));
    if (!results) co_return std::unexpected(std::move(results.error()));
    auto handle = variant_text(
        VariantRef::adopt(g_variant_lookup_value(results->get(), "session_handle", nullptr)).get());
    if (!handle) co_return std::unexpected(unexpected_reply("CreateSession: no session_handle"));
    if (!g_variant_is_object_path(handle->c_str())) {
        co_return std::unexpected(unexpected_reply(fmt::format("'{}' is not a valid object path", *handle)));
    }
    client.session = *handle;
    co_return *handle;
}

Task<ShortcutsResult<std::vector<BoundShortcut>>> bind_global_shortcuts(const GlobalShortcutsClient& client,
                                                                        std::vector<PortalShortcut> shortcuts,
                                                                        std::string parent_window) {
    if (!client.session) co_return std::unexpected(error_of(GlobalShortcutsError::Kind::NoSession));
    GVariantBuilder array;
    g_variant_builder_init(&array, G_VARIANT_TYPE("a(sa{sv})"));
    for (const auto& shortcut : shortcuts) {
        GVariantBuilder properties;
        g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&properties, "{sv}", "description",
                              g_variant_new_string(shortcut.description.c_str()));
        if (shortcut.preferred_trigger) {
            g_variant_builder_add(&properties, "{sv}", "preferred_trigger",
                                  g_variant_new_string(shortcut.preferred_trigger->c_str()));
        }
        g_variant_builder_add(&array, "(s@a{sv})", shortcut.id.c_str(), g_variant_builder_end(&properties));
    }
    const std::string request = portal_request_token(client.token_prefix);
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(request.c_str()));
    VariantRef body(g_variant_new("(o@a(sa{sv})s@a{sv})", client.session->c_str(),
                                  g_variant_builder_end(&array), parent_window.c_str(),
                                  g_variant_builder_end(&options)));
    auto results = co_await portal_request(client, "BindShortcuts", request, std::move(body));
    if (!results) co_return std::unexpected(std::move(results.error()));
    std::vector<BoundShortcut> bound;
    auto value = VariantRef::adopt(g_variant_lookup_value(results->get(), "shortcuts", nullptr));
    GVariant* list = value.get();
    while (list && g_variant_is_of_type(list, G_VARIANT_TYPE_VARIANT)) {
        GVariant* inner = g_variant_get_variant(list);
        g_variant_unref(inner);  // kept alive by its parent
        list = inner;
    }
    if (!list || !g_variant_is_of_type(list, G_VARIANT_TYPE_ARRAY)) co_return bound;
    const gsize count = g_variant_n_children(list);
    for (gsize i = 0; i < count; ++i) {
        auto element = VariantRef::adopt(g_variant_get_child_value(list, i));
        if (auto shortcut = decode_bound_shortcut(element.get())) bound.push_back(std::move(*shortcut));
    }
    co_return bound;
}

Task<ShortcutsResult<void>> configure_shortcuts(const GlobalShortcutsClient& client,
                                                std::string parent_window,
                                                std::optional<std::string> activation_token) {
    if (!client.session) co_return std::unexpected(error_of(GlobalShortcutsError::Kind::NoSession));
    auto version = co_await read_global_shortcuts_version(client);
    if (!version) co_return std::unexpected(std::move(version.error()));
    if (*version < 2)
        co_return std::unexpected(
            error_of(GlobalShortcutsError::Kind::UnsupportedVersion, std::string(), *version));
    VariantRef body(g_variant_new("(os@a{sv})", client.session->c_str(), parent_window.c_str(),
                                  configure_shortcuts_options(activation_token)));
    auto reply = co_await client.bus->call(std::string(portal_destination), std::string(portal_object),
                                           shortcuts_interface, "ConfigureShortcuts", std::move(body));
    if (!reply) co_return std::unexpected(map_portal_not_allowed(client, std::move(reply.error())));
    co_return ShortcutsResult<void>{};
}

Task<void> close_shortcuts_session(GlobalShortcutsClient& client) {
    auto session = std::exchange(client.session, std::nullopt);
    if (!session) co_return;
    (void)co_await client.bus->call(std::string(portal_destination), std::move(*session),
                                    "org.freedesktop.portal.Session", "Close", VariantRef());
}

}  // namespace brund::desktop
