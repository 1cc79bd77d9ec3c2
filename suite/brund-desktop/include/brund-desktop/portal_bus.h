// A session-bus connection for coroutines: method calls and signal
// subscriptions of the desktop portals, awaited on the caller's executor.
// GLib's callbacks run on one process-wide dispatch thread; nothing here
// blocks a runtime thread.
#pragma once

#include <gio/gio.h>

#include <cstddef>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brund-support/runtime.h"

namespace brund::desktop {

// An owned reference to a GVariant (a floating one is sunk on taking it).
class VariantRef {
public:
    VariantRef() = default;
    explicit VariantRef(GVariant* value) : value_(value ? g_variant_ref_sink(value) : nullptr) {}
    VariantRef(const VariantRef& other) : value_(other.value_ ? g_variant_ref(other.value_) : nullptr) {}
    VariantRef(VariantRef&& other) noexcept : value_(std::exchange(other.value_, nullptr)) {}
    VariantRef& operator=(VariantRef other) noexcept {
        std::swap(value_, other.value_);
        return *this;
    }
    ~VariantRef() {
        if (value_) g_variant_unref(value_);
    }
    // Takes a reference the caller owns already (a reply, a child value).
    static VariantRef adopt(GVariant* value) {
        VariantRef ref;
        ref.value_ = value;
        return ref;
    }
    GVariant* get() const { return value_; }
    explicit operator bool() const { return value_ != nullptr; }

private:
    GVariant* value_ = nullptr;
};

// A failure of the bus or of the called object. `name` is the D-Bus error
// name of an error reply; empty for the library's own errors.
struct DBusError {
    std::string name;
    std::string message;
    // The message, or the name when the reply carried none.
    std::string text() const;
};

struct BusSignal {
    std::string sender;
    std::string path;
    std::string interface;
    std::string member;
    VariantRef body;  // a tuple; empty tuple when the signal has no arguments
};

struct MatchRule {
    std::string sender;
    std::string interface;
    std::optional<std::string> member;
    std::optional<std::string> path;
    std::optional<std::string> arg0;
    std::size_t capacity = 8;  // signals kept until received; later ones are dropped
};

namespace detail {
struct StreamState;
struct BusState;
}  // namespace detail

// The signals of one match rule, in bus order. Ends when the connection
// closes (or when `end_when_owner_leaves` saw the watched name lose its
// owner). Dropping it removes the rule.
class SignalStream {
public:
    SignalStream(const SignalStream&) = delete;
    SignalStream& operator=(const SignalStream&) = delete;
    ~SignalStream();

    // The next signal; nullopt once the stream has ended and is empty. A
    // wait cancelled through its cancellation slot (the loser of a race)
    // throws asio::system_error and loses no signal.
    Task<std::optional<BusSignal>> next();

    // Ends the stream as soon as `name` loses its owner or changes it, so a
    // waiter on an answer of that name's service is not left hanging.
    Task<void> end_when_owner_leaves(std::string name);

private:
    friend class PortalBus;
    SignalStream(std::shared_ptr<detail::BusState> bus, std::shared_ptr<detail::StreamState> state)
        : bus_(std::move(bus)), state_(std::move(state)) {}
    std::shared_ptr<detail::BusState> bus_;
    std::shared_ptr<detail::StreamState> state_;
};

class PortalBus {
public:
    // A new connection of its own to the session bus (DBUS_SESSION_BUS_ADDRESS).
    static Task<std::expected<std::shared_ptr<PortalBus>, DBusError>> connect_session();
    ~PortalBus();
    PortalBus(const PortalBus&) = delete;
    PortalBus& operator=(const PortalBus&) = delete;

    // Empty when the connection has none (it always has one once connected).
    std::optional<std::string> unique_name() const;

    // Calls and awaits the reply (a tuple). `body` may be floating or empty.
    Task<std::expected<VariantRef, DBusError>> call(std::string destination, std::string path,
                                                    std::string interface, std::string member,
                                                    VariantRef body);

    // The rule is on the bus before any later call of this connection is
    // sent, so a signal answering such a call is not missed.
    Task<std::expected<std::unique_ptr<SignalStream>, DBusError>> subscribe(MatchRule rule);

    GDBusConnection* connection() const;

private:
    explicit PortalBus(std::shared_ptr<detail::BusState> state) : state_(std::move(state)) {}
    std::shared_ptr<detail::BusState> state_;
};

// Property `name` of `interface` at the portal's object, as the variant it holds.
Task<std::expected<VariantRef, DBusError>> get_portal_property(PortalBus& bus, std::string interface,
                                                               std::string name);

inline constexpr std::string_view portal_destination = "org.freedesktop.portal.Desktop";
inline constexpr std::string_view portal_object = "/org/freedesktop/portal/desktop";

}  // namespace brund::desktop
