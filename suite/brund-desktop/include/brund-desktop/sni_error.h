// The one error of the tray service: serving the item, taking its bus name
// or registering it with the StatusNotifierWatcher.
#pragma once

#include <string>
#include <variant>

namespace brund::desktop {

class SniError {
public:
    // Any other failure of a D-Bus operation, with the library's own text.
    struct DBus {
        std::string text;
        bool operator==(const DBus&) const = default;
    };
    // Nobody serves the StatusNotifierWatcher.
    struct NoWatcher {
        bool operator==(const NoWatcher&) const = default;
    };
    // The watcher answered with an error: its name, and ": " and the message when there is one.
    struct WatcherRefused {
        std::string reason;
        bool operator==(const WatcherRefused&) const = default;
    };
    // The item's well-known bus name could not be obtained.
    struct NameTaken {
        std::string name;
        bool operator==(const NameTaken&) const = default;
    };
    using Value = std::variant<DBus, NoWatcher, WatcherRefused, NameTaken>;

    SniError(Value value) : value_(std::move(value)) {}  // NOLINT: a variant converts
    const Value& value() const { return value_; }
    template <class T>
    bool is() const {
        return std::holds_alternative<T>(value_);
    }
    // The text that is logged and reaches the program.
    std::string message() const;
    bool operator==(const SniError&) const = default;

private:
    Value value_;
};

}  // namespace brund::desktop
